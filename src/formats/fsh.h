// FSH texture containers (magic "SHPI"): a header, a directory of named entries
// and per entry a chain of blocks. One block of each entry, the hash block
// (type 0x6F), carries a short comma-separated text whose last field is the FSH
// hash. TfifaShpi finds those texts and rewrites their last field; every other
// byte is passed through untouched.
//
// Layout (little-endian, offsets from the FSH's first byte):
//   0  "SHPI"   4  file size (unused)   8  entry count   12  directory id
//   16 entry count x { 4-byte name, 32-bit offset of the entry's first block }
// Each block starts with a word: low byte the type, upper 24 bits the distance
// to the next block's header (0 for the last block). A hash block holds a 32-bit
// length L after its header word, then L - 1 bytes of text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvl {

namespace platform {
class TStream;
class TMemoryStream;
}  // namespace platform

struct TFSHEntry {
  std::string Name;         // 4 letters
  std::int32_t Offset = 0;  // of the entry's first block, from the FSH's start
};
using FSHEntryArray = std::vector<TFSHEntry>;

class TfifaShpi {
 public:
  TfifaShpi();
  virtual ~TfifaShpi();
  TfifaShpi(const TfifaShpi&) = delete;
  TfifaShpi& operator=(const TfifaShpi&) = delete;

  // Reads header, directory and hash texts from the stream's position; compressed
  // data is decoded into memory first (hash positions then refer to that copy).
  // The stream's position is unchanged afterwards, also on failure. Raises
  // EQuarvelError "Not a FSH file" or "Seeking FSH hash failed"; the entries
  // located before a failure keep their hashes and positions.
  void LoadFromStream(platform::TStream& stream);
  // Parses an uncompressed FSH that begins at the stream's position; on return or
  // failure the stream is back at that position. Same errors as LoadFromStream.
  void ReadDirectory(platform::TStream& stream);

  // Writes hash as the last field of every located hash text (fields joined with
  // "," and spaces removed; no zero byte after the text). A text without fields
  // is left as it is. A new text never goes past the end of its hash block (the
  // next block's header, the next entry's first block or the end of the stream):
  // an entry whose new text would is left unchanged and its index is returned.
  // The result is the list of such entries, empty when every text was written.
  //
  // This form writes into the given stream, which must be the uncompressed stream
  // that was loaded; after a load that decoded compressed data nothing is written
  // and every located entry is returned. The stream ends at StartPosition.
  std::vector<std::size_t> SetHash(const std::string& hash, platform::TStream& stream);
  // This form writes into the stream that LoadFromStream read: the caller's
  // stream, or the decoded copy of compressed data, which quarvel-builtin keeps
  // (quarvel frees it after reading, and then nothing is written). The caller's
  // stream must still exist.
  std::vector<std::size_t> SetHash(const std::string& hash);

  // Header, as read.
  std::string Magic;
  std::int32_t FileSize = 0;
  std::int32_t EntryCount = 0;
  std::string DirectoryId;

  FSHEntryArray Entries;
  std::vector<std::string> Hashes;  // per entry with a hash field, in entry order
  std::int64_t StartPosition = 0;   // where LoadFromStream began
  // Per entry: position of the hash block's length field; 0 when not located.
  std::vector<std::int64_t> HashPositions;

 private:
  std::vector<std::size_t> WriteHashes(const std::string& hash, platform::TStream& stream);
  std::vector<std::size_t> LocatedEntries() const;
  void LocateHashBlock(platform::TStream& stream, std::int64_t start, std::size_t entry);

  std::vector<std::int64_t> hashLimits_;  // per entry: where its hash block ends
  platform::TStream* kept_ = nullptr;     // the stream the hash positions refer to
  std::unique_ptr<platform::TMemoryStream> decoded_;
  bool fromDecodedCopy_ = false;
};

}  // namespace qvl
