// The parsed document as plain elements: each XML reader copies what its parser
// delivers into these and frees the parser's own structures at once.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/xml.h"

namespace qvl::platform {

class TXmlTreeElement : public TXmlElement {
 public:
  const TXmlElement* FirstChild(const std::string& name) const override;
  std::vector<const TXmlElement*> Children(const std::string& name) const override;
  std::string Attribute(const std::string& name, const std::string& def) const override;
  std::string Text() const override { return Content; }

  std::string Name;
  std::map<std::string, std::string> Attributes;
  std::string Content;  // the element's own text and CDATA, in order
  std::vector<std::unique_ptr<TXmlTreeElement>> Elements;
};

class TXmlTreeDocument : public TXmlDocument {
 public:
  explicit TXmlTreeDocument(std::unique_ptr<TXmlTreeElement> root) : root_(std::move(root)) {}
  const TXmlElement* Root() const override { return root_.get(); }

 private:
  std::unique_ptr<TXmlTreeElement> root_;
};

// "Error reading <source> at line <n>: <reason>" on one line (no line number when 0).
EQuarvelError XmlParseError(const std::string& sourceName, int line, const std::string& reason);

}  // namespace qvl::platform
