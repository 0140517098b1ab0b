#!/usr/bin/env bash
# Runs every benchmark: the in-process kernels (*_bench programs) and the
# whole-program jobs (bench/jobs/*.sh), each printing its own table.
set -euo pipefail
cd "$(dirname "$0")/.."
for program in build-bench/bench/*_bench; do
  [ -x "$program" ] || continue
  echo "== $(basename "$program")"
  "$program" --benchmark_counters_tabular=true
done
for job in bench/jobs/*.sh; do
  [ -f "$job" ] || continue
  echo "== $(basename "$job" .sh)"
  bash "$job"
done
