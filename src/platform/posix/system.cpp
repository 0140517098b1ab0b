#include "platform/system.h"

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdio>
#include <ctime>

namespace qvl::platform {

TDateTime Now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

char DecimalSeparator() {
  // The user's numeric locale, read without changing the program's own.
  static const char separator = [] {
    char result = '.';
    if (locale_t loc = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0))) {
      const char* radix = ::nl_langinfo_l(RADIXCHAR, loc);
      if (radix != nullptr && radix[0] != '\0' && radix[1] == '\0') result = radix[0];
      ::freelocale(loc);
    }
    return result;
  }();
  return separator;
}

char DateSeparator() { return '/'; }
char TimeSeparator() { return ':'; }

std::uint32_t ProcessId() { return static_cast<std::uint32_t>(::getpid()); }

void WriteStdout(const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

void WriteStderrLine(const std::string& line) {
  const std::string text = line + kLineBreak;
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void WriteStderr(const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  std::fflush(stderr);
}

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void PrepareMemoryForWorkers() {
#if defined(__GLIBC__)
  // Buffers up to 32 MiB (a file of the largest compressible size and its
  // coded form) come from the heap, and up to 64 MiB of it is kept when freed.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

}  // namespace qvl::platform
