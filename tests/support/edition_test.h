// A base for end-to-end cases that run against both programs, each case in a
// scratch directory of its own: the parameter is true for quarvel-builtin.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/scratch.h"

namespace qvl::test {

class TEditionTest : public ::testing::TestWithParam<bool> {
 protected:
  bool Builtin() const { return GetParam(); }
  // Runs the program under test in the scratch directory; the result is also last_.
  TRunResult Quarvel(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {}) {
    last_ = RunProgram(ProgramPath(Builtin()), args, dir_.Path(), env);
    return last_;
  }
  // A path in the scratch directory as the program shows it (file helpers take it too).
  std::string P(const std::string& name) const { return Shown(dir_ / name); }
  // Whether the last run printed this whole line.
  bool Printed(const std::string& line) const {
    return last_.Stdout.find(line + "\n") != std::string::npos;
  }

  TScratchDir dir_;
  TRunResult last_;
};

// The suites' names for the two programs.
inline std::string EditionName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "builtin" : "quarvel";
}

}  // namespace qvl::test
