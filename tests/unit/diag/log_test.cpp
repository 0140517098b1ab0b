/*
 * Tests the run log: it opens in the working directory under the first usable numbered name,
 * writes events with per-kind prefixes and counts them. It also honours output off and on and ends
 * with statistics.
 */
#include "diag/log.h"

#include <gtest/gtest.h>

#include "platform/stream.h"
#include "support/cli_runner.h"

namespace qvl {
namespace {

class LogTest : public ::testing::Test {
 protected:
  // The log goes to the working directory, so each test runs in its own scratch directory with the
  // log state reset.
  void SetUp() override {
    old_ = test::WorkingDir();
    test::ChangeDir(dir_.Path());
    ResetLogState();
  }
  void TearDown() override {
    ResetLogState();
    // The old directory is restored before dir_ is destroyed and removed.
    test::ChangeDir(old_);
  }
  test::TScratchDir dir_;
  std::string old_;
};

TEST_F(LogTest, EventsArePrefixedCountedAndSwitched) {
  OpenLog();
  EXPECT_EQ(LogFileName(), "quarvel0.log");
  ReportEvent(nullptr, ekWarning, "x");
  ReportEvent(nullptr, ekDetail, "abc");
  ReportEvent(nullptr, ekStep, "step");
  // While output is off, a fatal event is neither written nor counted. Of the switch events, only
  // turning output on is counted.
  ReportEvent(nullptr, ekOutputOff, "");
  ReportEvent(nullptr, ekFatal, "hidden");
  ReportEvent(nullptr, ekOutputOn, "");
  ReportEvent(nullptr, ekFatal, "shown");
  EXPECT_EQ(EventCount(ekWarning), 1);
  EXPECT_EQ(EventCount(ekFatal), 1);
  EXPECT_EQ(EventCount(ekOutputOn), 1);
  EXPECT_EQ(EventCount(ekOutputOff), 0);
  CloseLog();
  const std::string log = test::ReadFile(dir_ / "quarvel0.log");
  EXPECT_EQ(log.substr(0, log.find("EXECUTION")),
            "     WARNING x\r\n     (abc)\r\n  step\r\n     FATAL shown\r\n\r\nStatisics \r\n"
            "WARNINGS: 1\r\nFATAL ERRORS: 1\r\n");
  EXPECT_NE(log.find("EXECUTION TIME: 0.0"), std::string::npos);
  EXPECT_NE(log.find(" sec\r\n["), std::string::npos);
}

TEST_F(LogTest, LockedAndReadOnlyLogsAreSkipped) {
  // quarvel0.log is held by another run, quarvel1.log is read-only, quarvel2.log
  // is an old log that can be replaced.
  test::WriteFile(dir_ / "quarvel0.log", "held");
  test::WriteFile(dir_ / "quarvel1.log", "old");
  test::MakeReadOnly(dir_ / "quarvel1.log");
  test::WriteFile(dir_ / "quarvel2.log", "old");
  // Held exclusively so that OpenLog cannot take quarvel0.log. The read-only quarvel1.log must
  // stay unchanged.
  platform::TFileStream holder(dir_ / "quarvel0.log", platform::TOpenMode::kReadWrite,
                               platform::TShareMode::kExclusive);
  OpenLog();
  EXPECT_EQ(LogFileName(), "quarvel2.log");
  CloseLog();
  EXPECT_EQ(test::ReadFile(dir_ / "quarvel1.log"), "old");
}

TEST_F(LogTest, CloseWithoutOpenWritesNothing) {
  CloseLog();
  EXPECT_FALSE(test::Exists(dir_ / "quarvel0.log"));
}

}  // namespace
}  // namespace qvl
