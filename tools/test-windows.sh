#!/usr/bin/env bash
# Runs the Windows programs' tests under Wine: the Windows build of the unit tests,
# then the end-to-end suite (a host program) against Quarvel.exe and
# quarvel-builtin.exe. Wine runs headless in a scratch prefix that is removed
# afterwards. Expects build-win/ (make windows) and build/ (make build).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/quarvel-wine-XXXXXX)
export WINEDEBUG=-all
export WINEARCH=win64
# No display, no Mono or Gecko installers, no menu entries: console programs only.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
export LC_ALL=C

cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }

step "Wine prefix $WINEPREFIX"
start=$(date +%s)
# A persistent server, started first: no program of the suite starts one that
# would outlive it holding the runner's pipes.
wineserver -p
wineboot --init >/dev/null 2>&1
echo "ready in $(( $(date +%s) - start )) s"

status=0
for program in unit_tests unit_tests_builtin; do
  step "$program.exe"
  (cd build-win/tests && wine "./$program.exe" --gtest_brief=1) || status=1
done

step "end-to-end suite against Quarvel.exe and quarvel-builtin.exe"
QUARVEL_PROGRAM="$root/build-win/Quarvel.exe" \
QUARVEL_BUILTIN_PROGRAM="$root/build-win/quarvel-builtin.exe" \
QUARVEL_FILE_HOLDER="$root/build-win/tests/file_holder.exe" \
QUARVEL_LAUNCHER=wine \
QUARVEL_TOOLS_DIR="$root/build/tools" \
  build/tests/cli_tests --gtest_brief=1 || status=1

step "done in $(( $(date +%s) - start )) s"
exit $status
