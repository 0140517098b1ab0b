// A base for end-to-end cases that run against both programs, each case in a
// scratch directory of its own. The parameter is true for quarvel-builtin
// (TEditionTest), or that together with a case of a table (TEditionCaseTest).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "support/cli_runner.h"
#include "support/scratch.h"

namespace qvl::test {

template <typename Param>
class TEditionTestOf : public ::testing::TestWithParam<Param> {
 protected:
  bool Builtin() const {
    if constexpr (std::is_same_v<Param, bool>)
      return this->GetParam();
    else
      return std::get<0>(this->GetParam());
  }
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

using TEditionTest = TEditionTestOf<bool>;

// Every case of a table against both programs; a case has a Name.
template <typename Case>
class TEditionCaseTest : public TEditionTestOf<std::tuple<bool, Case>> {
 protected:
  const Case& TestCase() const { return std::get<1>(this->GetParam()); }
};

// The suites' names for the two programs.
inline std::string EditionName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "builtin" : "quarvel";
}

// The parameters of a TEditionCaseTest: both programs with every case.
template <typename Case, std::size_t N>
auto EditionsAndCases(const Case (&cases)[N]) {
  return ::testing::Combine(::testing::Values(false, true), ::testing::ValuesIn(cases));
}

// Its names: the case's, then the program's ("CompressAMask_builtin").
template <typename Case>
std::string EditionCaseName(const ::testing::TestParamInfo<std::tuple<bool, Case>>& info) {
  return std::string(std::get<1>(info.param).Name) + "_" +
         (std::get<0>(info.param) ? "builtin" : "quarvel");
}

}  // namespace qvl::test
