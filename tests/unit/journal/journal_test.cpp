// The backup journal driven directly: changes of every kind to one file in one
// run (in place, growing, then replaced whole), files and directories created,
// a run that ended and one that did not, and undo run twice.
#include "journal/journal.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <future>

#include "platform/files.h"
#include "platform/stream.h"
#include "platform/tree.h"
#include "support/format_test_env.h"

namespace qvl {
namespace {

void WriteAt(const std::string& path, std::int64_t offset, const std::string& bytes) {
  platform::TFileStream file(path, platform::TOpenMode::kReadWrite);
  file.Seek(offset);
  file.Write(bytes.data(), bytes.size());
}

std::string Journal(const std::string& backups) {
  std::string found;
  for (const auto& entry : std::filesystem::directory_iterator(backups))
    found = entry.path().string();
  return found;
}

TEST(ChangeJournal, MixedChangesAreUndoneWhetherTheRunEndedOrNot) {
  for (const bool ended : {true, false}) {
    SCOPED_TRACE(ended ? "run ended" : "run did not end");
    test::TWorkingDir dir;
    std::string original(1000, 'o');
    for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<char>('a' + i % 26);
    const std::string file = dir / "f.big";
    test::WriteFile(file, original);
    test::WriteFile(dir / "kept.txt", "kept");
    {
      std::unique_ptr<TChangeJournal> journal = TChangeJournal::Start(dir / "bk");
      ASSERT_EQ(ChangeJournal(), journal.get());
      // Grows the file, then overlaps that write and one byte before it.
      ChangeJournal()->BeforeOverwrite(file, {{900, 300}});
      WriteAt(file, 900, std::string(300, 'X'));
      ChangeJournal()->BeforeOverwrite(file, {{100, 50}, {899, 200}});
      WriteAt(file, 100, std::string(50, 'Y'));
      WriteAt(file, 899, std::string(200, 'Z'));
      // Then replaced whole, by a rename.
      ChangeJournal()->BeforeReplace(file);
      test::WriteFile(dir / "~new", "entirely new");
      platform::RenameFile(dir / "~new", file);
      ChangeJournal()->BeforeCreateDirectory(dir / "d/e");
      platform::ForceDirectories(dir / "d/e");
      ChangeJournal()->BeforeRewrite(dir / "d/e/x.bin");
      test::WriteFile(dir / "d/e/x.bin", "extracted");
      ChangeJournal()->BeforeCreate(dir / "kept.txt");  // exists: not the run's
      if (ended) journal->Finish();
    }
    EXPECT_EQ(ChangeJournal(), nullptr);
    std::vector<std::string> events;
    TEventer eventer;
    eventer.OnEvent = [&](const void*, TEventKind kind, const std::string& text) {
      if (kind == ekFatal || kind == ekWarning) events.push_back(text);
    };
    const std::string folder = Journal(dir / "bk");
    UndoRun(folder, &eventer);
    EXPECT_TRUE(events.empty()) << ::testing::PrintToString(events);
    EXPECT_EQ(test::ReadFile(file), original);
    EXPECT_EQ(test::ReadFile(dir / "kept.txt"), "kept");
    EXPECT_FALSE(platform::PathExists(dir / "d"));
    UndoRun(folder, &eventer);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("was undone already"), std::string::npos) << events[0];
    EXPECT_EQ(test::ReadFile(file), original);
  }
}

TEST(ChangeJournal, UndoRefusesAFileChangedSinceAndChangesNothing) {
  test::TWorkingDir dir;
  const std::string file = dir / "f.big";
  test::WriteFile(file, std::string(600, 'o'));
  {
    std::unique_ptr<TChangeJournal> journal = TChangeJournal::Start(dir / "bk");
    ChangeJournal()->BeforeOverwrite(file, {{10, 20}});
    WriteAt(file, 10, std::string(20, 'n'));
    journal->Finish();
  }
  WriteAt(file, 20, "edited");  // inside the bytes the run wrote
  const std::string edited = test::ReadFile(file);
  std::vector<std::string> fatal;
  TEventer eventer;
  eventer.OnEvent = [&](const void*, TEventKind kind, const std::string& text) {
    if (kind == ekFatal) fatal.push_back(text);
  };
  UndoRun(Journal(dir / "bk"), &eventer);
  ASSERT_EQ(fatal.size(), 1u);
  EXPECT_NE(fatal[0].find("was changed after the run; nothing was undone"), std::string::npos);
  EXPECT_EQ(test::ReadFile(file), edited);
}

// A run killed between making its journal's folder and the record file changed
// nothing; undoing it changes nothing and is no error. A folder that is no
// journal's stays an error.
TEST(ChangeJournal, AFolderKilledBeforeItsRecordsIsAnEmptyJournal) {
  test::TWorkingDir dir;
  std::filesystem::create_directories(std::filesystem::path(dir / "bk") / "20261213-153012-1");
  std::filesystem::create_directories(std::filesystem::path(dir / "other"));
  std::vector<std::string> fatal;
  TEventer eventer;
  eventer.OnEvent = [&](const void*, TEventKind kind, const std::string& text) {
    if (kind == ekFatal) fatal.push_back(text);
  };
  UndoRun(dir / "bk/20261213-153012-1", &eventer);
  EXPECT_TRUE(fatal.empty()) << (fatal.empty() ? "" : fatal[0]);
  // Its record file made, its first line not yet written (that goes out with the
  // first record).
  test::WriteFile(dir / "bk/20261213-153012-2/journal.txt", "");
  UndoRun(dir / "bk/20261213-153012-2", &eventer);
  EXPECT_TRUE(fatal.empty()) << (fatal.empty() ? "" : fatal[0]);
  UndoRun(dir / "other", &eventer);
  ASSERT_EQ(fatal.size(), 1u);
  EXPECT_NE(fatal[0].find("holds no backup journal"), std::string::npos) << fatal[0];
}

// A record file whose last line lacks its line break was cut by a kill: that
// record counts as not written and the rest is undone. A line changed inside the
// records, or a record file emptied while saved data remain, is damage: the undo
// refuses and changes nothing.
TEST(ChangeJournal, ALineCutByAKillIsNotWrittenButDamageInsideIsRefused) {
  struct Case {
    const char* what;
    std::string (*change)(const std::string& records);
    bool damaged;
  } cases[] = {
      {"the last record cut before its line break",
       [](const std::string& t) { return t.substr(0, t.size() - 1); }, false},
      {"the last record cut in its middle",
       [](const std::string& t) { return t.substr(0, t.rfind("created")) + "crea"; }, false},
      {"a byte of an earlier record changed",
       [](const std::string& t) {
         std::string changed = t;
         changed[changed.find("range\t") + 6] = '2';
         return changed;
       },
       true},
      {"an earlier record left out",
       [](const std::string& t) {
         const std::size_t at = t.find("saved\t");
         return t.substr(0, at) + t.substr(t.find('\n', at) + 1);
       },
       true},
      {"the record file empty", [](const std::string&) { return std::string(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TWorkingDir dir;
    const std::string f = dir / "f.big", g = dir / "g.bin", made = dir / "new.txt";
    test::WriteFile(f, std::string(100, 'f'));
    test::WriteFile(g, "old g");
    std::string folder;
    {
      std::unique_ptr<TChangeJournal> journal = TChangeJournal::Start(dir / "bk");
      folder = journal->Folder();
      ChangeJournal()->BeforeOverwrite(f, {{10, 5}});
      WriteAt(f, 10, "XXXXX");
      ChangeJournal()->BeforeReplace(g);
      test::WriteFile(dir / "~g", "new g");
      platform::RenameFile(dir / "~g", g);
      ChangeJournal()->BeforeCreate(made);
      test::WriteFile(made, "made");
    }  // killed: no final records
    test::WriteFile(folder + "journal.txt", c.change(test::ReadFile(folder + "journal.txt")));
    std::vector<std::string> fatal;
    TEventer eventer;
    eventer.OnEvent = [&](const void*, TEventKind kind, const std::string& text) {
      if (kind == ekFatal) fatal.push_back(text);
    };
    UndoRun(folder, &eventer);
    if (c.damaged) {
      ASSERT_EQ(fatal.size(), 1u);
      EXPECT_NE(fatal[0].find(" is damaged: "), std::string::npos) << fatal[0];
      EXPECT_NE(fatal[0].find("; nothing was undone"), std::string::npos) << fatal[0];
      EXPECT_EQ(test::ReadFile(f).substr(10, 5), "XXXXX");
      EXPECT_EQ(test::ReadFile(g), "new g");
      EXPECT_FALSE(platform::PathExists(folder + "undone"));
    } else {
      EXPECT_TRUE(fatal.empty()) << fatal[0];
      EXPECT_EQ(test::ReadFile(f), std::string(100, 'f'));
      EXPECT_EQ(test::ReadFile(g), "old g");
    }
    EXPECT_EQ(test::ReadFile(made), "made");  // its record was never complete
  }
}

// Journals of earlier runs recorded each file's final state with a word-at-a-time
// hash (16 hex digits, no prefix); their files are still checked with it.
TEST(ChangeJournal, AJournalWithTheEarlierHashIsCheckedWithIt) {
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed since" : "as the run left it");
    test::TWorkingDir dir;
    const std::string file = dir / "f.bin";
    test::WriteFile(file, changed ? "WXYQ1234" : "WXYZ1234");
    const std::string folder = dir / "bk/20261101-120000-1";
    std::filesystem::create_directories(folder);
    {
      platform::TFileStream data(folder + "/1", platform::TOpenMode::kCreate);
      const std::uint8_t piece[16] = {0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
      data.Write(piece, sizeof piece);
      data.Write("abcd", 4);
    }
    // 98089fc0f2c9c31c: the earlier hash of the size (8) and the bytes "WXYZ".
    test::WriteFile(folder + "/journal.txt", "quarvel backup journal 1\nrange\t1\t8\t" + file +
                                                 "\nfinal\tranges\t8\t98089fc0f2c9c31c\t" + file +
                                                 "\nend");
    std::vector<std::string> fatal;
    TEventer eventer;
    eventer.OnEvent = [&](const void*, TEventKind kind, const std::string& text) {
      if (kind == ekFatal) fatal.push_back(text);
    };
    UndoRun(folder, &eventer);
    EXPECT_EQ(fatal.size(), changed ? 1u : 0u) << ::testing::PrintToString(fatal);
    EXPECT_EQ(test::ReadFile(file), changed ? "WXYQ1234" : "abcd1234");
  }
}

#ifndef _WIN32
// A tree that holds a named pipe is refused before anything is recorded, and the
// journal goes on working; a link is recorded as its text (one that holds a tab
// is refused), and undo makes the same link again.
TEST(ChangeJournal, APipeIsRefusedAndALinkIsKeptAsItsText) {
  test::TWorkingDir dir;
  test::WriteFile(dir / "piped/a.txt", "a");
  ASSERT_EQ(::mkfifo((dir / "piped/fifo").c_str(), 0644), 0);
  test::WriteFile(dir / "tabbed/a.txt", "a");
  std::filesystem::create_symlink("a\t.txt", dir / "tabbed/l");
  test::WriteFile(dir / "tree/a.txt", "a");
  std::filesystem::create_symlink("a.txt", dir / "tree/l");
  std::unique_ptr<TChangeJournal> journal = TChangeJournal::Start(dir / "bk");
  const std::string folder = journal->Folder();
  const auto refusal = [&](const std::string& tree) {
    try {
      ChangeJournal()->BeforeRemoveTree(dir / tree);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no refusal");
  };
  EXPECT_EQ(refusal("piped"), "The backup journal cannot keep " + (dir / "piped/fifo") +
                                  ", a named pipe, socket or device; it is not changed");
  EXPECT_EQ(refusal("tabbed"), "The backup journal cannot keep " + (dir / "tabbed/l") +
                                   ", a link whose text holds a tab or a line break; it is not "
                                   "changed");
  ChangeJournal()->BeforeRemoveTree(dir / "tree");
  std::filesystem::remove_all(dir / "tree");
  journal->Finish();
  const std::string records = test::ReadFile(folder + "journal.txt");
  EXPECT_EQ(records.find("piped"), std::string::npos) << records;
  EXPECT_NE(records.find("\nlink\ta.txt\t" + (dir / "tree/l") + "\t"), std::string::npos)
      << records;
  journal.reset();  // the run is over: its journal is free to be undone

  std::vector<std::string> events;
  TEventer eventer;
  eventer.OnEvent = [&](const void*, TEventKind kind, const std::string& text) {
    if (kind == ekFatal || kind == ekWarning) events.push_back(text);
  };
  UndoRun(folder, &eventer);
  EXPECT_TRUE(events.empty()) << ::testing::PrintToString(events);
  EXPECT_TRUE(platform::IsLink(dir / "tree/l"));
  EXPECT_EQ(std::filesystem::read_symlink(dir / "tree/l").string(), "a.txt");
  EXPECT_EQ(test::ReadFile(dir / "tree/l"), "a");
}

// Journals of earlier versions saved a link or a named pipe below a deleted tree
// as a second name of the entry itself. Their undo puts each back as it was and
// never opens the pipe; an undo that does is freed after a while and fails.
TEST(ChangeJournal, AnEarlierJournalsSavedLinkAndPipeGoBackUnopened) {
  test::TWorkingDir dir;
  const std::string folder = dir / "bk/20261101-120000-1/";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::mkfifo((folder + "1").c_str(), 0644), 0);
  std::filesystem::create_symlink("a.txt", folder + "2");
  test::WriteFile(folder + "3", "a");
  test::WriteFile(folder + "journal.txt",
                  "quarvel backup journal 1\nsaved\t1\t" + (dir / "tree/fifo") + "\nsaved\t2\t" +
                      (dir / "tree/lnk") + "\nsaved\t3\t" + (dir / "tree/a.txt") + "\nrmdir\t" +
                      (dir / "tree") + "\n");
  std::vector<std::string> fatal;
  TEventer eventer;
  eventer.OnEvent = [&](const void*, TEventKind kind, const std::string& text) {
    if (kind == ekFatal) fatal.push_back(text);
  };
  auto undo = std::async(std::launch::async, [&] { UndoRun(folder, &eventer); });
  if (undo.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
    // A reader waits on the pipe: a writer lets it go.
    const int fd = ::open((folder + "1").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    undo.wait();
    FAIL() << "the undo opened the pipe";
  }
  EXPECT_TRUE(fatal.empty()) << ::testing::PrintToString(fatal);
  EXPECT_EQ(platform::EntryKind(dir / "tree/fifo"), platform::TEntryKind::kSpecial);
  EXPECT_EQ(platform::ReadLink(dir / "tree/lnk"), "a.txt");
  EXPECT_EQ(test::ReadFile(dir / "tree/lnk"), "a");
}
#endif

}  // namespace
}  // namespace qvl
