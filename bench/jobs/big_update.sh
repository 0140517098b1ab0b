# A 1 GiB archive of 10,000 entries (made by big_update_bench): a replacement
# written in place against writing the same 100 KB to a new file, and the three
# kinds of rebuild against cp of the archive followed by sync of the copy (a
# rebuild flushes its file before putting it in place). Google Benchmark medians
# of three repetitions; cp runs twice before and twice after them, median.
progress "archive updates: generating a 1 GiB archive"
work="$BENCH_DIR/big"
mkdir -p "$work"
free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt $((3 * 1024 * 1024)) ]; then
  row "archive updates" "skipped: needs 3 GiB free in $work" "" "" "" ""
  exit 0
fi
program=$(realpath "$BENCH_BUILD/bench/big_update_bench")
(cd "$work" && QUARVEL_BENCH_DIR="$work" "$program" --benchmark_filter='^StreamCopy' > /dev/null 2>&1)

cp_runs() {
  local s c
  for _ in 1 2; do
    s=$(now_ns)
    cp "$work/bench.big" "$work/copy.big"
    sync "$work/copy.big"
    c=$(now_ns)
    echo $(( (c - s) / 1000000 ))
    rm -f "$work/copy.big"
  done >> "$work/cp.times"
}
progress "archive updates: cp"
cp_runs
progress "archive updates: big_update_bench (a few minutes)"
(cd "$work" && QUARVEL_BENCH_DIR="$work" "$program" --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_filter='ReplaceFitting|WriteFile|Rebuild' \
  --benchmark_format=csv > "$work/update.csv" 2> /dev/null)
progress "archive updates: cp again"
cp_runs
t_cp=$(median < "$work/cp.times")
# Median wall time in ms of one benchmark.
ms() { awk -F, -v n="\"$1_median\"" '$1 ~ "^" n { printf "%.2f\n", $3 }' "$work/update.csv"; }
t_in=$(ms ReplaceFitting/iterations:50/real_time)
t_write=$(ms WriteFile/iterations:50/real_time)
r=$(ratio "$t_in" "$t_write")
row "replace 100 KB in place, 1 GiB archive" "$t_in ms" "write the 100 KB to a new file: $t_write ms" "$r" \
  "<= 3" "$(verdict "$r" "<=" 3)"
for kind in Grow:"rebuild: replacement that does not fit" Delete:"rebuild: deletion" Add:"rebuild: addition of 100 KB"; do
  t=$(ms "Rebuild${kind%%:*}/iterations:1/real_time")
  r=$(ratio "$t" "$t_cp")
  row "${kind#*:}" "$t ms" "cp + sync of the archive: $t_cp ms" "$r" "<= 1.3" "$(verdict "$r" "<=" 1.3)"
done
rm -rf "$work"
