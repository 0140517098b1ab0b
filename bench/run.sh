#!/usr/bin/env bash
# make bench: runs the codec benchmark beside zstd -1 and lz4 (in its process), and the
# whole-program jobs (bench/jobs/*.sh), then prints one table. Everything it
# measures is generated here. Progress goes to standard error, the table to
# standard output; raw figures stay in $BENCH_KEEP when that is set.
set -euo pipefail
cd "$(dirname "$0")/.."
export BENCH_BUILD="$PWD/build-bench"
for program in quarvel tools/make_fs tools/make_mods bench/codec_bench bench/big_update_bench bench/texture_bench; do
  [ -x "$BENCH_BUILD/$program" ] || { echo "build the bench preset first ($program missing)" >&2; exit 1; }
done
for tool in zstd lz4 /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "$tool is missing: run tools/setup.sh" >&2; exit 1; }
done
BENCH_DIR=$(mktemp -d "${TMPDIR:-/tmp}/quarvel-bench.XXXXXX")
export BENCH_DIR
trap 'rm -rf "$BENCH_DIR"' EXIT
export BENCH_ROWS="$BENCH_DIR/rows"
: > "$BENCH_ROWS"
# shellcheck source=bench/lib.sh
source bench/lib.sh
# Each job runs in its own shell that stops at its first failure; the table shows
# which job failed. BENCH_JOBS selects jobs (default: all, in this order).
for job in ${BENCH_JOBS:-codec memory many_files startup file_system big_update backup texture}; do
  bash -euo pipefail -c 'source bench/lib.sh; source "bench/jobs/$0.sh"' "$job" ||
    row "$job" "FAILED (see the messages above)" "" "" "" ""
done
if [ -n "${BENCH_KEEP:-}" ]; then cp "$BENCH_ROWS" "$BENCH_KEEP"; fi

# One table, columns as wide as their widest cell.
{
  printf 'what\tmeasured\treference\tratio\ttarget\tverdict\n'
  cat "$BENCH_ROWS"
} | awk -F'\t' '
  { for (i = 1; i <= NF; ++i) { cell[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i) } n = NR }
  END {
    for (r = 1; r <= n; ++r) {
      line = "|"
      for (i = 1; i <= 6; ++i) line = line sprintf(" %-" w[i] "s |", cell[r, i])
      print line
      if (r == 1) {
        line = "|"
        for (i = 1; i <= 6; ++i) { dash = ""; for (k = 0; k < w[i] + 2; ++k) dash = dash "-"; line = line dash "|" }
        print line
      }
    }
  }'
