/*
 * Builds exact reads, zero filling and chunked copies on the virtual Read, Write, Size and
 * SetSize, with each copied chunk reported to one process-wide observer; the memory stream keeps
 * its bytes in a vector, and its position may pass the end.
 */
#include "platform/stream.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/errors.h"

namespace qvl::platform {

void TStream::Seek(std::int64_t position) {
  // Only a negative position is refused; past the end a read gets nothing and a write grows the
  // stream.
  if (position < 0) throw ReadError("Stream seek error");
  position_ = position;
}

void TStream::ReadBuffer(void* buffer, std::size_t count) {
  if (count != 0 && Read(buffer, count) != count) throw ReadError("Stream read error");
}

void TStream::WriteZeros(std::int64_t count) {
  static const std::vector<std::uint8_t> zeros(64 * 1024, 0);
  while (count > 0) {
    // With the shared 64 KiB block, 150,000 zeros take three writes: 65,536, 65,536 and 18,928.
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(count, zeros.size()));
    Write(zeros.data(), n);
    count -= static_cast<std::int64_t>(n);
  }
}

namespace {
// Atomic so that one thread may set the observer while copies on other threads call it.
std::atomic<TCopyObserver> copyObserver{nullptr};
}  // namespace

void SetCopyObserver(TCopyObserver observer) { copyObserver.store(observer); }

void NoteCopied(std::uint64_t bytes) {
  if (const TCopyObserver observer = copyObserver.load(std::memory_order_relaxed)) observer(bytes);
}

void TStream::CopyFrom(TStream& source, std::int64_t count) {
  if (count <= 0) return;
  // A 100-byte copy allocates 100 bytes; a 3 MiB copy runs three 1 MiB rounds, each noted after
  // its write.
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::min<std::int64_t>(count, kCopyBufferSize)));
  while (count > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(count, buffer.size()));
    source.ReadBuffer(buffer.data(), n);
    Write(buffer.data(), n);
    count -= static_cast<std::int64_t>(n);
    NoteCopied(n);
  }
}

void TStream::CopyAllFrom(TStream& source) {
  source.Seek(0);
  CopyFrom(source, source.Size());
}

std::vector<std::uint8_t> TStream::ReadAll() {
  Seek(0);
  std::vector<std::uint8_t> data(static_cast<std::size_t>(Size()));
  ReadBuffer(data.data(), data.size());
  return data;
}

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
  const auto size = static_cast<std::int64_t>(data_.size());
  if (position_ >= size) return 0;
  const auto n = static_cast<std::size_t>(std::min<std::int64_t>(count, size - position_));
  if (n != 0) std::memcpy(buffer, data_.data() + position_, n);
  position_ += static_cast<std::int64_t>(n);
  return n;
}

void TMemoryStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return;
  // Writing 2 bytes at position 10 of a 4-byte stream resizes it to 12, and bytes 4 to 9 become
  // zero.
  const auto end = static_cast<std::size_t>(position_) + count;
  if (end > data_.size()) data_.resize(end);
  std::memcpy(data_.data() + position_, buffer, count);
  position_ = static_cast<std::int64_t>(end);
}

void TMemoryStream::SetSize(std::int64_t size) {
  if (size < 0) throw WriteError("Stream write error");
  data_.resize(static_cast<std::size_t>(size));
}

}  // namespace qvl::platform
