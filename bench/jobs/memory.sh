# Memory: -compress and -decompress of a file of 16 MiB - 1 byte (the largest the
# format holds; texture-like content from the corpus), peak resident set of the
# whole program.
progress "memory: 16 MiB file"
file="$BENCH_DIR/corpus/largest"
[ -f "$file" ] || { mkdir -p "$BENCH_DIR/corpus" && "$BENCH_BUILD/bench/codec_bench" --write-corpus="$BENCH_DIR/corpus"; }
size=$(stat -c %s "$file")
limit_kib=$(( (3 * size + 16000000) / 1024 ))
quarvel=$(realpath "$BENCH_BUILD/quarvel")
cd "$BENCH_DIR"
read -r t_c peak_c _ <<< "$(measure "$quarvel" -compress "$file")"
read -r t_d peak_d _ <<< "$(measure "$quarvel" -decompress "$file")"
limit="< 3 x size + 16 MB = $(mib "$limit_kib")"
row "-compress 16 MiB file" "peak $(mib "$peak_c"), $t_c ms" "" "" "$limit" "$(verdict "$peak_c" "<=" "$limit_kib")"
row "-decompress 16 MiB file" "peak $(mib "$peak_d"), $t_d ms" "" "" "$limit" "$(verdict "$peak_d" "<=" "$limit_kib")"
