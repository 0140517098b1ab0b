/*
 * Builds the program's usage text from fixed line tables: the part common to both editions first,
 * then one of two lists of predefined variables, chosen at build time by the edition, with each
 * line followed by CR LF.
 */
#include <string>

#include "app/run.h"
#include "edition/edition.h"

namespace qvl {

// The text is rebuilt on every call from the static tables below. Nothing is cached, so each call
// returns a fresh string.
std::string UsageText() {
  // The shared part starts with an empty entry, so the text opens with a bare CR LF. It ends on
  // the heading "Use predefined variables:", and the list appended below comes right after it.
  static const char* const kLines[] = {
      "",
      "Usage",
      " Quarvel.exe <script file>                      execute script",
      "",
      "FS operations",
      " Quarvel.exe -a[:N] <FS dir> <filename> [-c]    add file into zdata_N.big",
      " Quarvel.exe -r <FS dir> <filename> [-c]        replace file in FS",
      " Quarvel.exe -ar[:N] <FS dir> <filename> [-c]   add or replace in zdata_N.big",
      " Quarvel.exe -e <FS dir> <intname> <extname>    export intname as extname",
      " Quarvel.exe -del <FS dir> <intname>            delete intname from FS ",
      " Quarvel.exe -fix <FS dir>                      rebuild fifa.fat and zdata_xx.bh",
      " Quarvel.exe -createfs <FS dir> <filename>      create new FS from filename",
      " Quarvel.exe -depackfs <FS dir> <path>          extract all files from FS",
      " Quarvel.exe -l <FS dir> [listfile]             get file list [into listfile]",
      "",
      "BIGs operations",
      " Quarvel.exe -a <bigfile> <filename> [-c]       add file into zdata_N.big",
      " Quarvel.exe -r <bigfile> <filename> [-c]       replace file in FS",
      " Quarvel.exe -ar <bigfile> <filename> [-c]      add or replace files",
      " Quarvel.exe -e <bigfile> <intname> <extname>   export intname as extname",
      " Quarvel.exe -del <bigfile> <intname>           delete intname from FS ",
      " Quarvel.exe -createbig <bigfile> [filename]    create new bigfile",
      " Quarvel.exe -depackbig <bigfile> <path>        extract all the files from FS",
      " Quarvel.exe -makeover <bigfile>                rebuild big file",
      " Quarvel.exe -l <bigfile> [listfile]            get file list [into listfile]",
      "",
      "Misc stuff",
      " Quarvel.exe -compress <filename>               compress file",
      " Quarvel.exe -decompress <filename>             decompress file",
      "",
      "Notes",
      " <FS dir> is the directory where fifa.fat and zdata_xx.big files are located.",
      " File names' can contain placeholders (*, ?)",
      " Use \"-c\" to compress files.",
      " Use \"-gametype=xxx\" to specify game from command line.",
      " Use predefined variables:",
  };
  // The variables listed by the edition that reads its game table from XML.
  static const char* const kVariables[] = {
      " $dir_fifa07$ - FIFA 07 installation directory",
      " $mydocumentsfolder$ (User's My Documents folder)",
  };
  // The variables listed by the edition with the game table compiled in. One entry names several
  // variables on a single line.
  static const char* const kBuiltinVariables[] = {
      " $dir_fifa06$ - FIFA 06 installation directory",
      " $dir_fifawc06$ - 2006 FIFA World Cup installation directory",
      " $dir_fm06$ (FIFA Manager 06), $dir_fifa2005$, $dir_tcm2005$, $dir_uefa2005$ ",
      " $mydocumentsfolder$ (User's My Documents folder)",
  };
  std::string text;
  // Every entry gets its own CR LF, including the empty ones, which become blank lines in the
  // output.
  for (const char* line : kLines) text += std::string(line) + "\r\n";
  // The condition is a compile-time constant. Only one variable list is ever appended, and the
  // other array goes unused in that build.
  if constexpr (kBuiltinGameTable) {
    for (const char* line : kBuiltinVariables) text += std::string(line) + "\r\n";
  } else {
    for (const char* line : kVariables) text += std::string(line) + "\r\n";
  }
  return text;
}

}  // namespace qvl
