// The XML reader on libxml2. The document is copied into plain elements and
// libxml2's tree is freed at once. Entities are never expanded: only text and
// CDATA nodes make up an element's text, no DTD is loaded and nothing is
// fetched from a network.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/xml.h"

namespace qvl::platform {
namespace {

class TPlainElement : public TXmlElement {
 public:
  const TXmlElement* FirstChild(const std::string& name) const override {
    for (const auto& child : children_)
      if (child->name_ == name) return child.get();
    return nullptr;
  }
  std::vector<const TXmlElement*> Children(const std::string& name) const override {
    std::vector<const TXmlElement*> found;
    for (const auto& child : children_)
      if (child->name_ == name) found.push_back(child.get());
    return found;
  }
  std::string Attribute(const std::string& name, const std::string& def) const override {
    const auto it = attributes_.find(name);
    return it == attributes_.end() ? def : it->second;
  }
  std::string Text() const override { return text_; }

  // Copies node and its element children (libxml2 bounds the depth).
  static std::unique_ptr<TPlainElement> From(const xmlNode* node) {
    auto element = std::make_unique<TPlainElement>();
    element->name_ = reinterpret_cast<const char*>(node->name);
    for (const xmlAttr* attribute = node->properties; attribute != nullptr;
         attribute = attribute->next)
      element->attributes_.emplace(reinterpret_cast<const char*>(attribute->name),
                                   TextOf(attribute->children));
    element->text_ = TextOf(node->children);
    for (const xmlNode* child = node->children; child != nullptr; child = child->next)
      if (child->type == XML_ELEMENT_NODE) element->children_.push_back(From(child));
    return element;
  }

 private:
  static std::string TextOf(const xmlNode* first) {
    std::string text;
    for (const xmlNode* node = first; node != nullptr; node = node->next) {
      if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) &&
          node->content != nullptr)
        text += reinterpret_cast<const char*>(node->content);
    }
    return text;
  }

  std::string name_;
  std::map<std::string, std::string> attributes_;
  std::string text_;
  std::vector<std::unique_ptr<TPlainElement>> children_;
};

class TPlainDocument : public TXmlDocument {
 public:
  explicit TPlainDocument(std::unique_ptr<TPlainElement> root) : root_(std::move(root)) {}
  const TXmlElement* Root() const override { return root_.get(); }

 private:
  std::unique_ptr<TPlainElement> root_;
};

// The first error the parser reports; later ones often only follow from it.
struct TFirstError {
  bool Seen = false;
  int Line = 0;
  std::string Message;
};

void KeepFirstError(void* userData, xmlErrorPtr error) {
  const auto* context = static_cast<xmlParserCtxtPtr>(userData);
  auto* first = static_cast<TFirstError*>(context->_private);
  if (first == nullptr || first->Seen || error == nullptr || error->level < XML_ERR_ERROR) return;
  first->Seen = true;
  first->Line = error->line;
  first->Message = error->message != nullptr ? error->message : "";
}

EQuarvelError ParseError(const std::string& sourceName, int line, const std::string& what) {
  // One line: line breaks inside the parser's message become blanks.
  std::string reason;
  for (const char c : what) reason += (c == '\n' || c == '\r') ? ' ' : c;
  while (!reason.empty() && reason.back() == ' ') reason.pop_back();
  std::string message = "Error reading " + sourceName;
  if (line > 0) message += " at line " + std::to_string(line);
  return EQuarvelError(message + ": " + reason, "EXmlError");
}

}  // namespace

std::string TXmlElement::ChildText(const std::string& name, const std::string& def) const {
  const TXmlElement* child = FirstChild(name);
  return child != nullptr ? child->Text() : def;
}

std::unique_ptr<TXmlDocument> ParseXml(const std::string& bytes, const std::string& sourceName) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX))
    throw ParseError(sourceName, 0, "the document is too large");
  xmlInitParser();
  std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> context(xmlNewParserCtxt(),
                                                                       xmlFreeParserCtxt);
  if (!context) throw ParseError(sourceName, 0, "out of memory");
  TFirstError first;
  context->_private = &first;
  context->sax->serror = KeepFirstError;
  // No XML_PARSE_NOENT (entities stay unexpanded), no DTD loading, no network.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> document(
      xmlCtxtReadMemory(context.get(), bytes.data(), static_cast<int>(bytes.size()),
                        sourceName.c_str(), nullptr, options),
      xmlFreeDoc);
  if (!document || first.Seen) {
    if (first.Seen) throw ParseError(sourceName, first.Line, first.Message);
    throw ParseError(sourceName, 0, "the document could not be parsed");
  }
  const xmlNode* root = xmlDocGetRootElement(document.get());
  if (root == nullptr) throw ParseError(sourceName, 0, "the document has no root element");
  return std::make_unique<TPlainDocument>(TPlainElement::From(root));
}

}  // namespace qvl::platform
