#!/usr/bin/env bash
# The main job on a generated sample: build a small game file system, list it,
# add and replace files from the command line and through a script, extract one
# back and compare it, rebuild fifa.fat with -fix, and unpack everything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quarvel="$root/build/quarvel"
make_fs="$root/build/tools/make_fs"
out="$root/demo-output"
rm -rf "$out"
mkdir -p "$out"
cd "$out"

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
run() {
  printf '$ quarvel %s\n' "$*"
  local status=0
  "$quarvel" "$@" >run.out 2>&1 || status=$?
  # The console report without the banner and the closing lines.
  sed -e '1,3d' -e '/^Statisics/,$d' run.out | sed -e 's/^/    /'
  grep -E '^(WARNINGS|FATAL ERRORS):' run.out | tr '\n' ' ' | sed -e 's/^/    /'
  echo "(exit status $status)"
}

step "A generated game file system: 3 archives of 40 files, every 4th stored compressed"
"$make_fs" game 3 40 --size 3000 --compressed 4
ls -l game | sed -e 's/^/    /'

step "List it (-l), first lines"
"$quarvel" -l game list.txt >/dev/null
head -n 4 list.txt | sed -e 's/^/    /'

step "Add two new files from the command line, compressed (-a ... -c)"
mkdir -p mods/new
printf 'Kit colours: home red, away white.\n%.0s' {1..40} > mods/new/kits.txt
printf 'Stadium names for the demo league.\n%.0s' {1..40} > mods/new/stadiums.txt
run -a game "mods/new/*.txt" -c

step "Replace a file (-r): its internal name data/gen/a00/f00001.bin is written data[slash]gen[slash]a00[slash]f00001.bin on disk"
printf 'A replaced file, bigger than the old one. %.0s' {1..200} > "mods/data[slash]gen[slash]a00[slash]f00001.bin"
run -r game "mods/data[slash]gen[slash]a00[slash]f00001.bin"

step "Run the example script docs/examples/update-kits.qvl"
printf 'Third kit.\n%.0s' {1..30} > mods/new/third.txt
printf 'Another replacement. %.0s' {1..50} > "mods/data[slash]gen[slash]a00[slash]f00003.bin"
mkdir -p backup
cp "$root/docs/examples/update-kits.qvl" .
run update-kits.qvl

step "Extract the replaced file back (-e) and compare it with what was put in"
run -e game data/gen/a00/f00001.bin extracted.bin
if cmp -s extracted.bin "mods/data[slash]gen[slash]a00[slash]f00001.bin"; then
  echo "    extracted.bin is identical to the file that was added"
else
  echo "    extracted.bin differs!"; exit 1
fi

step "Rebuild fifa.fat and the .bh files (-fix), then list what still disagrees (-ld)"
run -fix game
run -ld game

step "Unpack every file (-depackfs)"
run -depackfs game unpacked
echo "    $(ls unpacked | wc -l) files in unpacked/"

step "Compress and decompress a file in place"
cp mods/new/kits.txt sample.txt
run -compress sample.txt
echo "    compressed: $(stat -c %s sample.txt) bytes (was $(stat -c %s mods/new/kits.txt))"
run -decompress sample.txt
cmp -s sample.txt mods/new/kits.txt && echo "    decompressed: identical to the original"

step "Done"
echo "Everything is in $out: the file system in game/, the logs quarvel*.log,"
echo "the listing list.txt, the unpacked files in unpacked/."
