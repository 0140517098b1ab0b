#!/usr/bin/env bash
# Checks an installation as a user gets it: `check-install.sh <build dir>`
# installs the build into a scratch prefix (through DESTDIR, as a packager
# would); `check-install.sh --deb <package.deb>` unpacks a package with dpkg-deb
# into a scratch root and checks its dependencies. Either way both programs must
# run from there, and the man pages and documentation must be in place.
set -euo pipefail
scratch=$(mktemp -d /tmp/quarvel-install-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check-install: $*" >&2; exit 1; }

if [ "${1:-}" = --deb ]; then
  deb=${2:?package file}
  info=$(dpkg-deb -I "$deb")
  depends=$(printf '%s\n' "$info" | sed -n 's/^ Depends: //p')
  echo "Depends: $depends"
  for lib in libc6 libstdc++6 libxml2; do
    printf '%s\n' "$depends" | grep -q "\b$lib\b" || fail "$deb does not depend on $lib"
  done
  dpkg-deb -x "$deb" "$scratch/root"
  root="$scratch/root/usr"
else
  build=${1:?build directory}
  DESTDIR="$scratch/root" cmake --install "$build" --prefix /opt/quarvel >/dev/null
  root="$scratch/root/opt/quarvel"
fi

for file in bin/quarvel bin/quarvel-builtin share/man/man1/quarvel.1 \
            share/man/man1/quarvel-builtin.1 share/doc/quarvel/README.md \
            share/doc/quarvel/command-line.md share/doc/quarvel/scripting.md \
            share/doc/quarvel/platforms.md; do
  [ -e "$root/$file" ] || fail "$file is not installed"
done
for page in quarvel quarvel-builtin; do
  head -2 "$root/share/man/man1/$page.1" | grep -q "^\.TH ${page^^} 1" || fail "$page.1 is no man page"
done

# The programs run from where they were put, in a directory of their own.
mkdir "$scratch/run"
cd "$scratch/run"
[ "$("$root/bin/quarvel" --version)" = "Quarvel v.4.9.1200 [10/15/06] BETA" ] || fail "quarvel --version"
[ "$("$root/bin/quarvel-builtin" --version)" = "Quarvel v.4.8 [02.05.06] BETA" ] ||
  fail "quarvel-builtin --version"
# Output is taken whole before it is searched: grep -q stops reading at the first
# match, and the program would then die of a broken pipe.
help=$("$root/bin/quarvel" --help)
grep -q 'Quarvel.exe <script file>' <<< "$help" || fail "quarvel --help"
printf 'trace installed\r\n' > script.qvl
output=$(QUARVEL_REGISTRY="$scratch/registry.reg" WINEPREFIX="$scratch/no-prefix" \
  "$root/bin/quarvel" script.qvl)
grep -q '^installed' <<< "$output" || fail "quarvel runs no script"
echo "check-install: $root is complete and runs"
