// The XML reader on the system's XmlLite. The document is copied into plain
// elements as the reader walks it. Document type definitions are refused, so no
// entity is ever expanded and nothing is fetched. Single-byte encodings that the
// document declares are decoded here (XmlLite knows few of them without MLang,
// and Wine's none), and XmlLite reads the result as UTF-16.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/win32/windows_api.h"
#include "platform/xml.h"
#include "platform/xml_tree.h"

namespace qvl::platform {
namespace {

// The element nesting limit handed to XmlLite; deeper documents fail with SC_E_MAXELEMENTDEPTH,
// which ReasonOf reports as nested too deeply.
constexpr LONG_PTR kMaxDepth = 256;

using win32::TComPtr;

using TCreateXmlReader = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);

// XmlLite ships with Windows; mingw-w64 has no import library for it.
TCreateXmlReader CreateXmlReaderFunction() {
  // A function-local static is initialised once, so the library is loaded at most once and never
  // freed; if loading fails, the null result is kept and every later call returns null as well.
  static const TCreateXmlReader create = [] {
    // By its full path in the system directory, never from the search path.
    wchar_t system[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
    // A return of MAX_PATH or more means the buffer was too small, so the path is not trusted and
    // no library is loaded.
    if (length == 0 || length >= MAX_PATH) return TCreateXmlReader{};
    const HMODULE module =
        ::LoadLibraryW((std::wstring(system, length) + L"\\xmllite.dll").c_str());
    if (module == nullptr) return TCreateXmlReader{};
    // GetProcAddress returns a generic function pointer; the cast through void(*)() converts it to
    // the factory's signature.
    return reinterpret_cast<TCreateXmlReader>(
        reinterpret_cast<void (*)()>(::GetProcAddress(module, "CreateXmlReader")));
  }();
  return create;
}

// Turns an XmlLite result code into the reason shown in XmlParseError, using a table lookup and
// falling back to the code in hex.
std::string ReasonOf(HRESULT result) {
  struct TReason {
    unsigned long Code;
    const char* Text;
  };
  static const TReason kReasons[] = {
      {MX_E_INPUTEND, "unexpected end of the document"},
      {MX_E_ENCODING, "unsupported encoding"},
      {MX_E_ENCODINGSWITCH, "the encoding cannot be switched"},
      {MX_E_ENCODINGSIGNATURE, "unrecognised encoding signature"},
      {WC_E_WHITESPACE, "white space expected"},
      {WC_E_SEMICOLON, "';' expected"},
      {WC_E_GREATERTHAN, "'>' expected"},
      {WC_E_QUOTE, "quote expected"},
      {WC_E_EQUAL, "'=' expected"},
      {WC_E_LESSTHAN, "'<' is not allowed in an attribute value"},
      {WC_E_HEXDIGIT, "hexadecimal digit expected"},
      {WC_E_DIGIT, "decimal digit expected"},
      {WC_E_XMLCHARACTER, "invalid character"},
      {WC_E_NAMECHARACTER, "invalid character in a name"},
      {WC_E_SYNTAX, "syntax error"},
      {WC_E_CDSECT, "malformed CDATA section"},
      {WC_E_COMMENT, "malformed comment"},
      {WC_E_NAME, "name expected"},
      {WC_E_ROOTELEMENT, "the document must have exactly one root element"},
      {WC_E_ELEMENTMATCH, "Opening and ending tag mismatch"},
      {WC_E_UNIQUEATTRIBUTE, "attribute given twice"},
      {WC_E_XMLDECL, "malformed XML declaration"},
      {WC_E_ENCNAME, "malformed encoding name"},
      {WC_E_UNDECLAREDENTITY, "undeclared entity"},
      {WC_E_PI, "malformed processing instruction"},
      {WC_E_CDSECTEND, "']]>' is not allowed in text"},
      {WC_E_MOREDATA, "data after the root element"},
      {WC_E_DTDPROHIBITED, "document type definitions are not accepted"},
      {NC_E_UNDECLAREDPREFIX, "undeclared namespace prefix"},
      {SC_E_MAXELEMENTDEPTH, "elements nested too deeply"},
  };
  for (const TReason& reason : kReasons)
    if (reason.Code == static_cast<unsigned long>(result)) return reason.Text;
  // 64 bytes hold the fixed prefix plus eight zero-padded hex digits with room to spare.
  char text[64];
  std::snprintf(text, sizeof text, "XmlLite error 0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// Returns the current node's value converted to the ANSI code page, or an empty string when the
// reader gives no value.
std::string ValueOf(IXmlReader& reader) {
  const wchar_t* value = nullptr;
  UINT length = 0;
  if (FAILED(reader.GetValue(&value, &length)) || value == nullptr) return std::string();
  return win32::Narrow(std::wstring(value, length));
}

// Only the local name is kept, so a prefixed name like x:item is stored as item.
std::string LocalNameOf(IXmlReader& reader) {
  const wchar_t* name = nullptr;
  UINT length = 0;
  if (FAILED(reader.GetLocalName(&name, &length)) || name == nullptr) return std::string();
  return win32::Narrow(std::wstring(name, length));
}

// Matches the attribute named exactly xmlns or starting with xmlns:, so both default and prefixed
// namespace declarations are left out of Attributes.
bool IsNamespaceDeclaration(IXmlReader& reader) {
  const wchar_t* name = nullptr;
  UINT length = 0;
  if (FAILED(reader.GetQualifiedName(&name, &length)) || name == nullptr) return false;
  const std::wstring qualified(name, length);
  return qualified == L"xmlns" || qualified.rfind(L"xmlns:", 0) == 0;
}

// Code pages of the single-byte encodings a declaration may name.
UINT CodePageOf(std::string name) {
  // Names are compared after upper-casing, so windows-1252 and Windows-1252 match the same entry.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct TEncoding {
    const char* Name;
    UINT CodePage;
  };
  static const TEncoding kEncodings[] = {
      {"ISO-8859-1", 28591},  {"ISO_8859-1", 28591},  {"LATIN1", 28591},
      {"ISO-8859-2", 28592},  {"ISO-8859-3", 28593},  {"ISO-8859-4", 28594},
      {"ISO-8859-5", 28595},  {"ISO-8859-7", 28597},  {"ISO-8859-9", 28599},
      {"ISO-8859-13", 28603}, {"ISO-8859-15", 28605}, {"US-ASCII", 20127},
      {"ASCII", 20127},       {"WINDOWS-1250", 1250}, {"WINDOWS-1251", 1251},
      {"WINDOWS-1252", 1252}, {"WINDOWS-1253", 1253}, {"WINDOWS-1254", 1254},
      {"WINDOWS-1257", 1257}, {"CP1252", 1252},
  };
  for (const TEncoding& encoding : kEncodings)
    if (name == encoding.Name) return encoding.CodePage;
  // Zero means no single-byte decoding; Prepared then leaves the bytes for XmlLite as they are.
  return 0;
}

// Where the first byte sequence that is not UTF-8 starts, or npos.
std::size_t FirstInvalidUtf8(const std::string& bytes) {
  // Walks one sequence at a time and returns the offset of its first byte at the first fault.
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 1;
    std::uint32_t code = c;
    // The lead byte sets the sequence length and the payload bits. Bytes 0x80 to 0xC1 are rejected
    // at once: they are continuation bytes or leads that could only encode overlong two-byte
    // forms.
    if (c >= 0xF0 && c <= 0xF4)
      length = 4, code = c & 0x07;
    else if (c >= 0xE0)
      length = 3, code = c & 0x0F;
    else if (c >= 0xC2 && c <= 0xDF)
      length = 2, code = c & 0x1F;
    else if (c >= 0x80)
      return i;
    // A sequence cut off by the end of the text is reported at its lead byte.
    if (i + length > bytes.size()) return i;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      // Each following byte must have the 10xxxxxx form; its six low bits are appended to the
      // code.
      if ((next & 0xC0) != 0x80) return i;
      code = (code << 6) | (next & 0x3F);
    }
    // Rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800, so the sequence is
    // refused.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    // Surrogates are refused as well: ED A0 80 decodes to 0xD800.
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return i;
    i += length;
  }
  return std::string::npos;
}

// The document as XmlLite is given it: a document without a byte order mark whose
// declaration names a single-byte encoding becomes UTF-16 with the declaration
// saying so; one in UTF-8 (declared or by default) must be valid UTF-8. Line
// numbers stay as they were.
std::string Prepared(const std::string& bytes, const std::string& sourceName) {
  // A UTF-16 byte order mark, in either byte order, leaves the document unchanged for XmlLite.
  if (bytes.rfind("\xFF\xFE", 0) == 0 || bytes.rfind("\xFE\xFF", 0) == 0) return bytes;
  std::string encoding = "UTF-8";
  // A declaration is recognised only at the very start of the text, and end is the offset of its
  // closing ?>.
  const std::size_t end = bytes.rfind("<?xml", 0) == 0 ? bytes.find("?>") : std::string::npos;
  const std::size_t key = bytes.find("encoding");
  std::size_t open = std::string::npos, close = std::string::npos;
  // The first occurrence of encoding counts only if it lies inside the declaration; a missing one
  // is npos, which is never below end.
  if (end != std::string::npos && key < end) {
    open = bytes.find_first_of("\"'", key);
    // The closing quote must be the same character as the opening one and must also lie inside the
    // declaration.
    if (open < end) close = bytes.find(bytes[open], open + 1);
    if (close < end) encoding = bytes.substr(open + 1, close - open - 1);
  }
  // A single-byte code page is used only when a quoted name was found inside the declaration and
  // appears in the table.
  const UINT codePage = close < end ? CodePageOf(encoding) : 0;
  if (codePage == 0) {
    // The bytes are checked as UTF-8 when they start with the UTF-8 byte order mark or the
    // declared name is not in the table, including the default "UTF-8".
    const bool utf8 = bytes.rfind("\xEF\xBB\xBF", 0) == 0 || CodePageOf(encoding) == 0;
    const std::size_t invalid = utf8 ? FirstInvalidUtf8(bytes) : std::string::npos;
    // The check raises an error only for the exact names UTF-8 and utf-8; any other name is left
    // for XmlLite to judge.
    if (invalid != std::string::npos && (encoding == "UTF-8" || encoding == "utf-8")) {
      const auto line = 1 + std::count(bytes.begin(), bytes.begin() + invalid, '\n');
      throw XmlParseError(sourceName, static_cast<int>(line), "the text is not valid UTF-8");
    }
    return bytes;
  }
  // For example, encoding="windows-1252" becomes encoding="UTF-16" before decoding. Decoding keeps
  // every character, line breaks included, so line numbers stay the same.
  const std::string text = bytes.substr(0, open + 1) + "UTF-16" + bytes.substr(close);
  const int n =
      ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // If the code page cannot decode the text, the original bytes go to XmlLite unchanged.
  if (n <= 0) return bytes;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  // A little-endian byte order mark comes first; each 16-bit unit is then written low byte first
  // to match it.
  std::string result = "\xFF\xFE";
  for (const wchar_t c : wide) {
    result += static_cast<char>(c & 0xFF);
    result += static_cast<char>((c >> 8) & 0xFF);
  }
  return result;
}

}  // namespace

std::unique_ptr<TXmlDocument> ParseXml(const std::string& bytes, const std::string& sourceName) {
  // Document sizes are passed to the API as int, so anything larger than INT_MAX is refused before
  // any work starts.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX))
    throw XmlParseError(sourceName, 0, "the document is too large");
  const TCreateXmlReader create = CreateXmlReaderFunction();
  if (create == nullptr) throw XmlParseError(sourceName, 0, "XmlLite is not available");
  TComPtr<IXmlReader> reader;
  if (FAILED(create(__uuidof(IXmlReader), reinterpret_cast<void**>(reader.Out()), nullptr)))
    throw XmlParseError(sourceName, 0, "XmlLite is not available");
  // Preparation can itself throw for invalid UTF-8, before the reader sees any input.
  const std::string document = Prepared(bytes, sourceName);
  TComPtr<IStream> input;
  input.Reset(::SHCreateMemStream(reinterpret_cast<const BYTE*>(document.data()),
                                  static_cast<UINT>(document.size())));
  if (input.Get() == nullptr) throw XmlParseError(sourceName, 0, "out of memory");
  // These properties are set before SetInput; a DOCTYPE then fails with WC_E_DTDPROHIBITED instead
  // of being processed.
  reader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit);
  reader->SetProperty(XmlReaderProperty_MaxElementDepth, kMaxDepth);
  // Builds the error at the reader's current line; if the reader gives no line, it stays 0 and the
  // message carries none.
  const auto fail = [&](HRESULT result) {
    UINT line = 0;
    reader->GetLineNumber(&line);
    return XmlParseError(sourceName, static_cast<int>(line), ReasonOf(result));
  };
  HRESULT result = reader->SetInput(input.Get());
  if (FAILED(result)) throw fail(result);

  std::unique_ptr<TXmlTreeElement> root;
  std::vector<TXmlTreeElement*> open;  // the elements not yet ended, innermost last
  XmlNodeType type = XmlNodeType_None;
  // Read gives S_OK for each node; any other result ends the loop, and a failure code is raised
  // after it.
  while ((result = reader->Read(&type)) == S_OK) {
    switch (type) {
      case XmlNodeType_Element: {
        auto element = std::make_unique<TXmlTreeElement>();
        element->Name = LocalNameOf(*reader.Get());
        // Attributes go into a map with emplace, so when two share a local name (a:id and b:id)
        // the first one wins.
        for (HRESULT more = reader->MoveToFirstAttribute(); more == S_OK;
             more = reader->MoveToNextAttribute()) {
          if (!IsNamespaceDeclaration(*reader.Get()))
            element->Attributes.emplace(LocalNameOf(*reader.Get()), ValueOf(*reader.Get()));
        }
        // Returns the reader from the last attribute to the element, so that IsEmptyElement below
        // refers to the element itself.
        reader->MoveToElement();
        // The raw pointer stays valid after the unique_ptr moves into its parent, because only
        // ownership moves, not the object.
        TXmlTreeElement* raw = element.get();
        // A new element becomes a child of the innermost open element, or the root if none exists
        // yet; a second top-level element is refused.
        if (!open.empty()) {
          open.back()->Elements.push_back(std::move(element));
        } else if (!root) {
          root = std::move(element);
        } else {
          throw fail(static_cast<HRESULT>(WC_E_ROOTELEMENT));
        }
        // An empty element such as <a/> produces no EndElement node, so it is never pushed onto
        // the open list.
        if (!reader->IsEmptyElement()) open.push_back(raw);
        break;
      }
      case XmlNodeType_EndElement:
        if (!open.empty()) open.pop_back();
        break;
      case XmlNodeType_Text:
      case XmlNodeType_CDATA:
      case XmlNodeType_Whitespace: {
        const std::string text = ValueOf(*reader.Get());
        // Some readers report a document that ends inside text as endless empty text.
        if (text.empty() && type != XmlNodeType_CDATA)
          throw fail(static_cast<HRESULT>(MX_E_INPUTEND));
        // Text outside every element is dropped, and text split by a child is joined:
        // <a>x<b/>y</a> gives a the Content "xy".
        if (!open.empty()) open.back()->Content += text;
        break;
      }
      // Comments, processing instructions and the declaration add nothing to the tree.
      default:
        break;
    }
  }
  if (FAILED(result)) throw fail(result);
  // Running out of input while elements are still open counts as an unexpected end of the
  // document.
  if (!open.empty()) throw fail(static_cast<HRESULT>(MX_E_INPUTEND));
  if (!root) throw XmlParseError(sourceName, 0, "the document has no root element");
  return std::make_unique<TXmlTreeDocument>(std::move(root));
}

}  // namespace qvl::platform
