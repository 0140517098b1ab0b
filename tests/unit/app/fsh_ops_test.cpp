// The file names of exported FSH images and the contact sheet's escaping.
#include "app/fsh_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvl {
namespace {

TEST(FshOpsTest, EntryFileNamesAreEscapedAndNumberedInDirectoryOrder) {
  // Repeated names get ~2, ~3 in order of appearance, and the first stays bare. Separators get
  // named brackets, while control bytes and other reserved characters get hex codes, as do a
  // trailing dot or space.
  const std::vector<std::string> names = {"kit0", "kit0", "a/b:", std::string("ab\x01\x00", 4),
                                          "abc.", "abc ", "kit0", "x\\<*"};
  const std::vector<std::string> files = {
      "kit0",     "kit0~2",   "a[slash]b[colon]", "ab[x01][x00]",
      "abc[x2E]", "abc[x20]", "kit0~3",           "x[backslash][x3C][x2A]"};
  EXPECT_EQ(FshEntryFileNames(names), files);
}

TEST(FshOpsTest, ContactSheetEscapesTextAndLinks) {
  const std::string html = ContactSheetHtml(
      {{"a&b.fsh", {{"a&b.fsh/x #1.png", "x #1", "DXT1", 64, 32}}}, {"empty.fsh", {}}});
  // Text is HTML-escaped and the image link percent-encoded (&, space and # become %26, %20 and
  // %23). An FSH without images gets a notice.
  for (const char* part : {"<h2>a&amp;b.fsh</h2>", "src=\"a%26b.fsh/x%20%231.png\"", "alt=\"x #1\"",
                           "DXT1, 64 &times; 32", "No image exported."})
    EXPECT_NE(html.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace qvl
