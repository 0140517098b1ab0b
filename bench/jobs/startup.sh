# Start-up: a run with nothing to do (its one argument names a missing script)
# against /bin/true, 31 runs each, alternating; medians of wall time.
progress "start-up"
mkdir -p "$BENCH_DIR/startup"
quarvel=$(realpath "$BENCH_BUILD/quarvel")
(
  cd "$BENCH_DIR/startup"
  for _ in $(seq 31); do
    s=$(now_ns); /bin/true; e=$(now_ns)
    echo "true $(( (e - s) / 1000 ))"
    s=$(now_ns); "$quarvel" missing.qvl > /dev/null 2>&1 || true; e=$(now_ns)
    echo "quarvel $(( (e - s) / 1000 ))"
  done
) > "$BENCH_DIR/startup.times"
t_true=$(awk '$1 == "true" { print $2 / 1000 }' "$BENCH_DIR/startup.times" | median)
t_run=$(awk '$1 == "quarvel" { print $2 / 1000 }' "$BENCH_DIR/startup.times" | median)
limit=$(awk -v t="$t_true" 'BEGIN { print 3 * t + 10 }')
row "start-up, missing script" "$t_run ms" "/bin/true $t_true ms" "$(ratio "$t_run" "$t_true")" \
  "<= 3 x true + 10 ms = $limit ms" "$(verdict "$t_run" "<=" "$limit")"
