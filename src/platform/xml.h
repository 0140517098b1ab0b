// A small XML reader: exactly what the game configuration needs.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qvl::platform {

class TXmlElement {
 public:
  virtual ~TXmlElement() = default;
  // First child element of that name, or null.
  virtual const TXmlElement* FirstChild(const std::string& name) const = 0;
  // Child elements of that name in document order.
  virtual std::vector<const TXmlElement*> Children(const std::string& name) const = 0;
  // Text of the first child of that name, or def when there is none.
  std::string ChildText(const std::string& name, const std::string& def = "") const;
  virtual std::string Attribute(const std::string& name, const std::string& def = "") const = 0;
  virtual std::string Text() const = 0;
};

class TXmlDocument {
 public:
  virtual ~TXmlDocument() = default;
  virtual const TXmlElement* Root() const = 0;
};

// Parses a document from bytes, honouring its declared encoding; texts come back
// in the program's 8-bit encoding. Entities are not expanded and nothing is
// fetched from a network. Raises EQuarvelError naming source, line and reason.
std::unique_ptr<TXmlDocument> ParseXml(const std::string& bytes, const std::string& sourceName);

}  // namespace qvl::platform
