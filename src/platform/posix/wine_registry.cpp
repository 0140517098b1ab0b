// Wine's own registry files, as wineserver saves them:
//
//   WINE REGISTRY Version 2
//   ;; All keys relative to \\Machine
//
//   #arch=win64
//
//   [Software\\Wow6432Node\\EA Sports\\FIFA 07] 1700000000
//   #time=1da1b2c3d4e5f60
//   "Install Dir"="C:\\Program Files\\EA Sports\\FIFA 07\\"
//   "Path"=str(2):"%ProgramFiles%\\x"
//   "Version"=dword:00000001
//   "Blob"=hex:01,02,03
//
// (long hex data goes on over lines that end in a backslash).
// Key names, value names and strings escape "\", quotes and control characters
// with a backslash; other characters are UTF-8 or "\x" and up to four hex digits
// of a UTF-16 unit (octal digits after a plain backslash, as "\0"). These files
// are only ever read here.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "registry_text.h"
#include "regular_file.h"
#include "wine.h"

namespace qvl::platform::wine {
namespace {

constexpr std::string_view kHeader = "WINE REGISTRY Version 2";
// A prefix's registry is a few tens of megabytes; anything far larger is not one.
constexpr std::int64_t kMaxFileSize = std::int64_t{1} << 30;

// Reads an escaped text from text[i] up to the terminator, which is consumed.
// None when the line ends first.
std::optional<std::string> ReadEscaped(std::string_view text, std::size_t& i, char terminator) {
  std::string result;
  TUtf16Decoder units(result);
  while (i < text.size()) {
    const char c = text[i];
    if (c == terminator) {
      ++i;
      units.Flush();
      return result;
    }
    if (c != '\\') {
      units.Byte(c);
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return std::nullopt;
    const char e = text[i + 1];
    i += 2;
    switch (e) {
      case 'a':
        units.Unit('\a');
        break;
      case 'b':
        units.Unit('\b');
        break;
      case 'e':
        units.Unit(0x1B);
        break;
      case 'f':
        units.Unit('\f');
        break;
      case 'n':
        units.Unit('\n');
        break;
      case 'r':
        units.Unit('\r');
        break;
      case 't':
        units.Unit('\t');
        break;
      case 'v':
        units.Unit('\v');
        break;
      case 'x': {
        std::uint32_t unit = 0;
        int digits = 0;
        for (; digits < 4 && i < text.size() && HexDigit(text[i]) >= 0; ++digits, ++i)
          unit = unit * 16 + static_cast<std::uint32_t>(HexDigit(text[i]));
        if (digits == 0) {
          units.Byte('x');  // a lone "\x" stands for the letter, as Wine reads it
        } else {
          units.Unit(unit);
        }
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          std::uint32_t unit = static_cast<std::uint32_t>(e - '0');
          for (int digits = 1; digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7';
               ++digits, ++i)
            unit = unit * 8 + static_cast<std::uint32_t>(text[i] - '0');
          units.Unit(unit);
        } else {
          units.Byte(e);  // "\\", "\"", "\]" and any other character stand for themselves
        }
    }
  }
  return std::nullopt;
}

constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegExpandSz = 2;

bool IsStringType(std::uint32_t type) { return type == kRegSz || type == kRegExpandSz; }

// "(N):" after "str" or "hex"; N in hexadecimal. Advances i past the colon.
std::optional<std::uint32_t> ReadType(std::string_view data, std::size_t& i) {
  if (i >= data.size() || data[i] != '(') return std::nullopt;
  std::uint64_t type = 0;
  std::size_t digits = 0;
  for (++i; i < data.size() && HexDigit(data[i]) >= 0; ++i, ++digits) {
    type = type * 16 + static_cast<std::uint64_t>(HexDigit(data[i]));
    if (type > 0xFFFFFFFFu) return std::nullopt;
  }
  if (digits == 0 || i + 1 >= data.size() || data[i] != ')' || data[i + 1] != ':')
    return std::nullopt;
  i += 2;
  return static_cast<std::uint32_t>(type);
}

bool OnlyBlanks(std::string_view text) {
  for (const char c : text)
    if (c != ' ' && c != '\t' && c != '\r') return false;
  return true;
}

// The data after "=": none when malformed.
std::optional<TRegValue> ParseData(std::string_view data) {
  std::size_t i = 0;
  std::uint32_t type = kRegSz;
  if (data.substr(0, 3) == "str") {
    i = 3;
    const auto t = ReadType(data, i);
    if (!t) return std::nullopt;
    type = *t;
  }
  if (i < data.size() && data[i] == '"') {
    ++i;
    auto text = ReadEscaped(data, i, '"');
    if (!text || !OnlyBlanks(data.substr(i))) return std::nullopt;
    // A string read as Windows reads it ends at its first NUL.
    text->resize(text->find('\0') == std::string::npos ? text->size() : text->find('\0'));
    return TRegValue{IsStringType(type), *text};
  }
  if (i != 0) return std::nullopt;
  if (data.substr(0, 6) == "dword:") {
    const std::string_view digits = data.substr(6, 8);
    if (digits.size() != 8 || !OnlyBlanks(data.substr(14))) return std::nullopt;
    for (const char c : digits)
      if (HexDigit(c) < 0) return std::nullopt;
    return TRegValue{};
  }
  if (data.substr(0, 3) == "hex") {
    i = 3;
    type = 3;  // REG_BINARY
    if (i < data.size() && data[i] == '(') {
      const auto t = ReadType(data, i);
      if (!t) return std::nullopt;
      type = *t;
    } else if (i < data.size() && data[i] == ':') {
      ++i;
    } else {
      return std::nullopt;
    }
    const auto bytes = DecodeHex(data.substr(i));
    if (!bytes) return std::nullopt;
    if (!IsStringType(type)) return TRegValue{};
    return TRegValue{true, RegStringToUtf8(*bytes)};
  }
  return std::nullopt;
}

std::string_view StripRight(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// Lines of the text, one at a time.
class TLines {
 public:
  explicit TLines(std::string_view text) : text_(text) {}
  bool Next(std::string_view& line) {
    if (at_ >= text_.size()) return false;
    std::size_t end = text_.find('\n', at_);
    if (end == std::string_view::npos) end = text_.size();
    line = StripRight(text_.substr(at_, end - at_));
    at_ = end + 1;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

std::string KeyOf(std::string_view path) {
  while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  return AsciiLower(path);
}

}  // namespace

std::optional<TRegValue> FindRegistryValue(std::string_view text, std::string_view keyPath,
                                           std::string_view name, bool wow64View) {
  TLines lines(text);
  std::string_view line;
  if (!lines.Next(line) || line != kHeader) return std::nullopt;

  const std::string key = KeyOf(keyPath);
  // Windows shows a 32-bit program HKLM\Software\X from Software\Wow6432Node\X.
  std::string wowKey;
  if (wow64View && (key == "software" || key.rfind("software\\", 0) == 0))
    wowKey = "software\\wow6432node" + key.substr(8);
  const std::string wanted = AsciiLower(name);
  bool win64 = false;
  std::optional<TRegValue> plain, wow;
  std::optional<TRegValue>* current = nullptr;  // the section being read, when wanted

  while (lines.Next(line)) {
    if (line.empty()) continue;
    if (line.front() == '#') {
      if (line == "#arch=win64") win64 = true;
      continue;
    }
    if (line.front() == '[') {
      current = nullptr;
      std::size_t i = 1;
      const auto section = ReadEscaped(line, i, ']');
      if (!section) continue;
      const std::string id = KeyOf(*section);
      if (id == key) current = &plain;
      if (!wowKey.empty() && id == wowKey) current = &wow;
      continue;
    }
    // Values: "name"=data or @=data; binary data may go on over lines that end in "\".
    std::string joined;
    std::string_view valueLine = line;
    if (line.back() == '\\' && (line.front() == '"' || line.front() == '@')) {
      joined.assign(line.substr(0, line.size() - 1));
      std::string_view more;
      bool open = true;
      while (open && lines.Next(more)) {
        std::size_t start = 0;
        while (start < more.size() && (more[start] == ' ' || more[start] == '\t')) ++start;
        more.remove_prefix(start);
        open = !more.empty() && more.back() == '\\';
        joined.append(more.substr(0, open ? more.size() - 1 : more.size()));
      }
      if (open) continue;  // the file ends inside the value
      valueLine = joined;
    }
    if (current == nullptr) continue;
    std::size_t i = 0;
    std::string valueName;
    if (valueLine.front() == '@') {
      i = 1;
    } else if (valueLine.front() == '"') {
      i = 1;
      auto quoted = ReadEscaped(valueLine, i, '"');
      if (!quoted) continue;
      valueName = std::move(*quoted);
    } else {
      continue;  // ";;" comments and anything unknown
    }
    if (i >= valueLine.size() || valueLine[i] != '=') continue;
    if (AsciiLower(valueName) != wanted) continue;
    if (auto value = ParseData(valueLine.substr(i + 1))) *current = std::move(value);
  }
  if (win64 && wow) return wow;
  return plain;
}

std::optional<TRegValue> ReadRegistryValue(const std::string& root, const std::string& keyPath,
                                           const std::string& name) {
  const std::string fullRoot = FullRootName(root);
  const bool machine = fullRoot == "HKEY_LOCAL_MACHINE";
  const bool user = fullRoot == "HKEY_CURRENT_USER";
  if (!machine && !user) return std::nullopt;
  const std::string prefix = PrefixDir();
  if (prefix.empty()) return std::nullopt;
  const std::string file = prefix + (machine ? "/system.reg" : "/user.reg");

  // Read with plain calls: nothing here may lock or change the prefix's files,
  // and a pipe, device or directory in a file's place reads as no file.
  const std::optional<std::string> text = ReadRegularFile(file, kMaxFileSize);
  if (!text) return std::nullopt;
  return FindRegistryValue(*text, keyPath, name, machine);
}

}  // namespace qvl::platform::wine
