// The record kinds of the backup journal: the one table of names that the writer
// writes and the reader reads, a journal written by a run read back kind for kind,
// and lines whose first field names no kind (or a kind in a form it never has)
// refused as damage before anything is undone.
#include "journal/records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "journal/journal.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "support/format_test_env.h"

namespace qvl {
namespace {

using journal::RecordKindNamed;
using journal::RecordName;
using journal::TRecordKind;

TEST(JournalRecordKinds, EachNameReadsBackAsItsKindAndNoOtherTextDoes) {
  std::set<std::string_view> names;
  for (const journal::TRecordName& entry : journal::kRecordNames) {
    SCOPED_TRACE(std::string(entry.Name));
    EXPECT_TRUE(names.insert(entry.Name).second) << "two kinds share a name";
    EXPECT_EQ(RecordName(entry.Kind), entry.Name);
    EXPECT_EQ(RecordKindNamed(entry.Name), entry.Kind);
    EXPECT_EQ(entry.Name.find_first_of("\t\r\n "), std::string_view::npos);
  }
  EXPECT_EQ(RecordName(TRecordKind::kUnknown), "");
  for (const char* text : {"", "Saved", "save", "ranges", "end ", "final\t", "4:", "whole", "-"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(RecordKindNamed(text), TRecordKind::kUnknown);
  }
  EXPECT_EQ(journal::Record(TRecordKind::kEnd, {}), "end");
  EXPECT_EQ(journal::Record(TRecordKind::kLink, {"a\tb", "/p"}), "link\ta\tb\t/p");
}

// Every kind the run side writes is read back as the same kind, in order, with
// the paths it was written with; the run's description and its end are read too.
TEST(JournalRecordKinds, ARunsRecordsAreReadBackKindForKind) {
  test::TWorkingDir dir;
  const std::string f = dir / "f.big", g = dir / "g.bin", made = dir / "d/new.txt";
  const std::string tree = dir / "tree", treeFile = dir / "tree/t.txt";
  test::WriteFile(f, "0123456789");
  test::WriteFile(g, "old g");
  test::WriteFile(treeFile, "t");
  std::string folder;
  {
    std::unique_ptr<TChangeJournal> run = TChangeJournal::Start(dir / "bk");
    folder = run->Folder();
    run->NoteRun("quarvel -x\targ");
    run->BeforeCreateDirectory(dir / "d");
    run->BeforeCreate(made);
    run->BeforeOverwrite(f, {{2, 3}});
    run->BeforeReplace(g);
    run->BeforeModeChange(g);
    run->BeforeRemoveTree(tree);
    run->Finish();
  }
  platform::TFileStream stream(folder + journal::kRecordFile, platform::TOpenMode::kRead);
  const journal::TJournalText j = journal::ReadJournal(folder, journal::ReadAllText(stream));
  EXPECT_EQ(j.Ran, "quarvel -x arg");  // a tab in what ran becomes a space
  EXPECT_TRUE(j.Ended);
  EXPECT_TRUE(j.Checked);
  const struct {
    TRecordKind kind;
    std::string path;
  } expected[] = {
      {TRecordKind::kMkdir, dir / "d"}, {TRecordKind::kCreated, made},
      {TRecordKind::kRange, f},         {TRecordKind::kSaved, g},
      {TRecordKind::kMode, g},          {TRecordKind::kSaved, treeFile},
      {TRecordKind::kRmdir, tree},
  };
  ASSERT_EQ(j.Records.size(), std::size(expected));
  for (std::size_t i = 0; i < j.Records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(j.Records[i].Kind, expected[i].kind);
    EXPECT_EQ(j.Records[i].Path, platform::ExpandFileName(expected[i].path));
  }
  std::set<std::string> finals;
  for (const journal::TFinal& final : j.Finals) finals.insert(final.Path);
  std::set<std::string> touched;
  for (const std::string& path : {made, f, g, treeFile})
    touched.insert(platform::ExpandFileName(path));
  EXPECT_EQ(finals, touched);
}

// A journal folder holding one record after the first line, each line with its
// check as a run writes it (a journal of version 1 has no checks).
std::string WriteJournal(const std::string& folder, bool checked, const std::string& record) {
  std::filesystem::create_directories(folder);
  const std::string first = checked ? journal::kFirstLine : journal::kFirstLineV1;
  test::WriteFile(folder + "/journal.txt",
                  first + "\n" + record +
                      (checked ? "\t" + journal::LineCheck(first, record) : std::string()) + "\n");
  return folder;
}

TEST(JournalRecordKinds, ALineOfNoKindOrInAFormItsKindNeverHasIsRefused) {
  const struct Case {
    const char* what;
    bool checked;
    std::string (*record)(const std::string& path);
    bool damaged;
  } cases[] = {
      {"a record the run writes (the control)", true,
       [](const std::string& p) { return "created\t" + p; }, false},
      {"the same in a journal of version 1", false,
       [](const std::string& p) { return "created\t" + p; }, false},
      {"a kind no run writes", true, [](const std::string& p) { return "frobnicate\t" + p; }, true},
      {"a kind's name in capitals", true, [](const std::string& p) { return "CREATED\t" + p; },
       true},
      {"a kind's name without its fields", true,
       [](const std::string&) { return std::string("mkdir"); }, true},
      {"the end as a complete line", true, [](const std::string&) { return std::string("end"); },
       true},
      {"a final record of no scope", true,
       [](const std::string& p) { return "final\tsome\t1\t-\t" + p; }, true},
      {"a mode record in a journal of version 1", false,
       [](const std::string& p) { return "mode\t420\t" + p; }, true},
      // The working directory holds the file: undone, a relative path would delete it.
      {"a relative path", true, [](const std::string&) { return std::string("created\tmade.txt"); },
       true},
      {"a relative path in a journal of version 1", false,
       [](const std::string&) { return std::string("created\tmade.txt"); }, true},
      {"a final record with a relative path", true,
       [](const std::string&) { return std::string("final\twhole\t4\tx\tmade.txt"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TWorkingDir dir;
    const std::string file = platform::ExpandFileName(dir / "made.txt");
    test::WriteFile(file, "made");
    const std::string folder =
        WriteJournal(dir / "bk/20261101-120000-1", c.checked, c.record(file));
    test::TEventRecorder recorder;
    UndoRun(folder, &recorder.Eventer);
    std::vector<std::string> fatal;
    for (const std::string& event : recorder.Events)
      if (event.rfind(std::to_string(static_cast<int>(ekFatal)) + ":", 0) == 0)
        fatal.push_back(event);
    if (c.damaged) {
      ASSERT_EQ(fatal.size(), 1u) << ::testing::PrintToString(recorder.Events);
      EXPECT_NE(fatal[0].find(" is damaged: line 2 is not a record; nothing was undone"),
                std::string::npos)
          << fatal[0];
      EXPECT_EQ(test::ReadFile(file), "made");
      EXPECT_FALSE(platform::PathExists(folder + "/undoing"));
      EXPECT_FALSE(platform::PathExists(folder + "/undone"));
    } else {
      EXPECT_TRUE(fatal.empty()) << ::testing::PrintToString(recorder.Events);
      EXPECT_FALSE(platform::PathExists(file));
      EXPECT_TRUE(platform::PathExists(folder + "/undone"));
    }
  }
}

}  // namespace
}  // namespace qvl
