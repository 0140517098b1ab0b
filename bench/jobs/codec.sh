# Codec: compress and decompress speed per corpus file (codec_bench, Google
# Benchmark, medians of interleaved repetitions, CPU time), beside the plain
# encoder, zstd -1, lz4 (its default, as lz4 -1) and memcpy, all run in the same
# process and timed alike. Every decoder and memcpy writes into an output buffer
# allocated for each call (not zero-filled); zstd keeps its contexts, as its own
# benchmark mode does. (zstd's and lz4's command-line benchmark modes time wall
# clock into buffers they keep, which neither matches the codec's CPU time nor a
# program that decodes a file, and on a busy machine drifts apart from a run taken
# minutes later: they are not used.)
corpus="$BENCH_DIR/corpus"
mkdir -p "$corpus"
"$BENCH_BUILD/bench/codec_bench" --write-corpus="$corpus"
files="code text records texture mesh random photo vertices fsh_dxt1 fsh_dxt5"

progress "codec: codec_bench (several minutes)"
"$BENCH_BUILD/bench/codec_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true --benchmark_min_time=0.2 \
  --benchmark_format=csv > "$BENCH_DIR/codec.csv" 2> "$BENCH_DIR/codec.err" || {
  tail -n 20 "$BENCH_DIR/codec.err" >&2
  exit 1
}

# Median MB/s and the ratio counter of one codec_bench benchmark.
ours() {
  awk -F, -v n="\"$1_median\"" '
    NR == 1 { for (i = 1; i <= NF; ++i) { if ($i == "bytes_per_second") b = i; if ($i == "ratio" || $i == "\"ratio\"") r = i } }
    $1 == n { printf "%.1f %s\n", $b / 1e6, (r ? $r : "") }' "$BENCH_DIR/codec.csv"
}

percent() { awk -v r="$1" 'BEGIN { printf "%.1f %%", 100 * r }'; }

for f in $files; do
  read -r c cratio <<< "$(ours "compress/$f")"
  read -r plain _ <<< "$(ours "compress_plain/$f")"
  read -r d _ <<< "$(ours "decompress/$f")"
  read -r mem _ <<< "$(ours "memcpy/$f")"
  read -r zc zratio <<< "$(ours "zstd_compress/$f")"
  read -r zd _ <<< "$(ours "zstd_decompress/$f")"
  read -r lc lratio <<< "$(ours "lz4_compress/$f")"
  read -r ld _ <<< "$(ours "lz4_decompress/$f")"
  n=$(stat -c %s "$corpus/$f")
  mb=$(awk -v n="$n" 'BEGIN { printf "%.0f MiB", n / 1048576 }')
  # Random bytes keep their older, higher bar.
  times=2
  [ "$f" = random ] && times=3
  row "compress $f ($mb)" "$c MB/s, size $(percent "$cratio")" "plain encoder $plain MB/s" \
    "$(ratio "$c" "$plain") x plain" ">= $times x plain" "$(verdict "$(ratio "$c" "$plain")" ">=" "$times")"
  scale="zstd -1 $zc MB/s ($(percent "$zratio")), lz4 $lc MB/s ($(percent "$lratio"))"
  if awk -v r="$cratio" 'BEGIN { exit !(r < 1) }'; then
    row "  same, against zstd -1" "" "$scale" "$(ratio "$c" "$zc")" ">= 0.2 x zstd -1" \
      "$(verdict "$(ratio "$c" "$zc")" ">=" 0.2)"
    row "decompress $f" "$d MB/s" "zstd -1 $zd MB/s, lz4 $ld MB/s, memcpy $mem MB/s" \
      "$(ratio "$d" "$zd")" ">= 1.0 x zstd -1" "$(verdict "$(ratio "$d" "$zd")" ">=" 1.0)"
  else
    row "  same, against zstd -1" "" "$scale" "$(ratio "$c" "$zc")" "" ""
    row "decompress $f" "$d MB/s" "memcpy $mem MB/s; zstd -1 $zd MB/s, lz4 $ld MB/s" \
      "$(ratio "$d" "$mem") x memcpy" ">= 0.5 x memcpy" "$(verdict "$(ratio "$d" "$mem")" ">=" 0.5)"
  fi
done
