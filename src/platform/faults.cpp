#include "platform/faults.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/system.h"

namespace qvl::platform::faults {
namespace {

constexpr int kOps = 5;
int armedAt[kOps] = {0, 0, 0, 0, 0};
int counts[kOps] = {0, 0, 0, 0, 0};

// Tests that walk every N learn from a run how many operations of each kind it made.
void ReportCounts() {
  WriteStderrLine("quarvel faults counted: write=" + std::to_string(counts[0]) +
                  " create=" + std::to_string(counts[1]) + " rename=" + std::to_string(counts[2]) +
                  " diskfull=" + std::to_string(counts[3]) + " sync=" + std::to_string(counts[4]));
}

}  // namespace

void Arm(Op op, int nth) {
  Disarm();
  armedAt[static_cast<int>(op)] = nth;
}

void Disarm() {
  for (int i = 0; i < kOps; ++i) armedAt[i] = counts[i] = 0;
}

void ArmFromEnvironment() {
  const char* setting = std::getenv("QUARVEL_FAULT");
  if (setting == nullptr) return;
  std::atexit(ReportCounts);
  const std::string text(setting);
  const auto colon = text.find(':');
  if (colon == std::string::npos) return;
  const std::string op = text.substr(0, colon);
  const int nth = std::atoi(text.c_str() + colon + 1);
  if (op == "write") Arm(Op::kWrite, nth);
  else if (op == "create") Arm(Op::kCreate, nth);
  else if (op == "rename") Arm(Op::kRename, nth);
  else if (op == "diskfull") Arm(Op::kDiskFull, nth);
  else if (op == "sync") Arm(Op::kSync, nth);
}

bool Hit(Op op) {
  const int i = static_cast<int>(op);
  ++counts[i];
  return armedAt[i] > 0 && counts[i] == armedAt[i];
}

int Count(Op op) { return counts[static_cast<int>(op)]; }

}  // namespace qvl::platform::faults
