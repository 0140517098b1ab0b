// Compressing and decompressing whole files and streams with the codec
// (formats/refpack.h), and coding files ahead on worker threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvl {

namespace platform {
class TStream;
class TMemoryStream;
template <typename R>
class TOrderedWork;
}  // namespace platform

// Raises the platform's open error when the file cannot be opened.
bool IsCompressedFile(const std::string& fileName);
// Looks at the next two bytes; the position is unchanged.
bool IsCompressedStream(platform::TStream& stream);

// A file's coded form made before it was needed (see TCodingAhead).
struct TCodedAhead {
  bool Ready = false;  // false: nothing was made ahead
  std::vector<std::uint8_t> Input;
  std::vector<std::uint8_t> Output;
  bool Complete = false;  // decoding: whether Output filled the declared size
};

// Whole-file rewrites. A missing file, or one already in the wanted form, is left
// alone (no error, result true). The new content goes to a temporary file beside
// the target, which replaces it only when complete, so a failing write leaves
// the file as it was; open, read and write failures raise the platform's errors.
//
// CompressFile returns false, leaving the file unchanged, when it holds more than
// kMaxCompressInput bytes (the format cannot describe it; the caller warns).
// DecompressFile returns false, leaving the file unchanged, when its content
// begins 10 FB but does not decode to its declared size (damaged, or not
// compressed data at all).
//
// ahead, when given, is the result of CompressAhead or DecompressAhead for this
// file, used under the rule of TCodingAhead.
bool CompressFile(const std::string& fileName);
bool DecompressFile(const std::string& fileName);
bool CompressFile(const std::string& fileName, TCodedAhead* ahead);
bool DecompressFile(const std::string& fileName, TCodedAhead* ahead);
// Read the file and code it in memory, without writing anything; never raise
// (nothing is made when the file cannot be read or would be left unchanged).
TCodedAhead CompressAhead(const std::string& fileName) noexcept;
TCodedAhead DecompressAhead(const std::string& fileName) noexcept;

// In-place stream rewrites; neither tests the content first.
// CompressStream: nothing happens for a null stream; the position ends at the end
// of the data. Raises (stream unchanged) when the content is too large.
void CompressStream(platform::TStream* stream);
// DecompressStream: the position ends at 0.
void DecompressStream(platform::TStream& stream);

// Decodes compressed data that starts at source's position and whose compressed
// length is unknown (an entry in an open archive). When the next two bytes are
// not 10 FB, returns false with source and target untouched. Otherwise writes the
// declared size of decoded bytes at target's position, sets target's position to
// 0, puts source back where it was and returns true.
bool DecompressStreamTo(platform::TStream& source, platform::TMemoryStream& target);

enum class TCoding { kCompress, kDecompress };

// Coding ahead. With more than one worker thread (platform::WorkerThreads),
// workers read and code the files of a list, a few at a time and in memory only,
// while the calling thread works through the same list in order and does
// everything that others can see (reading the file it writes, messages, progress,
// writes) itself, exactly as it would alone. A coded form made ahead is used only
// when it was made from exactly the bytes the caller holds at that point;
// otherwise the caller codes those bytes itself. So the bytes written, the
// messages and their order are the same whatever the number of threads: only the
// time changes. Every other place that codes ahead refers to this rule.
class TCodingAhead {
 public:
  // files[k] names the file job k codes, or holds nothing when there is no file
  // to read ahead for it. No thread is started for fewer than two jobs or with
  // one thread.
  TCodingAhead(TCoding coding, std::vector<std::optional<std::string>> files);
  ~TCodingAhead();
  TCodingAhead(const TCodingAhead&) = delete;
  TCodingAhead& operator=(const TCodingAhead&) = delete;

  // Job k's coded form when a worker made it (Ready false when the file would be
  // left unchanged or could not be read), nothing when no worker got to it. Jobs
  // are asked for in increasing order; jobs passed over are dropped.
  std::optional<TCodedAhead> Take(std::size_t k);

  // The compressed form of data, which is job k's input: the one made ahead when
  // it was made from these bytes, otherwise Compress(data).
  std::vector<std::uint8_t> Compress(std::size_t k, const std::vector<std::uint8_t>& data);

 private:
  TCoding coding_;
  std::vector<std::optional<std::string>> files_;
  std::unique_ptr<platform::TOrderedWork<TCodedAhead>> work_;
};

}  // namespace qvl
