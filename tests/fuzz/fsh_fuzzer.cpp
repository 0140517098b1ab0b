// FSH images from anywhere: LoadFromStream, then SetHash, which may write only
// inside the hash blocks that the load located. Built once per edition, since
// the two walk the block chain differently.
//
// Input: a prefix length, flags, a hash length, the hash text, then the image.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "edition/edition.h"
#include "formats/byte_order.h"
#include "formats/fsh.h"
#include "formats/refpack.h"
#include "fuzz/fuzz_support.h"
#include "platform/errors.h"
#include "platform/stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A memory stream that remembers where it was written.
class TRecordingStream : public qvl::platform::TMemoryStream {
 public:
  explicit TRecordingStream(Bytes data) : TMemoryStream(std::move(data)) {}
  void Write(const void* buffer, std::size_t count) override {
    Writes.emplace_back(Position(), static_cast<std::int64_t>(count));
    TMemoryStream::Write(buffer, count);
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> Writes;
};

bool WordAt(const Bytes& data, std::int64_t pos, std::uint32_t& word) {
  if (pos < 0 || pos + 4 > static_cast<std::int64_t>(data.size())) return false;
  word = qvl::LoadLE32(data.data() + pos);
  return true;
}

// Where the hash block of the entry at first ends, found by walking its chain
// again: for quarvel the located 0x6F block, for quarvel-builtin the block of the
// fifth header word. -1 when the walk does not reach hashPosition.
std::int64_t HashBlockEnd(const Bytes& data, std::int64_t start, std::int64_t first,
                          std::int64_t hashPosition) {
  const auto size = static_cast<std::int64_t>(data.size());
  std::uint32_t word = 0;
  if constexpr (!qvl::kBuiltinGameTable) {
    if (!WordAt(data, hashPosition - 4, word) || (word & 0xFF) != 0x6F) return -1;
    const std::int64_t next = word >> 8;
    return next > 0 ? hashPosition - 4 + next : size;
  } else {
    std::int64_t pos = first, wordPos = first, next = 0;
    for (int k = 0; k < 5; ++k) {
      if (!WordAt(data, pos, word)) return -1;
      next = word >> 8;
      wordPos = pos;
      pos += next > 0 ? next : 4;
      if ((word & 0xFF) == 0x70) pos -= 4;
    }
    if (pos != hashPosition || pos < start) return -1;
    return next > 0 ? wordPos + next : size;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qvl;
  fuzz::TInput input(data, size);
  const std::size_t prefix = input.Byte() % 16;
  const std::uint8_t flags = input.Byte();
  const std::size_t hashLength = input.Byte() % 24;
  std::string hash;
  for (std::size_t i = 0; i < hashLength; ++i) hash.push_back(static_cast<char>(input.Byte()));
  Bytes image = input.Rest();
  if ((flags & 1) != 0 && image.size() <= kMaxCompressInput) image = Compress(image);

  Bytes bytes(prefix, 0x5A);
  bytes.insert(bytes.end(), image.begin(), image.end());
  bytes.insert(bytes.end(), flags >> 5, 0xA5);  // data after the image
  const Bytes original = bytes;
  TRecordingStream stream(bytes);
  stream.Seek(static_cast<std::int64_t>(prefix));

  TfifaShpi shpi;
  try {
    shpi.LoadFromStream(stream);
  } catch (const EQuarvelError& e) {
    const std::string what = e.what();
    FUZZ_CHECK(what == "Not a FSH file" || what == "Seeking FSH hash failed" ||
                   what == "Compressed data is too short",
               what);
  }
  FUZZ_CHECK(stream.Position() == static_cast<std::int64_t>(prefix), "position after load");
  FUZZ_CHECK(stream.Writes.empty() && stream.Data() == original, "load wrote");

  std::vector<std::size_t> refused;
  if ((flags & 2) != 0)
    refused = shpi.SetHash(hash, stream);
  else
    refused = shpi.SetHash(hash);
  FUZZ_CHECK(stream.Position() == static_cast<std::int64_t>(prefix), "position after SetHash");
  FUZZ_CHECK(stream.Data().size() == original.size(), "SetHash changed the size");
  for (const std::size_t i : refused) FUZZ_CHECK(i < shpi.Entries.size(), "");

  // Every write lies inside the hash block of one located entry, which ends at
  // its block's end, at the next entry's first block or at the end of the data.
  const auto start = static_cast<std::int64_t>(prefix);
  for (const auto& [at, count] : stream.Writes) {
    bool inside = false;
    for (std::size_t i = 0; i < shpi.HashPositions.size() && !inside; ++i) {
      const std::int64_t hp = shpi.HashPositions[i];
      if (hp == 0 || shpi.Entries[i].Offset < 0) continue;
      std::int64_t end = HashBlockEnd(original, start, start + shpi.Entries[i].Offset, hp);
      if (end < 0) continue;
      end = std::min<std::int64_t>(end, static_cast<std::int64_t>(original.size()));
      for (const TFSHEntry& other : shpi.Entries)
        if (other.Offset >= 0 && start + other.Offset >= hp)
          end = std::min<std::int64_t>(end, start + other.Offset);
      inside = at >= hp && at + count <= end;
    }
    FUZZ_CHECK(inside, "write at " + std::to_string(at) + " of " + std::to_string(count));
  }
  // The header and the directory are never written.
  const std::size_t header = std::min<std::size_t>(
      original.size(), prefix + 16 + 8 * static_cast<std::size_t>(std::max(shpi.EntryCount, 0)));
  FUZZ_CHECK(std::equal(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(header),
                        stream.Data().begin()),
             "header written");
  return 0;
}
