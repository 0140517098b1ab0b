# Whole file systems made by make_fs: 10 and 100 archives of 500 entries. "-fix",
# "-l" and a script that replaces 1,000 files and adds 1,000 new ones (about 60 KB
# each, stored compressed) run on fresh copies, three times each; medians of wall
# time, the largest peak resident set. The same jobs on 100 archives whose files
# are four times larger show whether memory follows the archives' size.
progress "file system: generating 10 x 500, 100 x 500 and 100 x 500 with larger files"
quarvel=$(realpath "$BENCH_BUILD/quarvel")
fsdir="$BENCH_DIR/fs"
mkdir -p "$fsdir/run"
"$BENCH_BUILD/tools/make_fs" "$fsdir/s10" 10 500 > /dev/null
"$BENCH_BUILD/tools/make_fs" "$fsdir/s100" 100 500 > /dev/null
"$BENCH_BUILD/tools/make_fs" "$fsdir/l100" 100 500 --size 8000 > /dev/null
"$BENCH_BUILD/tools/make_mods" "$fsdir/mods10" 10 500 1000 1000 --size 60000 > /dev/null
"$BENCH_BUILD/tools/make_mods" "$fsdir/mods100" 100 500 1000 1000 --size 60000 > /dev/null

# Runs one job three times on fresh copies of a file system; prints "<ms> <peak KiB>
# <CPU ms>" (medians of time, the largest peak).
run_job() {
  local job=$1 fs=$2 mods=$3 r
  for r in 1 2 3; do
    rm -rf "$fsdir/work" && cp -r "$fsdir/$fs" "$fsdir/work"
    case $job in
      fix) (cd "$fsdir/run" && measure "$quarvel" -fix "$fsdir/work") ;;
      list) (cd "$fsdir/run" && measure "$quarvel" -l "$fsdir/work") ;;
      script)
        printf 'mountfs %s/\n-r *|c, %s/data[slash]gen*\n-a *|c, %s/data[slash]mod*\n' \
          "$fsdir/work" "$fsdir/$mods" "$fsdir/$mods" > "$fsdir/run/mod.qvl"
        (cd "$fsdir/run" && measure "$quarvel" mod.qvl)
        ;;
    esac
  done > "$fsdir/times"
  echo "$(awk '{ print $1 }' "$fsdir/times" | median)" \
    "$(awk '$2 > m { m = $2 } END { print m }' "$fsdir/times")" \
    "$(awk '{ print $3 }' "$fsdir/times" | median)"
}

for job in fix list script; do
  progress "file system: $job"
  read -r t10 p10 _ <<< "$(run_job "$job" s10 mods10)"
  read -r t100 p100 cpu100 <<< "$(run_job "$job" s100 mods100)"
  read -r tl pl _ <<< "$(run_job "$job" l100 mods100)"
  case $job in fix) name="-fix" ;; list) name="-l" ;; script) name="script: 1,000 -r|c + 1,000 -a|c" ;; esac
  r=$(ratio "$t100" "$t10")
  row "$name, 100 x 500" "$t100 ms, peak $(mib "$p100")" "10 x 500: $t10 ms, peak $(mib "$p10")" \
    "$r" "<= 12" "$(verdict "$r" "<=" 12)"
  limit=$(( p100 * 11 / 10 + 2048 ))
  row "  same, 4 x larger files" "$tl ms, peak $(mib "$pl")" "" "" \
    "peak <= 1.1 x + 2 MiB" "$(verdict "$pl" "<=" "$limit")"
done

# The share of the script's work that compressing its files takes: the same
# 2,000 files compressed in memory, one after the other, against the script on
# 100 archives, both in CPU time (the script's on both cores), which the load of
# a shared machine does not inflate.
progress "file system: compressing the mod files alone"
for _ in 1 2 3; do
  "$BENCH_BUILD/bench/codec_bench" --compress-files="$fsdir/mods100"
done > "$fsdir/times"
tc=$(median < "$fsdir/times")
share=$(ratio "$tc" "$cpu100")
row "  script CPU time spent compressing" "compressing its 2,000 files: $tc ms" \
  "script: $cpu100 ms" "$share" ">= 0.5 (dominated)" "$(verdict "$share" ">=" 0.5)"
rm -rf "$fsdir"
