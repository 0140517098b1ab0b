#include "platform/side_files.h"

#include <algorithm>
#include <cctype>

#include "platform/files.h"

namespace qvl::platform {
namespace {

// Suffixes of the names above, whether a number may follow them, and whether a
// later run may remove one. An undo's copy is held by no lock while the undo
// runs, so only an undo removes it.
struct TSuffix {
  std::string_view Text;
  bool Numbered;
  bool Removable;
};
constexpr TSuffix kSuffixes[] = {{kTempSuffix, true, true},
                                 {kNewSuffix, true, true},
                                 {kUndoSuffix, false, false},
                                 {kAheadSuffix, true, true},
                                 {kOldSuffix, false, true}};

bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The length of <name> in a side file's name; npos when it is none, or when
// it is not removable and only those are asked for.
std::size_t BaseLength(std::string_view name, bool removableOnly = false) {
  std::size_t end = name.size();
  while (end > 0 && std::isdigit(static_cast<unsigned char>(name[end - 1])) != 0) --end;
  for (const TSuffix& suffix : kSuffixes) {
    if ((!suffix.Numbered && end != name.size()) || (removableOnly && !suffix.Removable)) continue;
    if (end <= suffix.Text.size()) continue;
    const std::size_t base = end - suffix.Text.size();
    if (SameLetters(name.substr(base, suffix.Text.size()), suffix.Text)) return base;
  }
  return std::string_view::npos;
}

}  // namespace

bool IsSideFileName(std::string_view name) { return BaseLength(name) != std::string_view::npos; }

std::vector<std::string> FindMaskedFiles(const std::string& mask) {
  std::vector<std::string> names = FindFiles(mask);
  std::erase_if(names, [](const std::string& name) { return IsSideFileName(name); });
  return names;
}

void RemoveLeftoverSideFiles(const std::string& mask) {
  const std::string dir = ExtractFileDir(mask);
  const std::string pattern = ExtractFileName(mask);
  if (pattern.empty()) return;
  for (const std::string& name : FindFiles(dir + "*")) {
    const std::size_t base = BaseLength(name, true);
    if (base == std::string_view::npos || !MatchesFileMask(name.substr(0, base), pattern)) continue;
    // DeleteFile leaves a read-only file and one that a running Quarvel holds.
    if (IsRegularFile(dir + name)) DeleteFile(dir + name);
  }
}

}  // namespace qvl::platform
