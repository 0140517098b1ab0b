#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "system_errors.h"

namespace qvl::platform {
namespace {

std::string Reason(int error) { return std::strerror(error); }

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

constexpr std::int64_t kPageSize = 4096;

}  // namespace

TFileStream::TFileStream(const std::string& fileName, TOpenMode mode, TShareMode share)
    : fileName_(fileName) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case TOpenMode::kRead:
      flags |= O_RDONLY;
      break;
    case TOpenMode::kReadWrite:
      flags |= O_RDWR;
      break;
    case TOpenMode::kCreate:
      flags |= O_RDWR | O_CREAT;
      break;
    case TOpenMode::kCreateNew:
      flags |= O_RDWR | O_CREAT | O_EXCL;
      break;
  }
  const bool creating = mode == TOpenMode::kCreate || mode == TOpenMode::kCreateNew;
  if (mode == TOpenMode::kCreate && faults::Hit(faults::Op::kCreate))
    throw CreateError("Cannot create file \"" + fileName + "\". Injected failure");
  // A folder that cannot be written, from the armed operation on.
  const bool denied = mode != TOpenMode::kRead && faults::Hit(faults::Op::kDenied);
  handle_ = denied ? -1 : ::open(ToDiskPath(fileName).c_str(), flags, 0644);
  if (handle_ < 0) {
    const int e = denied ? EACCES : errno;
    // Only a file opened for a change is refused a change.
    const TDiskRefusal refusal = mode == TOpenMode::kRead ? TDiskRefusal::kNone : RefusalOfErrno(e);
    if (creating)
      throw Refused(CreateError("Cannot create file \"" + fileName + "\". " + Reason(e)), refusal);
    throw Refused(OpenError("Cannot open file \"" + fileName + "\". " + Reason(e)), refusal);
  }
  struct stat st {};
  if (::fstat(Fd(handle_), &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(Fd(handle_));
    handle_ = -1;
    throw OpenError("Cannot open file \"" + fileName + "\". Is a directory");
  }
  // Windows keeps a file that is open with a deny mode from being opened or
  // deleted by others; a whole-file lock gives the same guarantee here.
  if (share != TShareMode::kDenyNone) {
    const int lock = (share == TShareMode::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    if (::flock(Fd(handle_), lock) != 0) {
      ::close(Fd(handle_));
      handle_ = -1;
      throw OpenError("Cannot open file \"" + fileName +
                      "\". The process cannot access the file because it is being used by "
                      "another process");
    }
    // A new file may have been taken away as a leftover by another run between
    // the open and the lock (DeleteFile unlinks only what it has locked).
    struct stat there {};
    if (mode == TOpenMode::kCreateNew &&
        (::fstat(Fd(handle_), &st) != 0 || ::stat(ToDiskPath(fileName).c_str(), &there) != 0 ||
         st.st_ino != there.st_ino || st.st_dev != there.st_dev)) {
      ::close(Fd(handle_));
      handle_ = -1;
      throw CreateError("Cannot create file \"" + fileName + "\". It was taken by another process");
    }
  }
  // An empty file is left as it is: cutting it (to its own size 0) would make the
  // file system write it out when it is closed, as it does for a file replaced by
  // truncation, which costs a write per temporary copy.
  struct stat now {};
  const bool empty = ::fstat(Fd(handle_), &now) == 0 && now.st_size == 0;
  if (mode == TOpenMode::kCreate && !empty && ::ftruncate(Fd(handle_), 0) != 0) {
    const int e = errno;
    ::close(Fd(handle_));
    handle_ = -1;
    throw Refused(CreateError("Cannot create file \"" + fileName + "\". " + Reason(e)),
                  RefusalOfErrno(e));
  }
}

TFileStream::~TFileStream() {
  if (handle_ >= 0) ::close(Fd(handle_));
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
  std::size_t done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < count) {
    ssize_t n = ::pread(Fd(handle_), out + done, count - done, position_);
    // A pipe has no positions: it is read in order (a script given as <(...) or a FIFO).
    if (n < 0 && errno == ESPIPE) n = ::read(Fd(handle_), out + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ReadError("Read error on \"" + fileName_ + "\". " + Reason(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    position_ += n;
  }
  return done;
}

void TFileStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return;
  if (faults::Hit(faults::Op::kWrite))
    throw WriteError("Write error on \"" + fileName_ + "\". Injected failure");
  if (faults::Hit(faults::Op::kDiskFull))
    throw Refused(WriteError("Write error on \"" + fileName_ + "\". " + Reason(ENOSPC)),
                  TDiskRefusal::kNoSpace);
  std::size_t done = 0;
  const auto* in = static_cast<const char*>(buffer);
  while (done < count) {
    const ssize_t n = ::pwrite(Fd(handle_), in + done, count - done, position_);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Refused(WriteError("Write error on \"" + fileName_ + "\". " + Reason(errno)),
                    RefusalOfErrno(errno));
    }
    done += static_cast<std::size_t>(n);
    position_ += n;
  }
}

std::int64_t TFileStream::Size() const {
  struct stat st {};
  if (::fstat(Fd(handle_), &st) != 0) throw ReadError("Cannot read size of \"" + fileName_ + "\"");
  return st.st_size;
}

void TFileStream::SetSize(std::int64_t size) {
  if (size < 0 || ::ftruncate(Fd(handle_), size) != 0)
    throw Refused(WriteError("Cannot set the size of \"" + fileName_ + "\". " + Reason(errno)),
                  RefusalOfErrno(errno));
}

namespace {

void FlushBy(int (*flush)(int), int fd, const std::string& fileName) {
  if (faults::Hit(faults::Op::kSync))
    throw WriteError("Cannot flush \"" + fileName + "\". Injected failure");
  if (flush(fd) != 0)
    throw Refused(WriteError("Cannot flush \"" + fileName + "\". " + Reason(errno)),
                  RefusalOfErrno(errno));
}

}  // namespace

// The data and what is needed to read them back (the size); not the times.
void TFileStream::Flush() { FlushBy(::fdatasync, Fd(handle_), fileName_); }

void TFileStream::FlushWhole() { FlushBy(::fsync, Fd(handle_), fileName_); }

void TFileStream::StartWriteBack(std::int64_t offset, std::int64_t length) {
#if defined(__linux__)
  if (length > 0) ::sync_file_range(Fd(handle_), offset, length, SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)length;
#endif
}

void TFileStream::CopyFrom(TStream& source, std::int64_t count) {
  auto* file = dynamic_cast<TFileStream*>(&source);
  if (count <= 0 || file == nullptr || file == this) return TStream::CopyFrom(source, count);
  // The system copies whole pages cheaply; between positions that lie differently
  // within their pages (an archive whose directory grew by 256 bytes) it splices
  // partial pages, which costs several times a plain read and write.
  if ((file->position_ - position_) % kPageSize != 0) return TStream::CopyFrom(source, count);
  bool copied = false;
  while (count > 0) {
    if (faults::Hit(faults::Op::kWrite))
      throw WriteError("Write error on \"" + fileName_ + "\". Injected failure");
    if (faults::Hit(faults::Op::kDiskFull))
      throw Refused(WriteError("Write error on \"" + fileName_ + "\". " + Reason(ENOSPC)),
                    TDiskRefusal::kNoSpace);
    off_t from = file->position_, to = position_;
    const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(count, kCopyBufferSize));
    const ssize_t n = ::copy_file_range(Fd(file->handle_), &from, Fd(handle_), &to, chunk, 0);
    if (n < 0) {
      const int e = errno;
      if (e == EINTR) continue;
      // Files the system cannot copy between (other file systems, old kernels).
      if (!copied && (e == EXDEV || e == ENOSYS || e == EINVAL || e == EOPNOTSUPP || e == EBADF))
        return TStream::CopyFrom(source, count);
      throw Refused(WriteError("Write error on \"" + fileName_ + "\". " + Reason(e)),
                    RefusalOfErrno(e));
    }
    if (n == 0) throw ReadError("Stream read error");
    copied = true;
    file->position_ += n;
    position_ += n;
    count -= n;
    NoteCopied(static_cast<std::uint64_t>(n));
  }
}

}  // namespace qvl::platform
