# Textures (texture_bench, Google Benchmark, medians, CPU time): the DXT encoder
# beside libsquish's default (cluster fit) per generated kit-like image, PSNR and
# speed; export and import of a 1024 x 1024 DXT5 FSH with 10 mipmap levels
# beside libpng writing the same PNG alone.
progress "texture: texture_bench"
"$BENCH_BUILD/bench/texture_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.2 --benchmark_format=csv > "$BENCH_DIR/texture.csv" 2> "$BENCH_DIR/texture.err" || {
  tail -n 20 "$BENCH_DIR/texture.err" >&2
  exit 1
}

# Median CPU milliseconds and PSNR of one benchmark.
texture() {
  awk -F, -v n="\"$1_median\"" '
    NR == 1 { for (i = 1; i <= NF; ++i) { if ($i == "cpu_time") c = i; if ($i == "PSNR" || $i == "\"PSNR\"") p = i } }
    $1 == n { printf "%.2f %s\n", $c, (p ? $p : "") }' "$BENCH_DIR/texture.csv"
}

for image in stripes numbers gradients fabric badge; do
  read -r ours_ms ours_psnr <<< "$(texture "dxt_ours/$image")"
  read -r squish_ms squish_psnr <<< "$(texture "dxt_squish/$image")"
  gap=$(awk -v a="$ours_psnr" -v b="$squish_psnr" 'BEGIN { printf "%.2f", a - b }')
  row "DXT encode $image (256 x 256)" "$ours_psnr dB, $ours_ms ms" "libsquish $squish_psnr dB, $squish_ms ms" \
    "$gap dB, $(ratio "$squish_ms" "$ours_ms") x speed" ">= -0.3 dB, >= 1 x speed" \
    "$(awk -v g="$gap" -v s="$(ratio "$squish_ms" "$ours_ms")" 'BEGIN { print (g >= -0.3 && s >= 1) ? "met" : "NOT met" }')"
done
read -r export_ms _ <<< "$(texture fsh_export_1024_dxt5)"
read -r import_ms _ <<< "$(texture fsh_import_1024_dxt5)"
read -r png_ms _ <<< "$(texture libpng_write_1024)"
row "FSH export 1024 x 1024 DXT5, 10 levels" "$export_ms ms" "libpng write alone $png_ms ms" \
  "$(ratio "$export_ms" "$png_ms") x libpng" "" ""
row "FSH import 1024 x 1024 DXT5, 10 levels" "$import_ms ms" "libpng write alone $png_ms ms" \
  "$(ratio "$import_ms" "$png_ms") x libpng" "" ""
