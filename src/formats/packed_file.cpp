/*
 * Rewrites whole files and streams between their plain form and the 10 FB compressed form, and
 * codes files ahead on worker threads. A file rewrite first peeks at the two-byte signature, then
 * reads the whole file under an exclusive open, checks the bytes it actually read and writes the
 * new content through a temporary file. A form coded ahead is used only when its input equals
 * those bytes. TCodingAhead runs a TOrderedWork whose jobs call CompressAhead or DecompressAhead
 * for each named file and hands the results back through Take; the jobs read files_ and coding_
 * through this.
 */
#include "formats/packed_file.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "formats/byte_order.h"
#include "formats/refpack.h"
#include "formats/temp_file.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/files_replacing.h"
#include "platform/ordered_work.h"
#include "platform/stream.h"
#include "platform/system.h"

namespace qvl {
namespace {

std::vector<std::uint8_t> ReadStream(platform::TStream& stream) {
  stream.Seek(0);
  std::vector<std::uint8_t> data(static_cast<std::size_t>(stream.Size()));
  stream.ReadBuffer(data.data(), data.size());
  return data;
}

void ReplaceContent(platform::TStream& stream, const std::vector<std::uint8_t>& data) {
  stream.Seek(0);
  stream.Write(data.data(), data.size());
  // Truncating after the write drops old content that is longer than the new; 300 bytes compressed
  // to 120 would otherwise keep 180 stale bytes at the end.
  stream.Truncate();
}

// Puts data in the place of the file's content through a complete temporary file
// beside it.
void RewriteFile(const std::string& fileName, const std::vector<std::uint8_t>& data) {
  platform::ReplaceFileContent(
      fileName, [&](platform::TFileStream& out) { out.Write(data.data(), data.size()); },
      JournalledReplacing(platform::TTempPlace::kBesideTarget));
}

// Reads a whole file that is about to be rewritten. Opening it for writing makes
// a read-only or locked file fail here, before anything is written.
std::vector<std::uint8_t> ReadFileForRewrite(const std::string& fileName) {
  platform::TFileStream file(fileName, platform::TOpenMode::kReadWrite,
                             platform::TShareMode::kExclusive);
  return ReadStream(file);
}

}  // namespace

bool IsCompressedFile(const std::string& fileName) {
  platform::TFileStream file(fileName, platform::TOpenMode::kRead);
  std::uint8_t head[2];
  // Read returns how many bytes it got, so a file of 0 or 1 bytes counts as not compressed.
  return IsCompressedBuffer(head, file.Read(head, 2));
}

bool IsCompressedStream(platform::TStream& stream) {
  const std::int64_t start = stream.Position();
  std::uint8_t head[2];
  const std::size_t got = stream.Read(head, 2);
  // The position is put back so the caller reads the content from where it stood.
  stream.Seek(start);
  return IsCompressedBuffer(head, got);
}

bool CompressFile(const std::string& fileName) { return CompressFile(fileName, nullptr); }

bool DecompressFile(const std::string& fileName) { return DecompressFile(fileName, nullptr); }

bool CompressFile(const std::string& fileName, TCodedAhead* ahead) {
  // The cheap look by name skips reading a file that needs no change; the same test is repeated on
  // the bytes read below.
  if (!platform::FileExists(fileName) || IsCompressedFile(fileName)) return true;
  // Checking the size before the read means a file too large to compress is never loaded into
  // memory.
  if (platform::FileSize(fileName) > static_cast<std::int64_t>(kMaxCompressInput)) return false;
  const std::vector<std::uint8_t> data = ReadFileForRewrite(fileName);
  // The file may have changed since the look above.
  if (IsCompressedBuffer(data.data(), data.size())) return true;
  if (data.size() > kMaxCompressInput) return false;
  // A result coded ahead counts only when its input is byte for byte what was just read; any
  // change since the worker read the file makes this thread compress again.
  if (ahead != nullptr && ahead->Ready && ahead->Input == data) {
    RewriteFile(fileName, ahead->Output);
  } else {
    RewriteFile(fileName, Compress(data));
  }
  return true;
}

bool DecompressFile(const std::string& fileName, TCodedAhead* ahead) {
  if (!platform::FileExists(fileName) || !IsCompressedFile(fileName)) return true;
  const std::vector<std::uint8_t> data = ReadFileForRewrite(fileName);
  if (!IsCompressedBuffer(data.data(), data.size())) return true;
  // Data that carry the signature but not the 3-byte size cannot be decoded, so the file stays as
  // it is.
  if (data.size() < kCompressedHeaderSize) return false;
  bool complete = false;
  std::vector<std::uint8_t> decoded;
  if (ahead != nullptr && ahead->Ready && ahead->Input == data) {
    // The output is moved out, which leaves ahead emptied for this file.
    decoded = std::move(ahead->Output);
    complete = ahead->Complete;
  } else {
    decoded = Decompress(data.data(), data.size(), &complete);
  }
  // An incomplete decode means the content does not fill its declared size, so nothing is written.
  if (!complete) return false;
  RewriteFile(fileName, decoded);
  return true;
}

TCodedAhead CompressAhead(const std::string& fileName) noexcept {
  TCodedAhead ahead;
  try {
    platform::TFileStream file(fileName, platform::TOpenMode::kRead);
    if (file.Size() > static_cast<std::int64_t>(kMaxCompressInput)) return ahead;
    ahead.Input = file.ReadAll();
    // Input that is already compressed would be left unchanged by CompressFile, so nothing is
    // made. The second size test covers a file that grew after Size was read.
    if (IsCompressedBuffer(ahead.Input.data(), ahead.Input.size()) ||
        ahead.Input.size() > kMaxCompressInput)
      return {};
    ahead.Output = Compress(ahead.Input);
    ahead.Ready = true;
  } catch (...) {
    return {};  // the caller meets the failure itself
  }
  return ahead;
}

TCodedAhead DecompressAhead(const std::string& fileName) noexcept {
  TCodedAhead ahead;
  try {
    platform::TFileStream file(fileName, platform::TOpenMode::kRead);
    if (!IsCompressedStream(file)) return ahead;
    ahead.Input = file.ReadAll();
    if (ahead.Input.size() < kCompressedHeaderSize) return {};
    // Complete is kept with the output so that DecompressFile can refuse a damaged file without
    // decoding it again.
    ahead.Output = Decompress(ahead.Input.data(), ahead.Input.size(), &ahead.Complete);
    ahead.Ready = true;
  } catch (...) {
    return {};
  }
  return ahead;
}

void CompressStream(platform::TStream* stream) {
  if (stream == nullptr) return;
  // The size is checked before reading, so a stream that is too large raises with its content and
  // position untouched.
  CheckCompressible(static_cast<std::size_t>(stream->Size()));
  const std::vector<std::uint8_t> data = ReadStream(*stream);
  ReplaceContent(*stream, Compress(data));
}

void DecompressStream(platform::TStream& stream) {
  const std::vector<std::uint8_t> data = ReadStream(stream);
  // No complete flag is passed, so an incomplete decode is not reported here.
  const std::vector<std::uint8_t> decoded = Decompress(data.data(), data.size());
  ReplaceContent(stream, decoded);
  stream.Seek(0);
}

bool DecompressStreamTo(platform::TStream& source, platform::TMemoryStream& target) {
  const std::int64_t start = source.Position();
  std::uint8_t header[kCompressedHeaderSize];
  const std::size_t got = source.Read(header, kCompressedHeaderSize);
  // The position is restored before any decision, so a false result leaves source as it was.
  source.Seek(start);
  if (!IsCompressedBuffer(header, got)) return false;
  // Two to four bytes that begin 10 FB carry no size, so they raise.
  if (got < kCompressedHeaderSize) throw EQuarvelError("Compressed data is too short");
  // Bytes 2 to 4 hold the decoded size, big-endian; 00 01 00 means 256 bytes.
  const std::size_t size = LoadBE24(header + 2);
  const auto remaining =
      static_cast<std::uint64_t>(std::max<std::int64_t>(source.Size() - start, 0));
  // The compressed length is unknown, so at most the longest stream this size can need is read,
  // and never more than remains after start. With 40 bytes remaining and a bound of 400, 40 bytes
  // are read.
  std::vector<std::uint8_t> data(
      static_cast<std::size_t>(std::min<std::uint64_t>(MaxCompressedLength(size), remaining)));
  data.resize(source.Read(data.data(), data.size()));
  source.Seek(start);
  DeclaredSize(data.data(), data.size());  // raises, target untouched, when too short
  // Decoded straight into the target's memory; what is not decoded is zero bytes.
  const auto at = static_cast<std::size_t>(target.Position());
  std::vector<std::uint8_t>& memory = target.Data();
  // The target grows only when it is too short for size bytes at its position; any content past
  // those bytes is kept.
  if (memory.size() < at + size) memory.resize(at + size);
  const std::size_t decoded = DecompressInto(data.data(), data.size(), memory.data() + at, size);
  // When decoding stops early, the rest is zeroed, so the target always gets exactly size bytes.
  if (decoded < size) std::memset(memory.data() + at + decoded, 0, size - decoded);
  target.Seek(0);
  return true;
}

TCodingAhead::TCodingAhead(TCoding coding, std::vector<std::optional<std::string>> files)
    : coding_(coding), files_(std::move(files)) {
  const unsigned threads = platform::WorkerThreads();
  // When no parallel work is possible, work_ stays null and Take reports nothing for every job.
  if (files_.size() < 2 || threads <= 1) return;
  work_ = std::make_unique<platform::TOrderedWork<TCodedAhead>>(
      files_.size(), threads,
      [this](std::size_t k) {
        // An absent name yields an empty result with Ready false, so the job still keeps its place
        // in the order.
        if (!files_[k]) return TCodedAhead{};
        return coding_ == TCoding::kCompress ? CompressAhead(*files_[k])
                                             : DecompressAhead(*files_[k]);
      },
      [](const TCodedAhead& made) { return made.Input.size() + made.Output.size(); });
}

// The workers stop before the names they read go.
TCodingAhead::~TCodingAhead() { work_.reset(); }

std::optional<TCodedAhead> TCodingAhead::Take(std::size_t k) {
  if (!work_) return std::nullopt;
  return work_->Take(k);
}

std::vector<std::uint8_t> TCodingAhead::Compress(std::size_t k,
                                                 const std::vector<std::uint8_t>& data) {
  std::optional<TCodedAhead> made = Take(k);
  // Take hands over job k's result once, so its output is moved rather than copied.
  if (made && made->Ready && made->Input == data) return std::move(made->Output);
  return qvl::Compress(data);
}

}  // namespace qvl
