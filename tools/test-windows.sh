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

# A Windows program that crashes can leave Wine's exit status at 0 once its
# debugger has reported the crash: a suite passes only when it printed its
# closing summary too.
passed() {  # log
  grep -q '^\[==========\] [0-9]* tests\? from .* ran\.' "$1" && ! grep -q '^\[  FAILED  \]' "$1"
}

status=0
for program in unit_tests unit_tests_builtin; do
  step "$program.exe"
  log="$WINEPREFIX/$program.log"
  (cd build-win/tests && wine "./$program.exe" --gtest_brief=1) 2>&1 | tee "$log" || status=1
  passed "$log" || { echo "$program.exe did not finish cleanly"; status=1; }
done

step "end-to-end suite against Quarvel.exe and quarvel-builtin.exe"
QUARVEL_PROGRAM="$root/build-win/Quarvel.exe" \
QUARVEL_BUILTIN_PROGRAM="$root/build-win/quarvel-builtin.exe" \
QUARVEL_FILE_HOLDER="$root/build-win/tests/file_holder.exe" \
QUARVEL_CTRL_C="$root/build-win/tests/ctrl_c.exe" \
QUARVEL_LAUNCHER=wine \
QUARVEL_TOOLS_DIR="$root/build/tools" \
  build/tests/cli_tests --gtest_brief=1 2>&1 | tee "$WINEPREFIX/cli_tests.log" || status=1
passed "$WINEPREFIX/cli_tests.log" || { echo "cli_tests did not finish cleanly"; status=1; }

# The Linux programs with a game installed under Wine: wine is certain to be
# here, so the suite's Wine-prefix cases must run rather than skip.
step "Linux programs with a Wine prefix"
QUARVEL_PROGRAM="$root/build/quarvel" \
QUARVEL_BUILTIN_PROGRAM="$root/build/quarvel-builtin" \
QUARVEL_FILE_HOLDER="$root/build/tests/file_holder" \
QUARVEL_TOOLS_DIR="$root/build/tools" \
QUARVEL_REQUIRE_WINE=1 \
  build/tests/cli_tests --gtest_brief=1 --gtest_filter='WinePrefix*' 2>&1 | tee "$WINEPREFIX/wine_prefix.log" || status=1
passed "$WINEPREFIX/wine_prefix.log" || { echo "the Wine-prefix cases did not finish cleanly"; status=1; }

step "done in $(( $(date +%s) - start )) s"
exit $status
