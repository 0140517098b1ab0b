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

// File errors of the platform layer: open, create, read, write, rename, directories.
class EFileError : public EQuarvelError {
 public:
  EFileError(const std::string& message, const char* kind) : EQuarvelError(message, kind) {}
};

inline EFileError OpenError(const std::string& message) { return EFileError(message, "EFOpenError"); }
inline EFileError CreateError(const std::string& message) {
  return EFileError(message, "EFCreateError");
}
inline EFileError ReadError(const std::string& message) { return EFileError(message, "EReadError"); }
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
  return EFileError(message, error.Kind());
}

}  // namespace qvl
