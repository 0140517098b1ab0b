// The Windows API as the platform layer uses it, and the helpers its files share.
// Text inside Quarvel is 8-bit in the ANSI code page; the API is called in its
// wide form, so paths are converted at this boundary.
#pragma once

#include <windows.h>
// These need <windows.h> before them.
#include <objidl.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <xmllite.h>

// <windows.h> maps these names to their A/W functions; the platform layer has
// functions of its own by these names.
#undef DeleteFile
#undef CopyFile
#undef ReplaceFile
#undef MoveFile

#include <string>

#include "platform/errors.h"

namespace qvl::platform::win32 {

std::wstring Widen(const std::string& text);   // from the ANSI code page
std::string Narrow(const std::wstring& text);  // to the ANSI code page

// The system's text for an error code, without its closing period and line break.
std::string SystemMessage(DWORD error);

// What an error code says about a refused change on disk.
inline TDiskRefusal RefusalOfError(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return TDiskRefusal::kNoPermission;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return TDiskRefusal::kNoSpace;
    default:
      return TDiskRefusal::kNone;
  }
}

// The key under which open files are known: the full path, upper case.
std::wstring PathKey(const std::wstring& path);

// A handle with write access that this process holds open on the file, or null.
// Kept by TFileStream so that a file held exclusively can still be flushed
// before it is renamed into place.
HANDLE WritableHandleOf(const std::wstring& path);

// Owns one reference to a COM object and releases it when it goes.
template <typename T>
class TComPtr {
 public:
  TComPtr() = default;
  ~TComPtr() {
    if (p_ != nullptr) p_->Release();
  }
  TComPtr(const TComPtr&) = delete;
  TComPtr& operator=(const TComPtr&) = delete;
  T** Out() { return &p_; }
  T* operator->() const { return p_; }
  T* Get() const { return p_; }
  void Reset(T* p) {
    if (p_ != nullptr) p_->Release();
    p_ = p;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace qvl::platform::win32
