// File streams on the Win32 file API, with Windows' share modes: a file held with
// "deny write" or "exclusive" cannot be opened for writing by anyone else. An
// exclusive file can still be read by others, as on Linux, where its lock binds
// only those who lock. Every mode lets the file be renamed while open
// (FILE_SHARE_DELETE): temporary files are renamed over their targets while this
// run still holds them. The platform's DeleteFile refuses a file that someone
// holds without sharing writes, so another run cannot take a log or temporary
// file away.
#include <algorithm>
#include <map>
#include <string>

#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "platform/win32/windows_api.h"

namespace qvl::platform {
namespace {

HANDLE Handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Largest single read or write handed to the system.
constexpr std::size_t kMaxTransfer = 1u << 30;

// Handles with write access that this process holds, by path key. Built before
// main, so it outlives the streams that static objects (the log) keep to the end.
std::multimap<std::wstring, HANDLE> writableHandles;

std::multimap<std::wstring, HANDLE>& WritableHandles() { return writableHandles; }

void Forget(HANDLE handle) {
  auto& handles = WritableHandles();
  for (auto it = handles.begin(); it != handles.end(); ++it) {
    if (it->second == handle) {
      handles.erase(it);
      return;
    }
  }
}

OVERLAPPED At(std::int64_t position) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(position) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(position) >> 32);
  return at;
}

}  // namespace

namespace win32 {

HANDLE WritableHandleOf(const std::wstring& path) {
  const auto& handles = WritableHandles();
  const auto it = handles.find(PathKey(path));
  return it == handles.end() ? nullptr : it->second;
}

}  // namespace win32

TFileStream::TFileStream(const std::string& fileName, TOpenMode mode, TShareMode share)
    : fileName_(fileName) {
  const bool creating = mode == TOpenMode::kCreate || mode == TOpenMode::kCreateNew;
  if (mode == TOpenMode::kCreate && faults::Hit(faults::Op::kCreate))
    throw CreateError("Cannot create file \"" + fileName + "\". Injected failure");
  const DWORD access = mode == TOpenMode::kRead ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  DWORD shareMode = FILE_SHARE_READ | FILE_SHARE_DELETE;
  if (share == TShareMode::kDenyNone) shareMode |= FILE_SHARE_WRITE;
  // An existing file is cut only once it is open with its share mode: a file that
  // another run holds is left as it is. A new file is made with its share mode at
  // once, so no other run can come between.
  DWORD disposition = OPEN_EXISTING;
  if (mode == TOpenMode::kCreate) disposition = OPEN_ALWAYS;
  if (mode == TOpenMode::kCreateNew) disposition = CREATE_NEW;
  const std::wstring path = win32::Widen(ToDiskPath(fileName));
  // A folder that cannot be written, from the armed operation on.
  const bool denied = mode != TOpenMode::kRead && faults::Hit(faults::Op::kDenied);
  const HANDLE handle = denied ? INVALID_HANDLE_VALUE
                               : ::CreateFileW(path.c_str(), access, shareMode, nullptr,
                                               disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = denied ? ERROR_ACCESS_DENIED : ::GetLastError();
    const bool directory = error == ERROR_ACCESS_DENIED && DirectoryExists(fileName);
    const std::string reason =
        directory ? std::string("Is a directory") : win32::SystemMessage(error);
    // Only a file opened for a change is refused a change.
    const TDiskRefusal refusal =
        mode == TOpenMode::kRead || directory ? TDiskRefusal::kNone : win32::RefusalOfError(error);
    if (creating)
      throw Refused(CreateError("Cannot create file \"" + fileName + "\". " + reason), refusal);
    throw Refused(OpenError("Cannot open file \"" + fileName + "\". " + reason), refusal);
  }
  if (mode == TOpenMode::kCreate) {
    FILE_END_OF_FILE_INFO end{};
    if (!::SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end)) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(handle);
      throw Refused(
          CreateError("Cannot create file \"" + fileName + "\". " + win32::SystemMessage(error)),
          win32::RefusalOfError(error));
    }
  }
  handle_ = reinterpret_cast<std::intptr_t>(handle);
  if (mode != TOpenMode::kRead) WritableHandles().emplace(win32::PathKey(path), handle);
}

TFileStream::~TFileStream() {
  if (handle_ == -1) return;
  Forget(Handle(handle_));
  ::CloseHandle(Handle(handle_));
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
  std::size_t done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < count) {
    const auto want = static_cast<DWORD>(std::min(count - done, kMaxTransfer));
    OVERLAPPED at = At(position_);
    DWORD got = 0;
    if (!::ReadFile(Handle(handle_), out + done, want, &got, &at)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      throw ReadError("Read error on \"" + fileName_ + "\". " + win32::SystemMessage(error));
    }
    if (got == 0) break;
    done += got;
    position_ += got;
  }
  return done;
}

void TFileStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return;
  if (faults::Hit(faults::Op::kWrite))
    throw WriteError("Write error on \"" + fileName_ + "\". Injected failure");
  if (faults::Hit(faults::Op::kDiskFull))
    throw Refused(WriteError("Write error on \"" + fileName_ + "\". " +
                             win32::SystemMessage(ERROR_DISK_FULL)),
                  TDiskRefusal::kNoSpace);
  std::size_t done = 0;
  const auto* in = static_cast<const char*>(buffer);
  while (done < count) {
    const auto want = static_cast<DWORD>(std::min(count - done, kMaxTransfer));
    OVERLAPPED at = At(position_);
    DWORD written = 0;
    if (!::WriteFile(Handle(handle_), in + done, want, &written, &at) || written == 0) {
      const DWORD error = ::GetLastError();
      throw Refused(
          WriteError("Write error on \"" + fileName_ + "\". " + win32::SystemMessage(error)),
          win32::RefusalOfError(error));
    }
    done += written;
    position_ += written;
  }
}

std::int64_t TFileStream::Size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(Handle(handle_), &size))
    throw ReadError("Cannot read size of \"" + fileName_ + "\"");
  return size.QuadPart;
}

void TFileStream::SetSize(std::int64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  if (size < 0 ||
      !::SetFileInformationByHandle(Handle(handle_), FileEndOfFileInfo, &end, sizeof end))
    throw WriteError("Cannot set the size of \"" + fileName_ + "\". " +
                     win32::SystemMessage(size < 0 ? ERROR_NEGATIVE_SEEK : ::GetLastError()));
}

// Windows has no call that copies a range between two open files; the buffer it is.
void TFileStream::CopyFrom(TStream& source, std::int64_t count) {
  TStream::CopyFrom(source, count);
}

// Windows has no call that starts a write-back without waiting for it.
void TFileStream::StartWriteBack(std::int64_t, std::int64_t) {}

void TFileStream::FlushWhole() { Flush(); }  // FlushFileBuffers writes the times as well

void TFileStream::Flush() {
  if (faults::Hit(faults::Op::kSync))
    throw WriteError("Cannot flush \"" + fileName_ + "\". Injected failure");
  if (!::FlushFileBuffers(Handle(handle_)))
    throw WriteError("Cannot flush \"" + fileName_ + "\". " +
                     win32::SystemMessage(::GetLastError()));
}

}  // namespace qvl::platform
