// The registry as a text file in the Windows .reg export format:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\EA SPORTS\FIFA 07]
//   "Install Dir"="/home/me/games/FIFA 07"
//
// Key paths and value names are compared without regard to case, as Windows
// does. Later lines win; "[-KEY]" deletes a key with its subkeys and "name"=-
// a value. String values are "..." (with \\ and \" escapes) or hex(1)/hex(2);
// every other type is not a string. Writes edit the file in place (other lines
// are kept as they are) and replace it atomically. A value the file does not
// hold is read from the Wine prefix's registry (wine_registry.cpp), which is
// never written.
#include "platform/registry.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/files_replacing.h"
#include "platform/stream.h"
#include "registry_text.h"
#include "regular_file.h"
#include "wine.h"

namespace qvl::platform {
namespace {

constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";
// A registry file far larger than this is not one.
constexpr std::int64_t kMaxFileSize = std::int64_t{1} << 30;

EQuarvelError RegistryError(const std::string& message) {
  return EQuarvelError(message, "ERegistryException");
}

std::string_view Strip(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

std::string RegistryFileName() {
  const char* explicitName = std::getenv("QUARVEL_REGISTRY");
  if (explicitName != nullptr && explicitName[0] != '\0') return explicitName;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/quarvel/registry.reg";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0')
    return std::string(home) + "/.config/quarvel/registry.reg";
  return std::string();
}

// The key as compared: root in full form, path without outer backslashes, lower case.
std::string KeyId(std::string_view root, std::string_view path) {
  const std::string fullRoot = FullRootName(root);
  while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  return AsciiLower(path.empty() ? fullRoot : fullRoot + "\\" + std::string(path));
}

std::string KeyIdOfHeader(std::string_view key) {
  const auto slash = key.find('\\');
  if (slash == std::string_view::npos) return KeyId(key, {});
  return KeyId(key.substr(0, slash), key.substr(slash + 1));
}

// ---- Text encodings of the file. ----

enum class TEncoding { kUtf8, kUtf8Bom, kUtf16Le };

// UTF-8 to UTF-16LE; a byte that starts no valid sequence stands for itself.
std::string Utf8ToUtf16Le(std::string_view text) {
  std::string out;
  const auto unit = [&out](std::uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t length = b < 0x80         ? 1
                         : (b >> 5) == 6  ? 2
                         : (b >> 4) == 14 ? 3
                         : (b >> 3) == 30 ? 4
                                          : 0;
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k)
      valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (!valid) {
      unit(b);
      ++i;
      continue;
    }
    std::uint32_t code = length == 1 ? b : b & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (code >= 0x10000) {
      code -= 0x10000;
      unit(0xD800 + (code >> 10));
      unit(0xDC00 + (code & 0x3FF));
    } else {
      unit(code);
    }
    i += length;
  }
  return out;
}

// ---- The parsed file. ----

struct TValue {
  bool IsString = false;
  std::string Data;
};

struct TEntry {
  enum TKind { kKey, kDeleteKey, kValue } Kind;
  std::string Key;              // key id (kKey, kDeleteKey)
  std::string Name;             // lower-case value name (kValue)
  std::optional<TValue> Value;  // none: the value is deleted
  std::size_t FirstLine = 0;
  std::size_t LastLine = 0;
};

struct TRegFile {
  TEncoding Encoding = TEncoding::kUtf8;
  std::string_view LineBreak = "\r\n";
  bool Regedit4 = false;
  std::vector<std::string> Lines;
  std::vector<TEntry> Entries;
};

// Reads a quoted text with \\ and \" escapes starting at text[i] == '"'; i ends
// after the closing quote. A backslash before any other character stays.
std::optional<std::string> ReadQuoted(std::string_view text, std::size_t& i) {
  std::string result;
  for (++i; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      ++i;
      return result;
    }
    if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) ++i;
    result += text[i];
  }
  return std::nullopt;
}

TValue ParseValueData(std::string_view data, bool regedit4) {
  if (!data.empty() && data.front() == '"') {
    std::size_t i = 0;
    auto text = ReadQuoted(data, i);
    if (text && Strip(data.substr(i)).empty()) return TValue{true, *text};
    return TValue{};
  }
  const std::string lower = AsciiLower(data.substr(0, data.find(':') + 1));
  if (lower == "hex(1):" || lower == "hex(2):") {
    const auto bytes = DecodeHex(data.substr(lower.size()));
    if (!bytes) return TValue{};
    if (regedit4) return TValue{true, bytes->substr(0, bytes->find('\0'))};
    return TValue{true, RegStringToUtf8(*bytes)};
  }
  return TValue{};  // dword:, hex:, other types and anything unreadable
}

TRegFile Parse(const std::string& raw) {
  TRegFile file;
  std::string text;
  if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF &&
      static_cast<unsigned char>(raw[1]) == 0xFE) {
    file.Encoding = TEncoding::kUtf16Le;
    // The text ends at the first NUL unit.
    text = Utf16ToUtf8(std::string_view(raw).substr(2), false, true);
  } else if (raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    file.Encoding = TEncoding::kUtf8Bom;
    text = raw.substr(3);
  } else {
    text = raw;
  }
  if (text.find("\r\n") == std::string::npos && text.find('\n') != std::string::npos)
    file.LineBreak = "\n";
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string line =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    file.Lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }

  for (std::size_t i = 0; i < file.Lines.size(); ++i) {
    const std::string_view line = Strip(file.Lines[i]);
    if (line == kHeader4) file.Regedit4 = true;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      std::string_view key = line.substr(1, line.size() - 2);
      const bool remove = !key.empty() && key.front() == '-';
      if (remove) key.remove_prefix(1);
      file.Entries.push_back(
          TEntry{remove ? TEntry::kDeleteKey : TEntry::kKey, KeyIdOfHeader(key), {}, {}, i, i});
      continue;
    }
    if (line.empty() || (line.front() != '"' && line.front() != '@')) continue;
    std::size_t at = 0;
    std::string name;
    if (line.front() == '@') {
      at = 1;
    } else {
      auto quoted = ReadQuoted(line, at);
      if (!quoted) continue;
      name = *quoted;
    }
    std::string_view rest = Strip(line.substr(at));
    if (rest.empty() || rest.front() != '=') continue;
    std::string data(Strip(rest.substr(1)));
    const std::size_t first = i;
    // Hexadecimal data may continue over lines ending with a backslash.
    if (AsciiLower(data).rfind("hex", 0) == 0) {
      while (!data.empty() && data.back() == '\\' && i + 1 < file.Lines.size()) {
        data.pop_back();
        data += Strip(file.Lines[++i]);
      }
    }
    TEntry entry{TEntry::kValue, {}, AsciiLower(name), {}, first, i};
    if (data != "-") entry.Value = ParseValueData(data, file.Regedit4);
    file.Entries.push_back(std::move(entry));
  }
  return file;
}

bool IsUnder(const std::string& key, const std::string& ancestor) {
  return key == ancestor ||
         (key.size() > ancestor.size() && key.compare(0, ancestor.size(), ancestor) == 0 &&
          key[ancestor.size()] == '\\');
}

// The value as the file defines it at its end; none when absent.
std::optional<TValue> Lookup(const TRegFile& file, const std::string& key,
                             const std::string& name) {
  std::optional<TValue> value;
  bool inKey = false;
  for (const TEntry& entry : file.Entries) {
    switch (entry.Kind) {
      case TEntry::kKey:
        inKey = entry.Key == key;
        break;
      case TEntry::kDeleteKey:
        inKey = false;
        if (IsUnder(key, entry.Key)) value.reset();
        break;
      case TEntry::kValue:
        if (inKey && entry.Name == name) value = entry.Value;
        break;
    }
  }
  return value;
}

// The registry file's text; none when there is no such file. A file that is
// there but is no regular file (a pipe, a device) or cannot be read raises:
// reads take it as empty, writes fail, and nothing waits on it.
std::optional<std::string> ReadWholeFile(const std::string& fileName) {
  if (!FileExists(fileName)) return std::nullopt;
  std::optional<std::string> text = ReadRegularFile(fileName, kMaxFileSize);
  if (!text) throw RegistryError("Cannot read " + fileName);
  return text;
}

std::string Escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// The file's text with name set to value under the key.
std::string WithValue(TRegFile file, const std::string& keyText, const std::string& key,
                      const std::string& name, const std::string& value) {
  std::string valueLine;
  if (name.empty()) {
    valueLine = "@";
  } else {
    valueLine = "\"";
    valueLine += Escape(name);
    valueLine += "\"";
  }
  valueLine += "=\"";
  valueLine += Escape(value);
  valueLine += "\"";
  // The last header that concerns the key decides: a [KEY] section is edited in
  // place; otherwise a new section is appended.
  std::optional<std::size_t> section;
  for (std::size_t e = 0; e < file.Entries.size(); ++e) {
    const TEntry& entry = file.Entries[e];
    if (entry.Kind == TEntry::kKey && entry.Key == key) section = e;
    if (entry.Kind == TEntry::kDeleteKey && IsUnder(key, entry.Key)) section.reset();
  }
  bool placed = false;
  if (section) {
    std::optional<std::size_t> same;
    std::size_t lastLine = file.Entries[*section].LastLine;
    for (std::size_t e = *section + 1;
         e < file.Entries.size() && file.Entries[e].Kind == TEntry::kValue; ++e) {
      lastLine = file.Entries[e].LastLine;
      if (file.Entries[e].Name == AsciiLower(name)) same = e;
    }
    auto& lines = file.Lines;
    if (same) {
      const TEntry& entry = file.Entries[*same];
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(entry.FirstLine),
                  lines.begin() + static_cast<std::ptrdiff_t>(entry.LastLine + 1));
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(entry.FirstLine), valueLine);
    } else {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastLine + 1), valueLine);
    }
    placed = true;
  }
  if (!placed) {
    if (file.Lines.empty()) file.Lines.emplace_back(kHeader5);
    if (!file.Lines.back().empty()) file.Lines.emplace_back();
    file.Lines.push_back("[" + keyText + "]");
    file.Lines.push_back(valueLine);
  }
  std::string text;
  for (const std::string& line : file.Lines) {
    text += line;
    text += file.LineBreak;
  }
  return text;
}

std::string Encode(const std::string& text, TEncoding encoding) {
  std::string bytes;
  switch (encoding) {
    case TEncoding::kUtf16Le:
      bytes = "\xFF\xFE";
      bytes += Utf8ToUtf16Le(text);
      break;
    case TEncoding::kUtf8Bom:
      bytes = "\xEF\xBB\xBF";
      bytes += text;
      break;
    case TEncoding::kUtf8:
      bytes = text;
      break;
  }
  return bytes;
}

}  // namespace

std::string RegistryReadString(const std::string& root, const std::string& path,
                               const std::string& name) {
  std::optional<TValue> value;
  const std::string fileName = RegistryFileName();
  if (!fileName.empty()) {
    std::optional<std::string> raw;
    try {
      raw = ReadWholeFile(fileName);
    } catch (const EQuarvelError&) {
      // an unreadable registry reads as empty, as an absent key does
    }
    if (raw) value = Lookup(Parse(*raw), KeyId(root, path), AsciiLower(name));
  }
  // A value the file lacks may be in the Wine prefix the games are installed in.
  if (!value) {
    if (auto wine = wine::ReadRegistryValue(root, path, name))
      value = TValue{wine->IsString, std::move(wine->Data)};
  }
  if (!value) return std::string();
  if (!value->IsString) throw RegistryError("Invalid data type for '" + name + "'");
  return value->Data;
}

void RegistryWriteString(const std::string& root, const std::string& path, const std::string& name,
                         const std::string& value) {
  const std::string failed = "Failed to set data for '" + name + "'";
  std::string fileName = RegistryFileName();
  // A registry file that is a link is written where the link leads.
  std::error_code ec;
  if (!fileName.empty() && std::filesystem::is_symlink(fileName, ec)) {
    const auto resolved = std::filesystem::canonical(fileName, ec);
    if (ec) throw RegistryError(failed);
    fileName = resolved.string();
  }
  // A string value ends at its first NUL, as on Windows; a line break cannot be
  // written as a .reg string.
  const std::string data = value.substr(0, value.find('\0'));
  if (fileName.empty() || data.find_first_of("\r\n") != std::string::npos)
    throw RegistryError(failed);
  std::string keyPath(path);
  while (!keyPath.empty() && keyPath.front() == '\\') keyPath.erase(0, 1);
  while (!keyPath.empty() && keyPath.back() == '\\') keyPath.pop_back();
  const std::string keyText = keyPath.empty() ? root : root + "\\" + keyPath;
  const std::string key = KeyId(root, keyPath);

  try {
    if (FileExists(fileName) && IsReadOnly(fileName)) throw RegistryError(failed);
    const std::optional<std::string> raw = ReadWholeFile(fileName);
    const TRegFile file = Parse(raw.value_or(std::string()));
    const std::string text = WithValue(file, keyText, key, name, data);
    const auto check = Lookup(Parse(text), key, AsciiLower(name));
    if (!check || !check->IsString || check->Data != data) throw RegistryError(failed);
    const std::string bytes = Encode(text, file.Encoding);

    const std::string directory = ExtractFileDir(ExpandFileName(fileName));
    if (!directory.empty()) ForceDirectories(directory);
    // The new file keeps the permissions of the one it replaces.
    ReplaceFileContent(ExpandFileName(fileName),
                       [&](TFileStream& out) { out.Write(bytes.data(), bytes.size()); });
  } catch (const std::exception&) {
    throw RegistryError(failed);
  }
}

}  // namespace qvl::platform
