// Errors raised inside Quarvel carry a kind (the name shown by the last-chance
// report) and the message text that callers report as it stands.
#pragma once

#include <stdexcept>
#include <string>

namespace qvl {

class EQuarvelError : public std::runtime_error {
 public:
  explicit EQuarvelError(const std::string& message, const char* kind = "Exception")
      : std::runtime_error(message), kind_(kind) {}
  const char* Kind() const noexcept { return kind_; }

 private:
  const char* kind_;
};

// Why the system refused a change on disk, where it says so: no permission (a
// read-only folder or volume, access denied) or no room (disk full, quota). No
// later step of a run can get past either, so a run that meets one has failed.
enum class TDiskRefusal { kNone, kNoPermission, kNoSpace };

// File errors of the platform layer: open, create, read, write, rename, directories.
class EFileError : public EQuarvelError {
 public:
  EFileError(const std::string& message, const char* kind) : EQuarvelError(message, kind) {}
  TDiskRefusal Refusal = TDiskRefusal::kNone;
};

// The error with the refusal that caused it.
inline EFileError Refused(EFileError error, TDiskRefusal refusal) {
  error.Refusal = refusal;
  return error;
}

// The refusal an exception carries: none unless it is a file error that has one.
inline TDiskRefusal RefusalOf(const std::exception& e) {
  const auto* file = dynamic_cast<const EFileError*>(&e);
  return file != nullptr ? file->Refusal : TDiskRefusal::kNone;
}
inline bool IsRefusal(const std::exception& e) { return RefusalOf(e) != TDiskRefusal::kNone; }

inline EFileError OpenError(const std::string& message) {
  return EFileError(message, "EFOpenError");
}
inline EFileError CreateError(const std::string& message) {
  return EFileError(message, "EFCreateError");
}
inline EFileError ReadError(const std::string& message) {
  return EFileError(message, "EReadError");
}
inline EFileError WriteError(const std::string& message) {
  return EFileError(message, "EWriteError");
}
inline EFileError InOutError(const std::string& message) {
  return EFileError(message, "EInOutError");
}

// An error met while a file was being written under a temporary name beside it
// (tempBase, or tempBase followed by a number), told as an error of that file:
// the user never named the temporary file.
inline EFileError ErrorOfFile(const EFileError& error, const std::string& tempBase,
                              const std::string& path) {
  std::string message = error.what();
  for (std::size_t at = 0;
       !tempBase.empty() && (at = message.find(tempBase, at)) != std::string::npos;) {
    std::size_t end = at + tempBase.size();
    while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
    message.replace(at, end - at, path);
    at += path.size();
  }
  return Refused(EFileError(message, error.Kind()), error.Refusal);
}

}  // namespace qvl
