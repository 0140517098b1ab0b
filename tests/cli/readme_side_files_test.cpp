// README's list of the files a stopped run may leave names exactly the side
// files the program makes: every name of platform/side_files.h, and no other.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/side_files.h"

namespace qvl::test {
namespace {

// The README item that lists them, up to the next item.
std::string SideFileItem() {
  std::ifstream file(std::string(QUARVEL_SOURCE_DIR) + "/README.md", std::ios::binary);
  std::stringstream readme;
  readme << file.rdbuf();
  const std::string text = readme.str();
  const std::size_t start = text.find("- Temporary files may remain");
  if (start == std::string::npos) return {};
  return text.substr(start, text.find("\n- ", start + 1) - start);
}

// The names in backquotes that stand for side files ("`~tmp`", "`~fsc…`",
// "`….quarvel-tmp`"), with the ellipses dropped; "`-compress`" and the like are
// options, not names.
std::set<std::string> NamesIn(const std::string& item) {
  const std::string ellipsis = "\u2026";
  std::set<std::string> names;
  for (std::size_t at = item.find('`'); at != std::string::npos; at = item.find('`', at + 1)) {
    const std::size_t end = item.find('`', at + 1);
    if (end == std::string::npos) break;
    std::string name = item.substr(at + 1, end - at - 1);
    at = end;
    for (std::size_t e; (e = name.find(ellipsis)) != std::string::npos;)
      name.erase(e, ellipsis.size());
    if (!name.empty() && (name[0] == '~' || name[0] == '.')) names.insert(name);
  }
  return names;
}

TEST(ReadmeSideFiles, ListsEveryNameOfTheProgramAndNoOther) {
  const std::string item = SideFileItem();
  ASSERT_FALSE(item.empty()) << "README has no list of temporary files";
  const std::set<std::string> expected = {
      platform::WorkingTempName(0),
      platform::WorkingTempName(1),
      platform::kHashCopyPrefix,
      platform::kFsCompressCopyPrefix,
      platform::kBigCompressCopyPrefix,
      platform::kTempSuffix,
      platform::kNewSuffix,
      platform::kUndoSuffix,
      platform::kAheadSuffix,
      platform::kOldSuffix,
  };
  EXPECT_EQ(NamesIn(item), expected) << item;
}

}  // namespace
}  // namespace qvl::test
