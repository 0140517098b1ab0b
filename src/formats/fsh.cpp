#include "formats/fsh.h"

#include <algorithm>
#include <cstring>

#include "edition/edition.h"
#include "formats/byte_order.h"
#include "formats/packed_file.h"
#include "platform/errors.h"
#include "platform/stream.h"

namespace qvl {
namespace {

constexpr char kNotFsh[] = "Not a FSH file";
constexpr char kSeekingFailed[] = "Seeking FSH hash failed";
constexpr std::uint8_t kHashBlockType = 0x6F;  // 'o'
constexpr std::uint8_t kStepBackType = 0x70;   // 'p': quarvel-builtin's walk steps back 4 bytes
constexpr int kBuiltinWalkWords = 5;

// Reads the 32-bit word at pos; false when fewer than 4 bytes are there.
bool ReadWordAt(platform::TStream& stream, std::int64_t pos, std::uint32_t& word) {
  if (pos < 0 || stream.Size() - pos < 4) return false;
  stream.Seek(pos);
  std::uint8_t bytes[4];
  if (stream.Read(bytes, 4) != 4) return false;
  word = LoadLE32(bytes);
  return true;
}

// The text of a hash block whose length field is at pos: L - 1 bytes after the
// field, fewer when the stream ends first, none when L is below 2.
std::string ReadHashText(platform::TStream& stream, std::int64_t pos) {
  std::uint32_t field = 0;
  if (!ReadWordAt(stream, pos, field)) return {};
  const auto length = static_cast<std::int32_t>(field);
  if (length < 2) return {};
  const std::int64_t count = std::min<std::int64_t>(length - 1, stream.Size() - (pos + 4));
  std::string text(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), '\0');
  text.resize(stream.Read(text.data(), text.size()));
  return text;
}

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

// Cuts at commas and line breaks, except inside a stretch quoted with ' or "
// (the quotes stay in the field); empty fields are dropped, spaces stay.
std::vector<std::string> SplitFields(const std::string& text) {
  std::vector<std::string> fields;
  std::string field;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ',' || IsLineBreak(c)) {
      if (!field.empty()) fields.push_back(field);
      field.clear();
    } else if (c == '\'' || c == '"') {
      const std::size_t close = text.find(c, i + 1);
      const std::size_t end = close == std::string::npos ? text.size() : close + 1;
      field.append(text, i, end - i);
      i = end - 1;
    } else {
      field.push_back(c);
    }
  }
  if (!field.empty()) fields.push_back(field);
  return fields;
}

// Joins with "," and removes every space.
std::string JoinFields(const std::vector<std::string>& fields) {
  std::string text;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) text.push_back(',');
    text += fields[i];
  }
  std::erase(text, ' ');
  return text;
}

}  // namespace

TfifaShpi::TfifaShpi() = default;
TfifaShpi::~TfifaShpi() = default;

void TfifaShpi::LoadFromStream(platform::TStream& stream) {
  StartPosition = stream.Position();
  kept_ = nullptr;
  decoded_.reset();
  fromDecodedCopy_ = false;
  try {
    if (IsCompressedStream(stream)) {
      auto copy = std::make_unique<platform::TMemoryStream>();
      DecompressStreamTo(stream, *copy);
      fromDecodedCopy_ = true;
      if constexpr (kBuiltinGameTable) {
        // quarvel-builtin keeps the decoded copy; SetHash writes into it.
        decoded_ = std::move(copy);
        kept_ = decoded_.get();
        ReadDirectory(*kept_);
      } else {
        ReadDirectory(*copy);
      }
    } else {
      kept_ = &stream;
      ReadDirectory(stream);
    }
  } catch (...) {
    stream.Seek(StartPosition);
    throw;
  }
  stream.Seek(StartPosition);
}

void TfifaShpi::ReadDirectory(platform::TStream& stream) {
  const std::int64_t start = stream.Position();
  Magic.clear();
  FileSize = EntryCount = 0;
  DirectoryId.clear();
  Entries.clear();
  Hashes.clear();
  HashPositions.clear();
  hashLimits_.clear();
  try {
    std::uint8_t header[16];
    if (stream.Read(header, sizeof header) != sizeof header) throw EQuarvelError(kNotFsh);
    Magic.assign(reinterpret_cast<const char*>(header), 4);
    FileSize = static_cast<std::int32_t>(LoadLE32(header + 4));
    EntryCount = static_cast<std::int32_t>(LoadLE32(header + 8));
    DirectoryId.assign(reinterpret_cast<const char*>(header + 12), 4);
    if (Magic != "SHPI") throw EQuarvelError(kNotFsh);
    // A directory larger than the data cannot be an FSH's.
    if (EntryCount < 0 || std::int64_t{EntryCount} * 8 > stream.Size() - (start + 16))
      throw EQuarvelError(kNotFsh);

    std::vector<std::uint8_t> directory(static_cast<std::size_t>(EntryCount) * 8);
    stream.ReadBuffer(directory.data(), directory.size());
    Entries.resize(static_cast<std::size_t>(EntryCount));
    for (std::size_t i = 0; i < Entries.size(); ++i) {
      Entries[i].Name.assign(reinterpret_cast<const char*>(&directory[i * 8]), 4);
      Entries[i].Offset = static_cast<std::int32_t>(LoadLE32(&directory[i * 8 + 4]));
    }
    HashPositions.assign(Entries.size(), 0);
    hashLimits_.assign(Entries.size(), 0);

    for (std::size_t i = 0; i < Entries.size(); ++i) {
      LocateHashBlock(stream, start, i);
      const std::vector<std::string> fields = SplitFields(ReadHashText(stream, HashPositions[i]));
      if (!fields.empty()) Hashes.push_back(fields.back());
    }
  } catch (...) {
    stream.Seek(start);
    throw;
  }
  stream.Seek(start);
}

// Sets the entry's hash position and the end of its hash block, or raises
// "Seeking FSH hash failed" when the walk leaves the data or finds no hash block.
void TfifaShpi::LocateHashBlock(platform::TStream& stream, std::int64_t start, std::size_t entry) {
  const std::int64_t size = stream.Size();
  if (Entries[entry].Offset < 0) throw EQuarvelError(kSeekingFailed);
  std::int64_t pos = start + Entries[entry].Offset;
  std::int64_t hashPosition = 0;
  std::int64_t limit = 0;
  if constexpr (!kBuiltinGameTable) {
    // The first block of type 0x6F along the chain.
    for (;;) {
      std::uint32_t word = 0;
      if (!ReadWordAt(stream, pos, word)) throw EQuarvelError(kSeekingFailed);
      const std::int64_t next = word >> 8;
      if (pos + next > size) throw EQuarvelError(kSeekingFailed);
      if ((word & 0xFF) == kHashBlockType) {
        hashPosition = pos + 4;
        limit = next > 0 ? pos + next : size;
        break;
      }
      // The chain ends without a hash block, or the next header would overlap this one.
      if (next < 4) throw EQuarvelError(kSeekingFailed);
      pos += next;
    }
  } else {
    // quarvel-builtin: the position after exactly five header words, whatever
    // their types; a 0x70 word steps back 4 bytes after its move.
    std::int64_t wordPos = pos;
    std::int64_t next = 0;
    for (int k = 0; k < kBuiltinWalkWords; ++k) {
      std::uint32_t word = 0;
      if (!ReadWordAt(stream, pos, word)) throw EQuarvelError(kSeekingFailed);
      next = word >> 8;
      if (pos + next > size) throw EQuarvelError(kSeekingFailed);
      wordPos = pos;
      pos += next > 0 ? next : 4;
      if ((word & 0xFF) == kStepBackType) pos -= 4;
      if (pos < start) throw EQuarvelError(kSeekingFailed);
    }
    hashPosition = pos;
    limit = next > 0 ? wordPos + next : size;
  }
  // A hash block never reaches into another entry's first block, and one that
  // lies in the header or the directory (an offset pointing there) has no room.
  if (hashPosition < start + 16 + 8 * static_cast<std::int64_t>(Entries.size()))
    limit = hashPosition;
  for (const TFSHEntry& other : Entries) {
    const std::int64_t otherStart = start + other.Offset;
    if (other.Offset >= 0 && otherStart >= hashPosition) limit = std::min(limit, otherStart);
  }
  HashPositions[entry] = hashPosition;
  hashLimits_[entry] = limit;
}

std::vector<std::size_t> TfifaShpi::SetHash(const std::string& hash, platform::TStream& stream) {
  if (!fromDecodedCopy_) return WriteHashes(hash, stream);
  // The hash positions lie in the decoded copy, not in this stream.
  stream.Seek(StartPosition);
  return LocatedEntries();
}

std::vector<std::size_t> TfifaShpi::SetHash(const std::string& hash) {
  return kept_ != nullptr ? WriteHashes(hash, *kept_) : LocatedEntries();
}

std::vector<std::size_t> TfifaShpi::LocatedEntries() const {
  std::vector<std::size_t> located;
  if (Magic != "SHPI") return located;
  for (std::size_t i = 0; i < HashPositions.size(); ++i)
    if (HashPositions[i] != 0) located.push_back(i);
  return located;
}

std::vector<std::size_t> TfifaShpi::WriteHashes(const std::string& hash,
                                                platform::TStream& stream) {
  std::vector<std::size_t> refused;
  if (Magic != "SHPI") return refused;
  const std::int64_t home = &stream == decoded_.get() ? 0 : StartPosition;
  try {
    for (std::size_t i = 0; i < HashPositions.size(); ++i) {
      const std::int64_t pos = HashPositions[i];
      if (pos == 0) continue;
      std::vector<std::string> fields = SplitFields(ReadHashText(stream, pos));
      if (fields.empty()) continue;
      fields.back() = hash;
      const std::string text = JoinFields(fields);
      const std::int64_t limit = std::min(hashLimits_[i], stream.Size());
      if (pos + 4 + static_cast<std::int64_t>(text.size()) > limit) {
        refused.push_back(i);
        continue;
      }
      std::uint8_t length[4];
      StoreLE32(length, static_cast<std::uint32_t>(text.size() + 1));
      stream.Seek(pos);
      stream.Write(length, sizeof length);
      stream.Write(text.data(), text.size());
    }
  } catch (...) {
    stream.Seek(home);
    throw;
  }
  stream.Seek(home);
  return refused;
}

}  // namespace qvl
