/*
 * Gives format tests a scratch working directory, entered on construction and left on destruction,
 * and a recorder that turns events into strings.
 */
#include "support/format_test_env.h"

#include <filesystem>
#include <stdexcept>

namespace qvl::test {

TWorkingDir::TWorkingDir() {
  old_ = std::filesystem::current_path().string();
  // dir_ is a member, so the scratch directory already exists when it becomes current.
  std::filesystem::current_path(dir_.Path());
}

TWorkingDir::~TWorkingDir() {
  std::error_code ec;
  // The error code keeps the destructor from throwing. dir_ is destroyed after this body, so the
  // directory is left before it is removed.
  std::filesystem::current_path(old_, ec);
}

std::vector<std::string> TWorkingDir::TempFiles() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_.Path())) {
    const std::string name = e.path().filename().string();
    if (!name.empty() && name[0] == '~') names.push_back(name);
  }
  return names;
}

TEventRecorder::TEventRecorder() {
  Eventer.OnEvent = [this](const void*, TEventKind kind, const std::string& text) {
    Events.push_back(std::to_string(static_cast<int>(kind)) + ":" + text);
  };
}

}  // namespace qvl::test
