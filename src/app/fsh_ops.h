// "-fshinfo", "-fshexport" and "-fshimport": the images of FSH files listed,
// written out as PNG files (with an HTML contact sheet) and read back in.
#pragma once

#include <string>
#include <vector>

#include "diag/eventer.h"

namespace qvl {

// Operands are prepared (variables expanded, absolute); dir ends with a delimiter.
void RunFshInfo(const std::string& preparedMask, const TEventer* eventer);
void RunFshExport(const std::string& preparedMask, const std::string& dir, const TEventer* eventer);
void RunFshImport(const std::string& preparedMask, const std::string& dir, const TEventer* eventer);

// The file name (without ".png") of each entry of an FSH: the entry name with
// the characters a file name cannot hold escaped ("/" as "[slash]", "\" as
// "[backslash]", ":" as "[colon]", others as "[xNN]"), and "~2", "~3", ... on a
// name that came before in the directory. Empty for an entry whose name cannot
// be made a file name.
std::vector<std::string> FshEntryFileNames(const std::vector<std::string>& entryNames);

// The contact sheet: one section per FSH, one figure per exported image.
struct TContactSheetImage {
  std::string Path;  // relative to the sheet, "/" between the parts
  std::string Name, Format;
  int Width = 0, Height = 0;
};
struct TContactSheetFile {
  std::string Name;
  std::vector<TContactSheetImage> Images;
};
std::string ContactSheetHtml(const std::vector<TContactSheetFile>& files);

}  // namespace qvl
