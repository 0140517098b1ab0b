// The XML reader on libxml2. The document is copied into plain elements and
// libxml2's tree is freed at once. Entities are never expanded: only text and
// CDATA nodes make up an element's text, no DTD is loaded and nothing is
// fetched from a network.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <memory>
#include <string>

#include "platform/errors.h"
#include "platform/xml.h"
#include "platform/xml_tree.h"

namespace qvl::platform {
namespace {

std::string TextOf(const xmlNode* first) {
  std::string text;
  for (const xmlNode* node = first; node != nullptr; node = node->next) {
    if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) &&
        node->content != nullptr)
      text += reinterpret_cast<const char*>(node->content);
  }
  return text;
}

// Copies node and its element children (libxml2 bounds the depth).
std::unique_ptr<TXmlTreeElement> Copy(const xmlNode* node) {
  auto element = std::make_unique<TXmlTreeElement>();
  element->Name = reinterpret_cast<const char*>(node->name);
  for (const xmlAttr* attribute = node->properties; attribute != nullptr;
       attribute = attribute->next)
    element->Attributes.emplace(reinterpret_cast<const char*>(attribute->name),
                                TextOf(attribute->children));
  element->Content = TextOf(node->children);
  for (const xmlNode* child = node->children; child != nullptr; child = child->next)
    if (child->type == XML_ELEMENT_NODE) element->Elements.push_back(Copy(child));
  return element;
}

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

}  // namespace

std::unique_ptr<TXmlDocument> ParseXml(const std::string& bytes, const std::string& sourceName) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX))
    throw XmlParseError(sourceName, 0, "the document is too large");
  xmlInitParser();
  std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> context(xmlNewParserCtxt(),
                                                                       xmlFreeParserCtxt);
  if (!context) throw XmlParseError(sourceName, 0, "out of memory");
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
    if (first.Seen) throw XmlParseError(sourceName, first.Line, first.Message);
    throw XmlParseError(sourceName, 0, "the document could not be parsed");
  }
  const xmlNode* root = xmlDocGetRootElement(document.get());
  if (root == nullptr) throw XmlParseError(sourceName, 0, "the document has no root element");
  return std::make_unique<TXmlTreeDocument>(Copy(root));
}

}  // namespace qvl::platform
