#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

#include "platform/system.h"

namespace qvl::platform {

std::int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TDateTime Now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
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

namespace {
std::mt19937& Generator() {
  static std::mt19937 generator(0x5157u);
  return generator;
}
}  // namespace

void Randomize() {
  const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
  Generator().seed(static_cast<std::uint32_t>(ticks ^ (ticks >> 32) ^ ::getpid()));
}

void RandSeed(std::uint32_t seed) { Generator().seed(seed); }

std::uint32_t Random32() { return Generator()(); }

int Random(int range) {
  if (range <= 0) return 0;
  return static_cast<int>(Generator()() % static_cast<std::uint32_t>(range));
}

void WriteStdout(const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

void WriteStdoutLine(const std::string& line) { WriteStdout(line + kLineBreak); }

void WriteStderrLine(const std::string& line) {
  const std::string text = line + kLineBreak;
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace qvl::platform
