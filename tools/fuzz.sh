#!/usr/bin/env bash
# Runs every fuzz harness for FUZZ_SECONDS seconds (default 60) on its seed
# corpus (written by code) and its growing working corpus under build-fuzz/.
# Prints per harness the executions, the coverage and the corpus size; a crash,
# a leak, a sanitizer report or a failed harness check stops with its input saved
# under build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build="$PWD/build-fuzz"
harnesses=(decompress codec_roundtrip codec_differential big fat fsh fsh_builtin script config registry
           journal fsh_image png)

rm -rf "$build/seeds"
"$build/tests/fuzz/fuzz_make_seeds" "$build/seeds"
mkdir -p "$build/findings"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for h in "${harnesses[@]}"; do
  seeds="$build/seeds/$h"
  [ -d "$seeds" ] || seeds="$build/seeds/${h%_builtin}"
  corpus="$build/corpus/$h"
  mkdir -p "$corpus"
  log="$build/findings/$h.log"
  dict=()
  [ -f "$PWD/tests/fuzz/$h.dict" ] && dict=(-dict="$PWD/tests/fuzz/$h.dict")
  if ! "$build/tests/fuzz/fuzz_$h" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -max_len=65536 -print_final_stats=1 -artifact_prefix="$build/findings/$h-" \
      "${dict[@]}" "$corpus" "$seeds" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: $h FAILED (input saved under $build/findings/)"
    exit 1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*' || echo "?")
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*' || echo "?")
  echo "fuzz: $h ok: ${seconds}s, $runs executions, coverage $cov edges, $ft features, $(ls "$corpus" | wc -l) corpus files"
done
