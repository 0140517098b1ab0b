// What format tests need around them: a scratch working directory (temporary
// files are made in the working directory) and a recorder of reported events.
#pragma once

#include <string>
#include <vector>

#include "diag/eventer.h"
#include "support/cli_runner.h"

namespace qvl::test {

// Makes a fresh scratch directory the working directory; restores the old one
// and removes the scratch directory on destruction.
class TWorkingDir {
 public:
  TWorkingDir();
  ~TWorkingDir();
  TWorkingDir(const TWorkingDir&) = delete;
  TWorkingDir& operator=(const TWorkingDir&) = delete;
  std::string operator/(const std::string& name) const { return dir_ / name; }
  // Names of the files in the directory whose name begins with "~".
  std::vector<std::string> TempFiles() const;

 private:
  TScratchDir dir_;
  std::string old_;
};

// Collects events as "<kind>:<text>".
class TEventRecorder {
 public:
  TEventRecorder();
  TEventer Eventer;
  std::vector<std::string> Events;
};

}  // namespace qvl::test
