#!/usr/bin/env bash
# Cases for tools/check_layers.sh: each writes a small source tree, runs the check
# on it and compares its standard output, standard error and exit status exactly.
set -uo pipefail
check="$(cd "$(dirname "$0")/../.." && pwd)/tools/check_layers.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

# expect NAME STATUS EXPECTED-OUTPUT [FILE CONTENT]...
# Writes each FILE (a path below the tree) with CONTENT, runs the check on the tree
# from the scratch folder (so that paths print as NAME/...), and compares.
expect() {
  local name=$1 status=$2 want=$3
  shift 3
  while [ $# -gt 0 ]; do
    mkdir -p "$(dirname "$scratch/$name/$1")"
    printf '%s\n' "$2" >"$scratch/$name/$1"
    shift 2
  done
  local got rc=0
  got=$(cd "$scratch" && bash "$check" "$name" 2>&1) || rc=$?
  if [ "$got" != "$want" ] || [ "$rc" -ne "$status" ]; then
    printf 'FAILED %s\n--- expected (status %s)\n%s\n--- got (status %s)\n%s\n' \
      "$name" "$status" "$want" "$rc" "$got"
    failed=1
  else
    echo "ok $name"
  fi
}

expect down_and_sideways 0 "" \
  app/run.cpp $'#include "app/run.h"\n#include "fs/engine.h"\n#include <sys/stat.h>\n#include <string>' \
  fs/engine.cpp $'#include "script/parser.h"\n#include "formats/big.h"' \
  script/parser.cpp $'#include "formats/fat.h"\n#include "edition/edition.h"' \
  formats/big.cpp $'#include "journal/hook.h"\n#include "diag/log.h"' \
  journal/journal.cpp $'#include "edition/edition.h"\n#include "platform/files.h"' \
  edition/edition.h $'#pragma once' \
  diag/log.cpp $'#include "platform/stream.h"' \
  platform/posix/files.cpp $'#include "system_errors.h"\n#include "platform/files.h"\n#include <libxml/parser.h>'

expect one_level_up 1 "one_level_up/script/commands.cpp:3: script → fs" \
  script/commands.cpp $'#include "script/parser.h"\n\n#include "fs/journal.h"'

# Every offence is listed, files in name order, lines in file order.
expect every_offence 1 "every_offence/diag/log.cpp:1: diag → journal
every_offence/formats/big.cpp:1: formats → script
every_offence/formats/big.cpp:3: formats → app" \
  formats/big.cpp $'#include "script/parser.h"\n#include "formats/big.h"\n#include "app/run.h"' \
  diag/log.cpp $'#include "journal/hook.h"'

expect edition_above_nothing 1 "edition_above_nothing/edition/edition.h:2: edition → journal" \
  edition/edition.h $'#pragma once\n#include "journal/hook.h"'

expect journal_below_formats 1 "journal_below_formats/journal/undo.cpp:1: journal → formats" \
  journal/undo.cpp $'#include "formats/fat.h"' \
  formats/fat.cpp $'#include "journal/hook.h"'

expect platform_subfolder 1 "platform_subfolder/platform/win32/files.cpp:2: platform → diag" \
  platform/win32/files.cpp $'#include "windows_api.h"\n#include "diag/log.h"'

expect spelled_otherwise 1 "spelled_otherwise/formats/fsh.cpp:1: formats → fs
spelled_otherwise/formats/fsh.cpp:2: formats → app
spelled_otherwise/formats/fsh.cpp:3: formats → script" \
  formats/fsh.cpp $'#include <fs/engine.h>\n  #  include "app/run.h"\n#include\t"script/text.h" // why'

expect relative_paths 1 "relative_paths/formats/dxt.cpp:1: formats → fs" \
  formats/dxt.cpp $'#include "../fs/engine.h"\n#include "../formats/fsh.h"\n#include "./dxt.h"\n#include "../../src/formats/x.h"'

expect comments_and_other_files 0 "" \
  diag/log.cpp $'// #include "app/run.h"\n/* #include "app/run.h" */\nconst char* text = "#include \\"app/run.h\\"";' \
  resources/config.xml $'#include "app/run.h"' \
  script/notes.txt $'#include "app/run.h"'

expect outside_the_order 1 "outside_the_order/main.cpp: not in a folder of the layer order
outside_the_order/tools/helper.h: not in a folder of the layer order" \
  tools/helper.h $'#include "platform/files.h"' \
  main.cpp $'int main() {}' \
  app/main.cpp $'#include "tools/helper.h"'

expect no_such_folder 2 "check_layers: no such folder: no_such_folder"

# Each folder against its neighbour in the order: the upper one may include the
# lower one, never the other way round.
order=(platform diag edition journal formats script fs app)
for ((i = 0; i + 1 < ${#order[@]}; ++i)); do
  lower=${order[i]} upper=${order[i + 1]}
  expect "neighbours_${lower}_${upper}" 1 "neighbours_${lower}_${upper}/$lower/a.cpp:2: $lower → $upper" \
    "$lower/a.cpp" "#include \"$lower/a.h\""$'\n'"#include \"$upper/b.h\"" \
    "$upper/b.cpp" "#include \"$lower/a.h\""
done

exit $failed
