# Helpers shared by bench/run.sh and the jobs in bench/jobs/. Every job adds rows
# to $BENCH_ROWS (tab-separated: what, measured, reference, ratio, target, verdict);
# run.sh prints them as one table at the end. Jobs work in $BENCH_DIR (removed
# afterwards) with the programs in $BENCH_BUILD.

# Adds one row of the table.
row() { printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5" "$6" >> "$BENCH_ROWS"; }

progress() { echo "bench: $*" >&2; }

# Median of the numbers on standard input.
median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

now_ns() { date +%s%N; }

# a / b with three significant digits.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "nan"; else printf "%.3g\n", a / b }'; }

# "met" when value <op> limit holds, for op one of <= >=.
verdict() {
  awk -v v="$1" -v op="$2" -v l="$3" 'BEGIN { ok = (op == "<=") ? (v <= l) : (v >= l); print ok ? "met" : "NOT met" }'
}

# Runs a command (its output discarded) and prints "<wall ms> <peak KiB> <CPU ms>"
# (CPU: user and system time of all its threads).
measure() {
  local start end usage
  start=$(now_ns)
  /usr/bin/time -f '%M %U %S' -o "$BENCH_DIR/.usage" "$@" > /dev/null 2>&1 || {
    echo "bench: failed: $*" >&2
    return 1
  }
  end=$(now_ns)
  usage=$(tail -n 1 "$BENCH_DIR/.usage")
  awk -v s="$start" -v e="$end" -v u="$usage" \
    'BEGIN { split(u, f, " "); printf "%.2f %d %.0f\n", (e - s) / 1e6, f[1], (f[2] + f[3]) * 1000 }'
}

mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
