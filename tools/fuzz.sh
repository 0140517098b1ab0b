#!/usr/bin/env bash
# Runs every fuzz harness for FUZZ_SECONDS seconds (default 60) on its seed
# corpus (written by code, plus the seeds kept in tests/fuzz/seeds/<harness>/)
# and its working corpus, which grows from run to run: under
# FUZZ_CORPUS_DIR/<harness> (default build-fuzz/corpus; `make fuzz-long` keeps it
# outside the repository, in ~/.cache/quarvel-fuzz). FUZZ_HARNESSES names the
# harnesses to run (default all).
#
# Per harness, tests/fuzz/<harness>.dict is its dictionary and
# tests/fuzz/<harness>.options holds extra libFuzzer flags, one a line (a
# fsh_builtin harness falls back to fsh's files). Prints per harness the
# executions, the executions a second, the coverage and the corpus size; a crash,
# a leak, a sanitizer report, a timeout or a failed harness check fails the run
# with its input saved under build-fuzz/findings/ (the other harnesses still run).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build="$PWD/build-fuzz"
corpora=${FUZZ_CORPUS_DIR:-$build/corpus}
# A new harness: its name here and a quarvel_fuzzer line in tests/fuzz/CMakeLists.txt.
harnesses=(decompress codec_roundtrip codec_differential big fat fsh fsh_builtin script config registry
           journal fsh_image png)
[ -n "${FUZZ_HARNESSES:-}" ] && read -ra harnesses <<<"$FUZZ_HARNESSES"

rm -rf "$build/seeds"
"$build/tests/fuzz/fuzz_make_seeds" "$build/seeds"
mkdir -p "$build/findings"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The file of a harness in tests/fuzz/ with the given suffix, or its base harness's.
own_file() {
  local f="$PWD/tests/fuzz/$1$2"
  [ -f "$f" ] || f="$PWD/tests/fuzz/${1%_builtin}$2"
  [ -f "$f" ] && echo "$f"
  return 0
}

failed=()
for h in "${harnesses[@]}"; do
  seeds=("$build/seeds/$h")
  [ -d "${seeds[0]}" ] || seeds=("$build/seeds/${h%_builtin}")
  kept="$PWD/tests/fuzz/seeds/${h%_builtin}"
  [ -d "$kept" ] && seeds+=("$kept")
  corpus="$corpora/$h"
  mkdir -p "$corpus"
  log="$build/findings/$h.log"
  flags=()
  dict=$(own_file "$h" .dict)
  [ -n "$dict" ] && flags+=(-dict="$dict")
  options=$(own_file "$h" .options)
  if [ -n "$options" ]; then
    while read -r line; do
      [[ -z "$line" || "$line" == \#* ]] || flags+=("$line")
    done <"$options"
  fi
  if ! "$build/tests/fuzz/fuzz_$h" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=65536 -print_final_stats=1 -artifact_prefix="$build/findings/$h-" \
      "${flags[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: $h FAILED (input saved under $build/findings/, log $log)"
    failed+=("$h")
    continue
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*' || echo "?")
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*' || echo "?")
  echo "fuzz: $h ok: ${seconds}s, $runs executions ($rate a second), coverage $cov edges," \
    "$ft features, $(ls "$corpus" | wc -l) corpus files"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: FAILED: ${failed[*]}"
  exit 1
fi
