// The parts of the clock, the random generator, the console and the thread
// count for work on many files that every platform shares.
#include "platform/system.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

namespace qvl::platform {
namespace {

// Built on first use with a fixed seed, so runs repeat one sequence until Randomize or RandSeed
// reseeds it.
std::mt19937& Generator() {
  static std::mt19937 generator(0x5157u);
  return generator;
}

}  // namespace

std::int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Randomize() {
  const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
  // Folds the tick count's high half into its low half and mixes in the process id, so runs
  // started in the same tick get different seeds.
  Generator().seed(static_cast<std::uint32_t>(ticks ^ (ticks >> 32) ^ ProcessId()));
}

void RandSeed(std::uint32_t seed) { Generator().seed(seed); }

std::uint32_t Random32() { return Generator()(); }

int Random(int range) {
  if (range <= 0) return 0;
  return static_cast<int>(Generator()() % static_cast<std::uint32_t>(range));
}

unsigned WorkerThreads() {
  constexpr unsigned kMost = 64;
  if (const char* setting = std::getenv("QUARVEL_THREADS"); setting != nullptr && *setting != 0) {
    unsigned value = 0;
    const char* p = setting;
    // Capped at 1000 at each digit so a long number cannot overflow: "5000" reads as 1000, then
    // counts as 64.
    for (; *p >= '0' && *p <= '9'; ++p)
      value = std::min(value * 10 + static_cast<unsigned>(*p - '0'), 1000u);
    // A trailing non-digit, as in "8x", or a value of 0 falls back to the processor count.
    if (*p == 0 && value >= 1) return std::min(value, kMost);
  }
  return std::clamp(std::thread::hardware_concurrency(), 1u, kMost);
}

void WriteStdoutLine(const std::string& line) { WriteStdout(line + kLineBreak); }

}  // namespace qvl::platform
