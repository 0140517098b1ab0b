#!/usr/bin/env bash
# Packs the Windows release: build-win/quarvel-windows-x64.zip holds a folder
# quarvel/ with Quarvel.exe and quarvel-builtin.exe (stripped of symbols), the
# README and the user's documentation. Expects build-win/ (make windows).
set -euo pipefail
cd "$(dirname "$0")/.."
stage=build-win/dist
rm -rf "$stage" build-win/quarvel-windows-x64.zip
mkdir -p "$stage/quarvel/docs"
for program in Quarvel.exe quarvel-builtin.exe; do
  x86_64-w64-mingw32-strip -o "$stage/quarvel/$program" "build-win/$program"
done
cp README.md "$stage/quarvel/"
cp -r docs/. "$stage/quarvel/docs/"
(cd "$stage" && cmake -E tar cf ../quarvel-windows-x64.zip --format=zip quarvel)
rm -rf "$stage"
echo "build-win/quarvel-windows-x64.zip:"
unzip -l build-win/quarvel-windows-x64.zip 2>/dev/null || cmake -E tar tf build-win/quarvel-windows-x64.zip
