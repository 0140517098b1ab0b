// Helpers shared by the fuzz harnesses.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace qvl::fuzz {

// A finding: the harness's own check failed. Aborts so that libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "fuzz check failed: %s %s\n", what, detail.c_str());
  std::abort();
}
#define FUZZ_CHECK(condition, detail)                        \
  do {                                                       \
    if (!(condition)) ::qvl::fuzz::Fail(#condition, detail); \
  } while (false)

// Makes a private scratch directory (in memory where the machine has /dev/shm,
// so that flushes cost nothing) and makes it the working directory: archives,
// temporary files and extracted files of a harness all stay inside it.
inline std::string EnterScratchDirectory() {
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/quarvel-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) Fail("scratch directory");
  return pattern + "/";
}

// Reads input bytes front to back; past the end everything reads as zero.
class TInput {
 public:
  TInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint32_t Word() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
    return v;
  }
  // The rest of the input.
  std::vector<std::uint8_t> Rest() {
    std::vector<std::uint8_t> rest(data_ + std::min(pos_, size_), data_ + size_);
    pos_ = size_;
    return rest;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace qvl::fuzz
