#include "platform/faults.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/system.h"

namespace qvl::platform::faults {
namespace {

constexpr int kOps = 7;
bool armed = false;
int armedAt[kOps] = {};
// Worker threads that write files ahead count too, while nothing is armed.
std::atomic<int> counts[kOps] = {};

// Tests that walk every N learn from a run how many operations of each kind it made.
void ReportCounts() {
  WriteStderrLine("quarvel faults counted: write=" + std::to_string(counts[0].load()) + " create=" +
                  std::to_string(counts[1].load()) + " rename=" + std::to_string(counts[2].load()) +
                  " diskfull=" + std::to_string(counts[3].load()) + " sync=" +
                  std::to_string(counts[4].load()) + " denied=" + std::to_string(counts[5].load()) +
                  " interrupt=" + std::to_string(counts[6].load()));
}

}  // namespace

void Arm(Op op, int nth) {
  Disarm();
  armedAt[static_cast<int>(op)] = nth;
  armed = true;
}

void Disarm() {
  for (int i = 0; i < kOps; ++i) armedAt[i] = counts[i] = 0;
  armed = false;
}

void ArmFromEnvironment() {
  const char* setting = std::getenv("QUARVEL_FAULT");
  if (setting == nullptr) return;
  std::atexit(ReportCounts);
  armed = true;  // counted and reported even when the setting arms nothing
  const std::string text(setting);
  const auto colon = text.find(':');
  if (colon == std::string::npos) return;
  const std::string op = text.substr(0, colon);
  const int nth = std::atoi(text.c_str() + colon + 1);
  static constexpr std::pair<std::string_view, Op> kNames[] = {
      {"write", Op::kWrite},        {"create", Op::kCreate}, {"rename", Op::kRename},
      {"diskfull", Op::kDiskFull},  {"sync", Op::kSync},     {"denied", Op::kDenied},
      {"interrupt", Op::kInterrupt}};
  for (const auto& [name, kind] : kNames)
    if (op == name) Arm(kind, nth);
}

bool Hit(Op op) {
  const int i = static_cast<int>(op);
  const int n = ++counts[i];
  // A folder that cannot be written stays so.
  if (op == Op::kDenied) return armedAt[i] > 0 && n >= armedAt[i];
  return armedAt[i] > 0 && n == armedAt[i];
}

int Count(Op op) { return counts[static_cast<int>(op)]; }

bool Armed() { return armed; }

}  // namespace qvl::platform::faults
