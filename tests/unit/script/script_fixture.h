// A parser in a scratch working directory with its own registry file, and a
// recorder of the events it reports.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/eventer.h"
#include "script/parser.h"
#include "support/cli_runner.h"

namespace qvl::test {

struct TEvent {
  TEventKind Kind;
  std::string Text;
  bool operator==(const TEvent&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const TEvent& e) {
  return out << "{" << static_cast<int>(e.Kind) << ", \"" << e.Text << "\"}";
}

class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldDir_ = WorkingDir();
    ChangeDir(dir_.Path());
    SetEnv("QUARVEL_REGISTRY", (dir_ / "registry.reg").c_str());
    // Registry reads and drive-letter paths never reach a Wine prefix of the
    // machine (the Windows build runs inside one and leaves it alone).
    if (!WindowsUnderTest()) SetEnv("WINEPREFIX", (dir_ / "no-wine-prefix").c_str());
    eventer_.OnEvent = [this](const void*, TEventKind kind, const std::string& text) {
      events_.push_back({kind, text});
    };
    parser_.Eventer = &eventer_;
  }
  void TearDown() override {
    SetEnv("QUARVEL_REGISTRY", nullptr);
    if (!WindowsUnderTest()) SetEnv("WINEPREFIX", nullptr);
    ChangeDir(oldDir_);
  }

  // Runs the lines as a caller's list and returns the events they caused.
  std::vector<TEvent> Run(std::vector<std::string> lines) {
    events_.clear();
    parser_.RunScript(lines);
    return events_;
  }
  // The texts of the events of one kind.
  std::vector<std::string> Texts(TEventKind kind) const {
    std::vector<std::string> texts;
    for (const auto& e : events_)
      if (e.Kind == kind) texts.push_back(e.Text);
    return texts;
  }
  // A path in the scratch directory, as the parser writes it.
  std::string Path(const std::string& name) const { return Shown(dir_ / name); }

  TScratchDir dir_;
  std::string oldDir_;
  TEventer eventer_;
  std::vector<TEvent> events_;
  scnparser parser_;
};

}  // namespace qvl::test
