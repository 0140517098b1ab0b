# The backup journal on the 1 GiB archive of big_update_bench (10,000 entries):
# a run that replaces 100 entries in place with and without -backup= (median of
# three each), the size of that journal against twice the replaced bytes plus the
# directory, and -undo of a run that rebuilt the archive (an addition).
progress "backup journal: generating a 1 GiB archive"
work="$BENCH_DIR/backup"
mkdir -p "$work/mods"
free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt $((3 * 1024 * 1024)) ]; then
  row "backup journal" "skipped: needs 3 GiB free in $work" "" "" "" ""
  exit 0
fi
generator=$(realpath "$BENCH_BUILD/bench/big_update_bench")
quarvel=$(realpath "$BENCH_BUILD/quarvel")
(cd "$work" && QUARVEL_BENCH_DIR="$work" QUARVEL_BENCH_KEEP=1 "$generator" \
  --benchmark_filter='^StreamCopy' > /dev/null 2>&1)
sync "$work/bench.big"  # an installed game's archives have long been on disk

# 100 replacements of 100,000 bytes: each fits the room of its entry (107,264).
replaced=0
for i in $(seq 0 100 9900); do
  head -c 100000 /dev/urandom > "$work/mods/data[slash]sceneassets[slash]bench[slash]entry_$i.fsh"
  replaced=$((replaced + 100000))
done
directory=$(( 16 + $(for i in $(seq 0 9999); do echo "data/sceneassets/bench/entry_$i.fsh"; done |
  awk '{ s += length($0) + 9 } END { print s }') ))

run_ms() {  # args...: wall ms of one run in $work
  local s e
  s=$(now_ns)
  (cd "$work" && "$quarvel" "$@" > /dev/null)
  e=$(now_ns)
  echo $(( (e - s) / 1000000 ))
}
(cd "$work" && "$quarvel" -r bench.big 'mods/*' > /dev/null)  # warm the cache
progress "backup journal: in-place replacements without and with a journal"
: > "$work/plain.times"
: > "$work/journal.times"
for _ in 1 2 3; do
  run_ms -r bench.big 'mods/*' >> "$work/plain.times"
  rm -rf "$work/bk"
  run_ms -r bench.big 'mods/*' -backup=bk >> "$work/journal.times"
done
t_plain=$(median < "$work/plain.times")
t_journal=$(median < "$work/journal.times")
r=$(ratio "$t_journal" "$t_plain")
row "replace 100 entries in place with a journal" "$t_journal ms" "without: $t_plain ms" "$r" \
  "<= 1.2" "$(verdict "$r" "<=" 1.2)"
journal_bytes=$(du -sb "$work/bk" | awk '{ print $1 }')
limit=$((2 * replaced + directory))
r=$(ratio "$journal_bytes" "$limit")
row "journal of those 100 replacements" "$journal_bytes bytes" \
  "2 x $replaced replaced + $directory directory = $limit" "$r" "< 1" "$(verdict "$r" "<=" 0.999)"

progress "backup journal: undo of a rebuild"
rm -rf "$work/bk" "$work/mods"
mkdir -p "$work/mods"
head -c 100000 /dev/urandom > "$work/mods/added.bin"
cmp_before=$(cksum < "$work/bench.big")
(cd "$work" && "$quarvel" -a bench.big mods/added.bin -backup=bk > /dev/null)
sync "$work/bench.big"
t_undo=$(run_ms -undo "$(ls -d "$work"/bk/*)")
[ "$(cksum < "$work/bench.big")" = "$cmp_before" ] || { echo "bench: undo did not restore the archive" >&2; exit 1; }
r=$(ratio "$t_undo" 1000)
row "-undo of a rebuild of the 1 GiB archive" "$t_undo ms" "1 s" "$r" "< 1" "$(verdict "$r" "<=" 0.999)"
rm -rf "$work"
