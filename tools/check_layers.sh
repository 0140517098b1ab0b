#!/usr/bin/env bash
# Checks that no #include in src/ points up the layer order
#
#   platform → diag → edition → journal → formats → script → fs → app
#
# A file in src/<folder>/ (or below it) may include its own folder's headers and
# those of the folders to its left, never those to its right. Quoted and angled
# includes whose first component names a folder of the order count, and so do
# relative ones ("../fs/x.h"); every other include (system headers, a header
# beside the file) is left alone. A C++ file in a folder that is not in the order
# is reported too, so that a new folder gets its place in the order first.
#
# Prints each offending include as "file:line: from → to" and ends with status 1;
# prints nothing and ends with status 0 when every include points down or sideways.
# Needs bash and awk only (no build).
#
# Usage: tools/check_layers.sh [source dir]    (default: src/ of this tree)
set -euo pipefail
layers="platform diag edition journal formats script fs app"

src=${1:-"$(cd "$(dirname "$0")/.." && pwd)/src"}
if [ ! -d "$src" ]; then
  echo "check_layers: no such folder: $src" >&2
  exit 2
fi
cd "$src"

# Every C++ file, by path below the source folder, in a fixed order.
mapfile -t files < <(find . -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.inc' \) |
                     sed -e 's|^\./||' | LC_ALL=C sort)
[ ${#files[@]} -eq 0 ] && exit 0

awk -v layers="$layers" -v shown="${1:-src}" '
function normalize(path,    n, parts, out, i, k) {
  n = split(path, parts, "/")
  k = 0
  for (i = 1; i <= n; ++i) {
    if (parts[i] == "" || parts[i] == ".") continue
    if (parts[i] == "..") { if (k > 0) --k; else out[++k] = ".."; continue }
    out[++k] = parts[i]
  }
  path = ""
  for (i = 1; i <= k; ++i) path = path (i > 1 ? "/" : "") out[i]
  return path
}
function first(path) { sub(/\/.*/, "", path); return path }
BEGIN {
  n = split(layers, order, " ")
  for (i = 1; i <= n; ++i) rank[order[i]] = i
  sub(/\/+$/, "", shown)
  bad = 0
}
FNR == 1 {
  from = index(FILENAME, "/") ? first(FILENAME) : ""
  if (!(from in rank)) {
    printf "%s/%s: not in a folder of the layer order\n", shown, FILENAME
    ++bad
  }
}
/^[ \t]*#[ \t]*include[ \t]*["<]/ {
  if (!(from in rank)) next
  target = $0
  sub(/^[ \t]*#[ \t]*include[ \t]*["<]/, "", target)
  sub(/[">].*$/, "", target)
  if (target ~ /^\.\.?\//) {
    dir = FILENAME
    sub(/\/[^\/]*$/, "", dir)
    target = normalize(dir "/" target)
  }
  if (index(target, "/") == 0) next
  to = first(target)
  if (!(to in rank)) next
  if (rank[to] > rank[from]) {
    printf "%s/%s:%d: %s → %s\n", shown, FILENAME, FNR, from, to
    ++bad
  }
}
END { exit bad > 0 ? 1 : 0 }
' "${files[@]}"
