// Text helpers shared by the readers of registry files (Quarvel's own .reg file
// and a Wine prefix's system.reg and user.reg), the Wine prefix's drive paths
// and scripts saved as UTF-16.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvl::platform {

// UTF-8 encoding of one code point.
inline void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// UTF-16 code units to UTF-8, one unit at a time: a surrogate pair becomes one
// character, a lone surrogate is written as it is. Bytes may come in between
// (escaped text); they end a pending surrogate.
class TUtf16Decoder {
 public:
  explicit TUtf16Decoder(std::string& out) : out_(out) {}
  TUtf16Decoder(const TUtf16Decoder&) = delete;
  TUtf16Decoder& operator=(const TUtf16Decoder&) = delete;

  void Unit(std::uint32_t unit) {
    if (high_ != 0 && unit >= 0xDC00 && unit < 0xE000) {
      AppendUtf8(out_, 0x10000 + ((high_ - 0xD800) << 10) + (unit - 0xDC00));
      high_ = 0;
      return;
    }
    Flush();
    if (unit >= 0xD800 && unit < 0xDC00)
      high_ = unit;
    else
      AppendUtf8(out_, unit);
  }
  void Byte(char c) {
    Flush();
    out_ += c;
  }
  // Writes a pending high surrogate; call before reading the output.
  void Flush() {
    if (high_ != 0) AppendUtf8(out_, high_);
    high_ = 0;
  }

 private:
  std::string& out_;
  std::uint32_t high_ = 0;
};

// UTF-16 code units (little- or big-endian) to UTF-8; a surrogate pair becomes
// one character. With stopAtNul the text ends at the first NUL unit. An odd
// last byte is dropped.
inline std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian, bool stopAtNul) {
  std::string out;
  TUtf16Decoder decoder(out);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(bytes[bigEndian ? i + 1 : i]);
    const auto hi = static_cast<unsigned char>(bytes[bigEndian ? i : i + 1]);
    const std::uint32_t unit = lo | (static_cast<std::uint32_t>(hi) << 8);
    if (unit == 0 && stopAtNul) break;
    decoder.Unit(unit);
  }
  decoder.Flush();
  return out;
}

// The text of REG_SZ or REG_EXPAND_SZ data (UTF-16LE) up to its first NUL.
inline std::string RegStringToUtf8(std::string_view bytes) {
  return Utf16ToUtf8(bytes, false, true);
}

// ASCII letters in lower (upper) case, every other byte as it is: how Windows
// compares key and value names, and drive letters.
inline char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
inline std::string AsciiLower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = AsciiLower(c);
  return result;
}
inline bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// A root key's full name in upper case: "HKLM" and "hkey_local_machine" are
// "HKEY_LOCAL_MACHINE", "HKCU" is "HKEY_CURRENT_USER"; any other name in upper case.
inline std::string FullRootName(std::string_view root) {
  std::string upper(root);
  for (char& c : upper) c = AsciiUpper(c);
  if (upper == "HKLM") return "HKEY_LOCAL_MACHINE";
  if (upper == "HKCU") return "HKEY_CURRENT_USER";
  return upper;
}

// The value of a hexadecimal digit, or -1.
inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of a hex: value ("00,0a, ff"); nothing when a digit pair is broken.
inline std::optional<std::string> DecodeHex(std::string_view hex) {
  std::string bytes;
  std::size_t i = 0;
  while (i < hex.size()) {
    while (i < hex.size() && (hex[i] == ',' || hex[i] == ' ' || hex[i] == '\t')) ++i;
    if (i >= hex.size()) break;
    if (i + 1 >= hex.size() || HexDigit(hex[i]) < 0 || HexDigit(hex[i + 1]) < 0)
      return std::nullopt;
    bytes += static_cast<char>(HexDigit(hex[i]) * 16 + HexDigit(hex[i + 1]));
    i += 2;
  }
  return bytes;
}

}  // namespace qvl::platform
