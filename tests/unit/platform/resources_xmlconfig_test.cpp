// The XML edition carries its game configuration inside the program (on Windows
// the resource "XML"/"xmlconfig").
#include <gtest/gtest.h>

#include "platform/resources.h"
#include "platform/xml.h"

namespace qvl::platform {
namespace {

TEST(ProgramResource, TheBuiltInConfigurationIsThere) {
  const auto xml = ProgramResource("XML", "xmlconfig");
  ASSERT_TRUE(xml.has_value());
  EXPECT_EQ(xml->rfind("<?xml", 0), 0u);
  EXPECT_EQ(xml->find('\0'), std::string::npos);  // exactly the file, nothing after it
  const auto document = ParseXml(*xml, "the built-in configuration");
  const auto games = document->Root()->FirstChild("games")->Children("game");
  ASSERT_EQ(games.size(), 9u);
  EXPECT_EQ(games[0]->ChildText("codename"), "fifa2005");
}

TEST(ProgramResource, OthersAreAbsent) {
  EXPECT_FALSE(ProgramResource("XML", "nothing").has_value());
  EXPECT_FALSE(ProgramResource("ICON", "xmlconfig").has_value());
}

}  // namespace
}  // namespace qvl::platform
