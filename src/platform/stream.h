// Byte streams: the abstract stream, a memory stream and a file stream.
// Positions and sizes are 64-bit; reads past the end return fewer bytes, writes
// past the end grow the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvl::platform {

// Told of every chunk that a copy between streams moves, so that a long copy can
// show its progress (diag/progress.h); null when nobody listens. Called on the
// copying thread.
using TCopyObserver = void (*)(std::uint64_t bytes);
void SetCopyObserver(TCopyObserver observer);
void NoteCopied(std::uint64_t bytes);

class TStream {
 public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Reads up to count bytes at the current position; returns how many were read.
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  // Writes count bytes at the current position or raises a write error.
  virtual void Write(const void* buffer, std::size_t count) = 0;
  virtual std::int64_t Size() const = 0;
  // Cuts or extends (with zero bytes) the stream; the position is kept.
  virtual void SetSize(std::int64_t size) = 0;
  // Makes everything written so far durable (a no-op for memory).
  virtual void Flush() {}

  std::int64_t Position() const { return position_; }
  void Seek(std::int64_t position);
  void SeekRelative(std::int64_t delta) { Seek(position_ + delta); }

  // Reads exactly count bytes or raises "Stream read error".
  void ReadBuffer(void* buffer, std::size_t count);
  void WriteZeros(std::int64_t count);
  // Copies count bytes from source's current position to this stream's position.
  // Raises a read error when the source ends first.
  virtual void CopyFrom(TStream& source, std::int64_t count);
  // Copies the whole source, from its start, to this stream's position.
  void CopyAllFrom(TStream& source);
  // Cuts the stream at the current position.
  void Truncate() { SetSize(position_); }
  std::vector<std::uint8_t> ReadAll();  // whole stream from 0; position ends at its end

 protected:
  std::int64_t position_ = 0;
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<std::uint8_t> data) : data_(std::move(data)) {}
  std::size_t Read(void* buffer, std::size_t count) override;
  void Write(const void* buffer, std::size_t count) override;
  std::int64_t Size() const override { return static_cast<std::int64_t>(data_.size()); }
  void SetSize(std::int64_t size) override;
  std::vector<std::uint8_t>& Data() { return data_; }
  const std::vector<std::uint8_t>& Data() const { return data_; }

 private:
  std::vector<std::uint8_t> data_;
};

enum class TOpenMode {
  kRead,       // existing file, read only
  kReadWrite,  // existing file, read and write
  kCreate,     // created anew (replacing any file), read and write
  kCreateNew,  // created only when no file has the name, read and write
};

enum class TShareMode {
  kDenyNone,   // others may read and write
  kDenyWrite,  // others may read (and hold it so too), not write or delete it
  kExclusive,  // others may only read it: no other run holds, writes or deletes it
};

class TFileStream : public TStream {
 public:
  TFileStream(const std::string& fileName, TOpenMode mode,
              TShareMode share = TShareMode::kDenyNone);
  ~TFileStream() override;
  std::size_t Read(void* buffer, std::size_t count) override;
  void Write(const void* buffer, std::size_t count) override;
  std::int64_t Size() const override;
  void SetSize(std::int64_t size) override;
  void Flush() override;
  // Flush, and the file's times too: a later flush of the file (by name, before a
  // rename) then finds nothing left to write.
  void FlushWhole();
  // Starts writing the given bytes, written before, to the disk and returns at
  // once, so that a later Flush waits for less; promises nothing by itself.
  void StartWriteBack(std::int64_t offset, std::int64_t length);
  // From another file: copied by the system without passing through this process
  // where it can (as cp does), else through a buffer.
  void CopyFrom(TStream& source, std::int64_t count) override;
  const std::string& FileName() const { return fileName_; }

 private:
  std::string fileName_;
  std::intptr_t handle_ = -1;  // file descriptor or HANDLE; -1 when closed
};

// Buffer size for stream-to-stream copies.
inline constexpr std::size_t kCopyBufferSize = 1 << 20;

}  // namespace qvl::platform
