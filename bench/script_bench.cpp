// The line runner on large scripts: many labels, long lines, long false blocks.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "script/parser.h"

namespace {

// n labels, each reached by a goto from the line before it.
void BM_GotoChain(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  std::vector<std::string> script;
  for (int i = 0; i < n; ++i) {
    // Appended rather than concatenated: GCC 12 warns wrongly on "text" + string at -O3.
    std::string label = "l";
    label += std::to_string(i);
    script.push_back("goto " + label);
    script.push_back(label);
  }
  for (auto _ : state) {
    std::vector<std::string> lines = script;
    qvl::scnparser parser;
    parser.RunScript(lines);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_GotoChain)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// One line of the given size with a variable in it, traced and compared.
void BM_LongLine(benchmark::State& state) {
  const std::string big(static_cast<std::size_t>(state.range(0)), 'a');
  for (auto _ : state) {
    std::vector<std::string> lines = {"trace " + big + "$v$", "if " + big + " == " + big, "endif"};
    qvl::scnparser parser;
    parser.SetVariable("$v$", "value", false);
    parser.RunScript(lines);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * 3);
}
BENCHMARK(BM_LongLine)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

// A false if in front of n lines that are skipped.
void BM_FalseIfBlock(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  std::vector<std::string> script = {"if a == b"};
  for (int i = 0; i < n; ++i) {
    std::string line = "trace line ";
    line += std::to_string(i);
    script.push_back(line);
  }
  script.push_back("endif");
  for (auto _ : state) {
    std::vector<std::string> lines = script;
    qvl::scnparser parser;
    parser.RunScript(lines);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FalseIfBlock)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
