# Codec: compress and decompress speed per corpus file (codec_bench, Google
# Benchmark, medians of interleaved repetitions, CPU time), beside zstd -1 and
# lz4 -1 on the same files (their own in-memory benchmark mode, the fastest of
# their runs, median over three rounds taken before and after codec_bench).
corpus="$BENCH_DIR/corpus"
mkdir -p "$corpus"
"$BENCH_BUILD/bench/codec_bench" --write-corpus="$corpus"
files="code text records texture mesh random"

# One round of zstd -1 and lz4 -1 over every file: "<tool> <file> <packed> <c MB/s> <d MB/s>".
reference_round() {
  local tool f line
  for tool in zstd lz4; do
    for f in $files; do
      line=$("$tool" -b1 -i1 "$corpus/$f" 2>&1 | tr '\r' '\n' | grep -E 'MB/s.*MB/s' | tail -n 1)
      echo "$tool $f $(echo "$line" | sed -E 's/.*-> *([0-9]+) .*[ ,]([0-9.]+) MB\/s *, *([0-9.]+) MB\/s.*/\1 \2 \3/')"
    done
  done >> "$BENCH_DIR/reference_runs"
}

progress "codec: zstd -1 and lz4 -1, round 1 of 3"
reference_round
progress "codec: codec_bench (a few minutes)"
"$BENCH_BUILD/bench/codec_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true --benchmark_min_time=0.2 \
  --benchmark_format=csv > "$BENCH_DIR/codec.csv" 2> "$BENCH_DIR/codec.err" || {
  tail -n 20 "$BENCH_DIR/codec.err" >&2
  exit 1
}
progress "codec: zstd -1 and lz4 -1, rounds 2 and 3"
reference_round
reference_round

# Median of a column of the reference runs: tool, file, column (3 packed, 4 c, 5 d).
ref() { awk -v t="$1" -v f="$2" -v c="$3" '$1 == t && $2 == f { print $c }' "$BENCH_DIR/reference_runs" | median; }
# Median MB/s and the ratio counter of one codec_bench benchmark.
ours() { awk -F, -v n="\"$1_median\"" '$1 == n { printf "%.1f %s\n", $6 / 1e6, $11 }' "$BENCH_DIR/codec.csv"; }

percent() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f %%", 100 * a / b }'; }

for f in $files; do
  read -r c cratio <<< "$(ours "compress/$f")"
  read -r plain _ <<< "$(ours "compress_plain/$f")"
  read -r d _ <<< "$(ours "decompress/$f")"
  read -r mem _ <<< "$(ours "memcpy/$f")"
  n=$(stat -c %s "$corpus/$f")
  zc=$(ref zstd "$f" 4) zd=$(ref zstd "$f" 5) zp=$(ref zstd "$f" 3)
  lc=$(ref lz4 "$f" 4) ld=$(ref lz4 "$f" 5) lp=$(ref lz4 "$f" 3)
  mb=$(awk -v n="$n" 'BEGIN { printf "%.0f MiB", n / 1048576 }')
  size=$(awk -v r="$cratio" 'BEGIN { printf "%.1f %%", 100 * r }')
  scale="zstd -1 $zc MB/s ($(percent "$zp" "$n")), lz4 -1 $lc MB/s ($(percent "$lp" "$n"))"
  if awk -v r="$cratio" 'BEGIN { exit !(r < 1) }'; then
    row "compress $f ($mb)" "$c MB/s, size $size" "$scale" "$(ratio "$c" "$zc")" ">= 0.2 x zstd -1" \
      "$(verdict "$(ratio "$c" "$zc")" ">=" 0.2)"
    row "  same, plain encoder" "$plain MB/s" "" "$(ratio "$c" "$plain") x plain" "" ""
    row "decompress $f" "$d MB/s" "zstd -1 $zd MB/s, lz4 -1 $ld MB/s, memcpy $mem MB/s" \
      "$(ratio "$d" "$zd")" ">= 1.0 x zstd -1" "$(verdict "$(ratio "$d" "$zd")" ">=" 1.0)"
  else
    row "compress $f ($mb)" "$c MB/s, size $size" "plain encoder $plain MB/s; $scale" \
      "$(ratio "$c" "$plain")" ">= 3 x plain" "$(verdict "$(ratio "$c" "$plain")" ">=" 3)"
    row "decompress $f" "$d MB/s" "memcpy $mem MB/s; zstd -1 $zd MB/s, lz4 -1 $ld MB/s" \
      "$(ratio "$d" "$mem")" ">= 0.1 x memcpy" "$(verdict "$(ratio "$d" "$mem")" ">=" 0.1)"
  fi
done
