// Clock, locale, console and worker threads on Windows.
#include "platform/system.h"

#include <algorithm>

#include "platform/win32/windows_api.h"

namespace qvl::platform {
namespace {

// The first character of a setting of the user's locale, or def.
char LocaleCharacter(LCTYPE type, char def) {
  char buffer[16] = {};
  if (::GetLocaleInfoA(LOCALE_USER_DEFAULT, type, buffer, sizeof buffer) > 1) return buffer[0];
  return def;
}

// Writes the bytes as they are: no text-mode translation, no code page conversion.
void WriteBytes(DWORD which, const std::string& bytes) {
  const HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data() + done, want, &written, nullptr) || written == 0) return;
    done += written;
  }
}

}  // namespace

TDateTime Now() {
  SYSTEMTIME t{};
  ::GetLocalTime(&t);
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

char DecimalSeparator() {
  static const char separator = LocaleCharacter(LOCALE_SDECIMAL, '.');
  return separator;
}

char DateSeparator() {
  static const char separator = LocaleCharacter(LOCALE_SDATE, '/');
  return separator;
}

char TimeSeparator() {
  static const char separator = LocaleCharacter(LOCALE_STIME, ':');
  return separator;
}

std::uint32_t ProcessId() { return ::GetCurrentProcessId(); }

void WriteStdout(const std::string& bytes) { WriteBytes(STD_OUTPUT_HANDLE, bytes); }

void WriteStderrLine(const std::string& line) { WriteBytes(STD_ERROR_HANDLE, line + kLineBreak); }

void WriteStderr(const std::string& bytes) { WriteBytes(STD_ERROR_HANDLE, bytes); }

namespace {

// A console answers GetConsoleMode; a file or a pipe does not.
bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

}  // namespace

bool StdoutIsTerminal() { return IsConsole(STD_OUTPUT_HANDLE); }
bool StderrIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }

// The Windows heap keeps freed blocks without unmapping them at once.
void PrepareMemoryForWorkers() {}

}  // namespace qvl::platform
