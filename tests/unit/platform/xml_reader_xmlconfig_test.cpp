// The XML reader: encodings, the element operations, no entity expansion, errors.
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/xml.h"
#include "support/cli_runner.h"

namespace qvl::platform {
namespace {

// TitleOf uses a fixed source name, so each case varies only the document's bytes.
std::string TitleOf(const std::string& document) {
  return ParseXml(document, "test.xml")->Root()->ChildText("title");
}

// Latin-1 text as UTF-16LE with its byte order mark.
std::string Utf16(const std::string& latin1) {
  // Each byte gets a zero high byte, which is the UTF-16LE form only because every Latin-1 code
  // point is below 256.
  std::string out = "\xff\xfe";
  for (const char c : latin1) {
    out += c;
    out += '\0';
  }
  return out;
}

// Whatever the input encoding, text comes back as UTF-8. The UTF-16 case carries no declaration
// and relies on its byte order mark alone.
TEST(XmlReader, HonoursTheDeclaredEncoding) {
  const std::pair<std::string, std::string> cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><g><title>Fu\xc3\x9f"
       "ball \xe2\x82\xac</title></g>",
       "Fu\xc3\x9f"
       "ball \xe2\x82\xac"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><g><title>Fu\xdf"
       "ball \xe9</title></g>",
       "Fu\xc3\x9f"
       "ball \xc3\xa9"},
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><g><title>\x80 \x93x\x94</title></g>",
       "\xe2\x82\xac \xe2\x80\x9cx\xe2\x80\x9d"},
      {Utf16("<g><title>\xe9</title></g>"), "\xc3\xa9"},
  };
  for (const auto& [document, title] : cases) EXPECT_EQ(TitleOf(document), title);
}

// The item inside nested is not counted among root's items. CDATA joins the surrounding text as
// written, a missing child gives the fallback while an empty one gives "", and element names match
// case-sensitively.
TEST(XmlReader, ElementOperations) {
  const auto document = ParseXml(
      "<root a=\"1\"><item>one</item><other/><item>t<![CDATA[w<o>]]></item>"
      "<nested><item>deep</item></nested><empty></empty>  </root>",
      "test.xml");
  const TXmlElement& root = *document->Root();
  EXPECT_EQ(root.Attribute("a"), "1");
  EXPECT_EQ(root.Attribute("b", "def"), "def");
  const auto items = root.Children("item");
  ASSERT_EQ(items.size(), 2u);  // children only, in document order
  EXPECT_EQ(items[0]->Text(), "one");
  EXPECT_EQ(items[1]->Text(), "tw<o>");
  EXPECT_EQ(root.FirstChild("item"), items[0]);
  EXPECT_EQ(root.FirstChild("missing"), nullptr);
  EXPECT_EQ(root.ChildText("missing", "fallback"), "fallback");
  EXPECT_EQ(root.ChildText("empty", "fallback"), "");
  EXPECT_EQ(root.ChildText("ITEM", "x"), "x");  // names with case
  EXPECT_EQ(root.FirstChild("nested")->ChildText("item"), "deep");
}

// The internal, file and network entities all come out empty; none is expanded, read or fetched.
// The predefined &amp; and the character reference &#233; still resolve.
TEST(XmlReader, EntitiesAreNotExpandedAndNothingIsFetched) {
  test::TScratchDir dir;
  test::WriteFile(dir / "secret.txt", "SECRET");
  const std::string document =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE r [\n"
      "  <!ENTITY inner \"INNER\">\n"
      "  <!ENTITY file SYSTEM \"file://" +
      dir.Path() +
      "secret.txt\">\n"
      "  <!ENTITY net SYSTEM \"http://127.0.0.1:9/x\">\n"
      "]>\n"
      "<r a=\"&inner;\"><t>[&inner;][&file;][&net;][&amp;&#233;]</t></r>\n";
  const auto parsed = ParseXml(document, "test.xml");
  EXPECT_EQ(parsed->Root()->ChildText("t"), "[][][][&\xc3\xa9]");
  EXPECT_EQ(parsed->Root()->Attribute("a").find("INNER"), std::string::npos);
}

// Eleven levels of ten references each would expand a11 to 10^11 copies of "lol", about 3×10^11
// bytes. Either a result under 1000 bytes or an EQuarvelError passes; a hang would not.
TEST(XmlReader, BillionLaughsEndsQuickly) {
  std::string document = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY a0 \"lol\">\n";
  for (int i = 1; i < 12; ++i) {
    document += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) document += "&a" + std::to_string(i - 1) + ";";
    document += "\">\n";
  }
  document += "]>\n<r><t>&a11;</t></r>\n";
  try {
    const auto parsed = ParseXml(document, "test.xml");
    EXPECT_LT(parsed->Root()->ChildText("t").size(), 1000u);
  } catch (const EQuarvelError&) {
    // Refusing the document is as good.
  }
}

TEST(XmlReader, ErrorsNameTheSourceTheLineAndTheReason) {
  const std::pair<std::string, std::string> cases[] = {
      {"<a>\n<b>\n</a>", "Error reading my.xml at line 3: "},
      {"", "Error reading my.xml"},
      {"<a>text", "Error reading my.xml at line 1: "},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xff</a>", "Error reading my.xml at line 1: "},
  };
  for (const auto& [document, prefix] : cases) {
    try {
      ParseXml(document, "my.xml");
      FAIL() << document;
    } catch (const EQuarvelError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
      EXPECT_GT(message.size(), prefix.size()) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace qvl::platform
