/*
 * Implements lookups on the plain element tree and builds the one-line parse error. Child lookups
 * scan Elements in document order and compare each stored local name. Attribute falls back to def
 * when the map lacks the name. ChildText combines FirstChild with Text.
 */
#include "platform/xml_tree.h"

#include "platform/errors.h"

namespace qvl::platform {

std::string TXmlElement::ChildText(const std::string& name, const std::string& def) const {
  const TXmlElement* child = FirstChild(name);
  return child != nullptr ? child->Text() : def;
}

const TXmlElement* TXmlTreeElement::FirstChild(const std::string& name) const {
  for (const auto& child : Elements)
    if (child->Name == name) return child.get();
  return nullptr;
}

std::vector<const TXmlElement*> TXmlTreeElement::Children(const std::string& name) const {
  std::vector<const TXmlElement*> found;
  for (const auto& child : Elements)
    if (child->Name == name) found.push_back(child.get());
  return found;
}

std::string TXmlTreeElement::Attribute(const std::string& name, const std::string& def) const {
  const auto it = Attributes.find(name);
  return it == Attributes.end() ? def : it->second;
}

EQuarvelError XmlParseError(const std::string& sourceName, int line, const std::string& what) {
  // One line: line breaks inside the parser's message become blanks.
  std::string reason;
  // For example, "bad\r\nname\n" becomes "bad  name", since each break turns into one blank and
  // trailing blanks are cut.
  for (const char c : what) reason += (c == '\n' || c == '\r') ? ' ' : c;
  while (!reason.empty() && reason.back() == ' ') reason.pop_back();
  std::string message = "Error reading " + sourceName;
  // A line of 0 or less leaves out the " at line" part.
  if (line > 0) message += " at line " + std::to_string(line);
  return EQuarvelError(message + ": " + reason, "EXmlError");
}

}  // namespace qvl::platform
