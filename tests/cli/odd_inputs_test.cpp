// End-to-end: archives and scripts as mod packages carry them. One bad entry
// costs only that entry, scripts are read however they arrive, and whole-file
// rewrites name the user's file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "support/archive_builder.h"
#include "support/cli_runner.h"
#include "support/fs_checker.h"
#include "support/fs_fixture.h"

namespace qvl::test {
namespace {

// Each test gets a fresh scratch directory in dir_ and runs the edition chosen by the parameter
// there, with no extra environment. When a test makes several runs, they share dir_, so later runs
// see the files that earlier ones left.
class OddInputsTest : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter true selects the builtin edition, and false the other one, as the
  // instantiation's names show.
  bool Builtin() const { return GetParam(); }
  TRunResult Quarvel(const std::vector<std::string>& args) {
    return RunProgram(ProgramPath(Builtin()), args, dir_.Path());
  }
  // A path in the scratch directory as the program shows it (file helpers take it too).
  std::string P(const std::string& name) const { return Shown(dir_ / name); }
  std::string Log() const { return WithoutCR(ReadFile(dir_ / "quarvel0.log")); }
  // Searches only standard output. The tests check standard error on its own, usually by expecting
  // it to be empty.
  static bool Has(const TRunResult& r, const std::string& text) {
    return r.Stdout.find(text) != std::string::npos;
  }
  // The statistics block is printed once a run reaches its end summary, so its presence separates
  // runs that went on past a fatal error from runs that stopped at once.
  static bool HasStatistics(const TRunResult& r) { return Has(r, "\nStatisics \n"); }

  TScratchDir dir_;
};

// Entries that no platform extracts: a name that leaves the target, one with a
// control byte, one whose data lie past the end of the archive. Around them, good
// entries that must all arrive.
TBytes ArchiveWithBadEntries() {
  // Offsets and sizes are set by hand: first.txt at 512 (5 bytes), last.txt at 1024 (4 bytes), and
  // the two bad-name entries sharing offset 768 (3 bytes). far.bin starts at 100000, far past the
  // end of the archive as built, so only its range makes it bad.
  TBytes big = BuildBigRaw({{"first.txt", 512, 5},
                            {"..", 768, 3},
                            {"a\x01"
                             "b",
                             768, 3},
                            {"far.bin", 100000, 10},
                            {"last.txt", 1024, 4}},
                           1280);
  // The payload lengths match the declared sizes: "first" is 5 bytes and "last" is 4. "bad" fills
  // the 3 bytes that both bad-name entries point at.
  Put(big, 512, "first");
  Put(big, 768, "bad");
  Put(big, 1024, "last");
  return big;
}

// Three bad entries give three FATALs and status 2. Each one costs only its own entry: stderr
// stays empty, the statistics are printed and both good files arrive.
TEST_P(OddInputsTest, UnpackingSkipsEachBadEntryWithAFatalAndExtractsTheRest) {
  WriteBytes(dir_ / "a.big", ArchiveWithBadEntries());
  const TRunResult r = Quarvel({"-depackbig", "a.big", "out"});
  EXPECT_EQ(r.Status, 2) << r.Stdout << r.Stderr;
  EXPECT_EQ(r.Stderr, "");
  EXPECT_TRUE(HasStatistics(r)) << r.Stdout;
  // Both bad-name messages give the archive path as the program shows it. The far.bin message has
  // a different shape, naming the archive as the one its data lie outside of.
  for (const std::string& fatal :
       {"     FATAL Cannot extract .. from " + P("a.big") + ": \"..\" is not a valid file name",
        "     FATAL Cannot extract a\x01"
        "b from " +
            P("a.big") +
            ": \"a\x01"
            "b\" is not a valid file name",
        "     FATAL Cannot extract far.bin: its data lie outside " + P("a.big")})
    EXPECT_TRUE(Has(r, fatal + "\n")) << fatal << "\n" << r.Stdout;
  EXPECT_TRUE(Has(r, "FATAL ERRORS: 3")) << r.Stdout;
  EXPECT_EQ(ReadFile(dir_ / "out/first.txt"), "first");
  EXPECT_EQ(ReadFile(dir_ / "out/last.txt"), "last");
  // No partial file may be left for the entry whose data lie outside the archive.
  EXPECT_FALSE(Exists(dir_ / "out/far.bin"));

  // A file system: the bad entries of zdata_00 cost neither its good ones nor zdata_01.
  BuildFileSystem(dir_ / "game/", {{0, {{"x.txt", "x"}}}, {1, {{"y.txt", "y"}}}});
  // Overwrites archive 00 after the file system is built, so it holds the bad entries while
  // archive 01 still holds y.txt. The count stays at 3, which shows that a file system run reports
  // the same bad entries once each.
  WriteBytes(dir_ / "game/zdata_00.big", ArchiveWithBadEntries());
  const TRunResult fs = Quarvel({"-depackfs", "game", "fsout"});
  EXPECT_EQ(fs.Status, 2) << fs.Stdout << fs.Stderr;
  EXPECT_EQ(fs.Stderr, "");
  EXPECT_TRUE(Has(fs, "     FATAL Cannot extract .. from ")) << fs.Stdout;
  EXPECT_TRUE(Has(fs, "FATAL ERRORS: 3")) << fs.Stdout;
  EXPECT_EQ(ReadFile(dir_ / "fsout/first.txt"), "first");
  EXPECT_EQ(ReadFile(dir_ / "fsout/last.txt"), "last");
  EXPECT_EQ(ReadFile(dir_ / "fsout/y.txt"), "y");
}

// Names Windows cannot give a file (or gives a device), and the same names on Linux.
TEST_P(OddInputsTest, NamesThePlatformCannotCreate) {
  // Device names are matched case-insensitively and whatever extension follows, so "Prn",
  // "COM9.dat", "lpt9.x.y" and "nul .txt" are all reserved on Windows. The last six names each
  // hold a character that Windows forbids in file names.
  const std::vector<std::string> reserved = {
      "nul",    "CON",      "aux.txt", "Prn", "com1",    "COM9.dat", "lpt1",  "lpt9.x.y",
      "conin$", "nul .txt", "a<b",     "a>b", "q\"uote", "p|ipe",    "what?", "st*r"};
  std::vector<TBigFile> files{{"before.txt", "before"}};
  for (const auto& name : reserved) files.push_back({name, "data of " + name});
  files.push_back({"after.txt", "after"});
  // Names that only look like reserved ones are ordinary everywhere.
  files.push_back({"nully", "n"});
  // Only COM1 to COM9 are reserved and "nul" must be the whole stem, so com10 and nully are
  // ordinary names on both platforms.
  files.push_back({"com10", "c"});
  WriteBytes(dir_ / "a.big", BuildBig(files));

  const TRunResult r = Quarvel({"-depackbig", "a.big", "out"});
  EXPECT_EQ(r.Stderr, "");
  EXPECT_EQ(ReadFile(dir_ / "out/before.txt"), "before");
  EXPECT_EQ(ReadFile(dir_ / "out/after.txt"), "after");
  EXPECT_EQ(ReadFile(dir_ / "out/nully"), "n");
  EXPECT_EQ(ReadFile(dir_ / "out/com10"), "c");
  // On Windows each of the 16 reserved names gets its own FATAL, the count equals reserved.size()
  // and the status is 2. On Linux all 16 are extracted with status 0.
  if (WindowsUnderTest()) {
    EXPECT_EQ(r.Status, 2) << r.Stdout;
    for (const auto& name : reserved)
      EXPECT_TRUE(Has(r, "     FATAL Cannot extract " + name + " from " + P("a.big") + ": \"" +
                             name + "\" is not a valid file name\n"))
          << name << "\n"
          << r.Stdout;
    EXPECT_TRUE(Has(r, "FATAL ERRORS: " + std::to_string(reserved.size()))) << r.Stdout;
  } else {
    EXPECT_EQ(r.Status, 0) << r.Stdout;
    for (const auto& name : reserved) EXPECT_EQ(ReadFile(dir_ / "out/" + name), "data of " + name);
  }

  // -e warns per file, as for any file it cannot write, and the run goes on.
  BuildFileSystem(dir_ / "game/", {{0, {{"nul", "n"}, {"a?b", "q"}, {"ok.txt", "ok"}}}});
  // The script mounts the file system and extracts every entry into eout/. Under -e a bad name
  // only warns, so the status stays 0 on both platforms.
  WriteFile(dir_ / "script.qvl", "mountfs game\n-e *, eout/\n");
  const TRunResult e = Quarvel({"script.qvl"});
  EXPECT_EQ(e.Status, 0) << e.Stdout << e.Stderr;
  EXPECT_EQ(ReadFile(dir_ / "eout/ok.txt"), "ok");
  // Comparing the match with WindowsUnderTest() requires the warning on Windows and forbids it on
  // Linux, where these names can be written.
  EXPECT_EQ(Has(e, "     WARNING Error extracting nul\n"), WindowsUnderTest()) << e.Stdout;
  EXPECT_EQ(Has(e, "     WARNING Error extracting a?b\n"), WindowsUnderTest()) << e.Stdout;
}

TEST_P(OddInputsTest, AnExtractionThatOverwritesAnEarlierOneOfTheRunIsReported) {
  // Two entries whose files are one file on this platform.
  const std::vector<std::pair<std::string, std::string>> pairs =
      WindowsUnderTest()
          ? std::vector<std::pair<std::string, std::string>>{{"Same.txt", "same.txt"}, {"a", "a."}}
          : std::vector<std::pair<std::string, std::string>>{{"d/m.txt", "d[slash]m.txt"}};
  // Each pair has an entry placed between its two names, so the later name overwrites a file
  // extracted earlier and not just the one before it. On Windows "Same.txt"/"same.txt" differ only
  // in case and "a"/"a." differ by a trailing dot. On Linux "d/m.txt" is written as
  // "d[slash]m.txt", the very name of the second entry.
  std::vector<TBigFile> files;
  for (const auto& [first, second] : pairs) {
    files.push_back({first, "first"});
    files.push_back({"between " + first, "b"});
    files.push_back({second, "second"});
  }
  WriteBytes(dir_ / "a.big", BuildBig(files));
  // Creating the output directories first keeps the "not found. Trying to create" warning out of
  // the runs, so the WARNINGS totals count only overwrites.
  for (const char* out : {"out", "fsout", "eout"}) std::filesystem::create_directory(dir_ / out);
  const TRunResult r = Quarvel({"-depackbig", "a.big", "out"});
  EXPECT_EQ(r.Status, 0) << r.Stdout << r.Stderr;
  for (const auto& [first, second] : pairs) {
    std::string file = first;
    // Rebuilds the first entry's file name on disk, e.g. "d/m.txt" becomes "d[slash]m.txt", which
    // the warning shows as P("out/d[slash]m.txt").
    if (const auto slash = file.find('/'); slash != std::string::npos)
      file.replace(slash, 1, "[slash]");
    const std::string warning = "     WARNING " + second + " overwrites " + first +
                                ", extracted earlier in this run to " + P("out/" + file) + "\n";
    EXPECT_TRUE(Has(r, warning)) << warning << r.Stdout;
    // Only the later entry of a pair warns. The first write replaced nothing from this run.
    EXPECT_FALSE(Has(r, "     WARNING " + first + " overwrites")) << r.Stdout;
  }
  // Expects 2 warnings on Windows and 1 on Linux. The second entry's data win, as the next check
  // shows.
  EXPECT_TRUE(Has(r, "WARNINGS: " + std::to_string(pairs.size()))) << r.Stdout;
  EXPECT_EQ(ReadFile(dir_ / (WindowsUnderTest() ? "out/a" : "out/d[slash]m.txt")), "second");

  // Two archives of a file system holding one name; two -e tasks writing one file.
  BuildFileSystem(dir_ / "game/", {{0, {{"x.txt", "zero"}, {"p.txt", "p"}}},
                                   {1, {{"x.txt", "one"}, {"q.txt", "q"}}}});
  // x.txt from archive 01 overwrites the one from archive 00. The warning names the archive of the
  // earlier copy, and the file ends up holding archive 01's data, "one".
  const TRunResult fs = Quarvel({"-depackfs", "game", "fsout"});
  EXPECT_EQ(fs.Status, 0) << fs.Stdout;
  EXPECT_TRUE(Has(fs, "     WARNING x.txt overwrites x.txt from " + P("game/zdata_00.big") +
                          ", extracted earlier"))
      << fs.Stdout;
  EXPECT_TRUE(Has(fs, "WARNINGS: 1")) << fs.Stdout;
  EXPECT_EQ(ReadFile(dir_ / "fsout/x.txt"), "one");

  // Two -e tasks write eout/same. The second warns and names both the earlier entry's archive and
  // the shared target.
  WriteFile(dir_ / "script.qvl", "mountfs game\n-e p.txt, eout/same\n-e q.txt, eout/same\n");
  const TRunResult e = Quarvel({"script.qvl"});
  EXPECT_TRUE(Has(e, "     WARNING q.txt overwrites p.txt from " + P("game/zdata_00.big") +
                         ", extracted earlier in this run to " + P("eout/same") + "\n"))
      << e.Stdout;
  EXPECT_EQ(ReadFile(dir_ / "eout/same"), "q");
}

// Writes text into a FIFO from another thread once the program opens it.
class TFifoWriter {
 public:
  // The thread blocks in open until a reader opens the FIFO. The text is moved into the thread, so
  // the caller's string is not needed once the constructor returns.
  TFifoWriter(const std::string& path, std::string text) : path_(path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    thread_ = std::thread([path, text = std::move(text)] {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      if (::write(fd, text.data(), text.size()) < 0) {
        // A program that closes the pipe unread: nothing more to do.
      }
      ::close(fd);
    });
  }
  // If the program already read the FIFO, the thread has ended and this open just succeeds.
  // Otherwise the brief read-side open lets the blocked writer's open return, so join cannot hang.
  ~TFifoWriter() {
    // A program that never opened the FIFO leaves the writer waiting for a reader.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    thread_.join();
  }
  // The object owns a running thread that the destructor joins. A copy would join it twice.
  TFifoWriter(const TFifoWriter&) = delete;
  TFifoWriter& operator=(const TFifoWriter&) = delete;

 private:
  std::string path_;
  std::thread thread_;
};

TEST_P(OddInputsTest, ScriptsAndIncludesFromPipes) {
  SKIP_ON_WINDOWS("a named pipe in the file system is a Linux thing");
  ::signal(SIGPIPE, SIG_IGN);  // a program that closes the pipe early must not end the test
  WriteFile(dir_ / "inc.txt", "trace included\n");
  {
    // The script itself comes from a FIFO and includes a regular file. Its lines must run in
    // order, before and after the include.
    TFifoWriter writer(dir_ / "script.fifo", "trace from the pipe\ninclude inc.txt\ntrace end\n");
    const TRunResult r = Quarvel({"script.fifo"});
    EXPECT_EQ(r.Status, 0) << r.Stdout << r.Stderr;
    EXPECT_TRUE(Has(r, "\nfrom the pipe\n")) << r.Stdout;
    EXPECT_TRUE(Has(r, "\nincluded\nend\n")) << r.Stdout;
  }
  {
    // Here the roles swap: a regular script includes a FIFO. The trace that follows the include
    // must come after the piped text.
    TFifoWriter writer(dir_ / "inc.fifo", "trace included from a pipe\n");
    WriteFile(dir_ / "script.qvl", "include inc.fifo\ntrace after\n");
    const TRunResult r = Quarvel({"script.qvl"});
    EXPECT_TRUE(Has(r, "\nincluded from a pipe\nafter\n")) << r.Stdout;
  }
}

// Both the script and its include start with a UTF-8 byte order mark, and the script also uses
// CRLF line ends. The first command of each file must still be read as trace.
TEST_P(OddInputsTest, AByteOrderMarkIsIgnored) {
  WriteFile(dir_ / "inc.txt", "\xEF\xBB\xBFtrace first included\ntrace second included\n");
  WriteFile(dir_ / "script.qvl", "\xEF\xBB\xBFtrace first\r\ninclude inc.txt\r\ntrace last\r\n");
  const TRunResult r = Quarvel({"script.qvl"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_TRUE(Has(r, "\nfirst\n")) << r.Stdout;
  EXPECT_TRUE(Has(r, "\nfirst included\nsecond included\nlast\n")) << r.Stdout;
  // Only a mark at the very start is one.
  WriteFile(dir_ / "script.qvl", "trace one\n\xEF\xBB\xBFtrace two\n");
  // Mid-file, the mark stays part of the line, so that line is not the command "trace two".
  EXPECT_FALSE(Has(Quarvel({"script.qvl"}), "\ntwo\n"));
}

// Three else lines without an open if: at the start, after a closed if, and after a closed
// if/else. Each prints the warning between the traces around it and runs on, giving WARNINGS: 3,
// while "never" in the false branch stays skipped.
TEST_P(OddInputsTest, ElseWithoutAnOpenIfWarnsAndGoesOn) {
  WriteFile(dir_ / "script.qvl",
            "trace a\n"
            "else\n"
            "trace b\n"
            "if x == x\n"
            "trace c\n"
            "endif\n"
            "else\n"
            "trace d\n"
            "if x == y\n"
            "trace never\n"
            "else\n"
            "trace e\n"
            "endif\n"
            "else\n"
            "trace f\n");
  const TRunResult r = Quarvel({"script.qvl"});
  EXPECT_EQ(r.Status, 0);
  const std::string orphan = "     WARNING else without an open if: ignored\n";
  EXPECT_TRUE(Has(r, "\na\n" + orphan + "b\n")) << r.Stdout;
  EXPECT_TRUE(Has(r, "\nc\n" + orphan + "d\n")) << r.Stdout;
  EXPECT_TRUE(Has(r, "\ne\n" + orphan + "f\n")) << r.Stdout;
  EXPECT_FALSE(Has(r, "\nnever\n")) << r.Stdout;
  EXPECT_TRUE(Has(r, "WARNINGS: 3")) << r.Stdout;

  // A goto into a true block: its else still skips to the endif, as ever.
  WriteFile(dir_ / "script.qvl",
            "goto :inside\n"
            "if x == x\n"
            ":inside\n"
            "trace in\n"
            "else\n"
            "trace skipped\n"
            "endif\n"
            "trace after\n");
  // Jumping past the if into its true block still pairs the else with that block: "skipped" is not
  // run and no orphan warning appears.
  const TRunResult jumped = Quarvel({"script.qvl"});
  EXPECT_TRUE(Has(jumped, "\nin\nafter\n")) << jumped.Stdout;
  EXPECT_FALSE(Has(jumped, "skipped")) << jumped.Stdout;
  EXPECT_FALSE(Has(jumped, "else without")) << jumped.Stdout;
}

// A missing script is only a warning, yet the status is 2 and the statistics are printed. A script
// of nothing but a comment gives 0.
TEST_P(OddInputsTest, AMissingScriptEndsWithStatusTwo) {
  const TRunResult r = Quarvel({"missing.qvl"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_TRUE(Has(r, "     WARNING File not found: " + P("missing.qvl") + "\n")) << r.Stdout;
  EXPECT_TRUE(HasStatistics(r)) << r.Stdout;
  EXPECT_TRUE(Has(r, "WARNINGS: 1")) << r.Stdout;
  // An existing script that plans nothing still ends with 0.
  WriteFile(dir_ / "empty.qvl", "; nothing\n");
  EXPECT_EQ(Quarvel({"empty.qvl"}).Status, 0);
}

// The list file's directory does not exist, so the rewrite fails with status 1. The error must
// quote the user's path and never the temporary name used while writing.
TEST_P(OddInputsTest, WholeFileRewritesNameTheUsersFile) {
  WriteBytes(dir_ / "a.big", BuildBig({{"x", "x"}}));
  const TRunResult r = Quarvel({"-l", "a.big", "missing/list.txt"});
  EXPECT_EQ(r.Status, 1) << r.Stdout;
  EXPECT_NE(r.Stderr.find(P("missing/list.txt") + "\""), std::string::npos) << r.Stderr;
  EXPECT_EQ(r.Stderr.find("quarvel-tmp"), std::string::npos) << r.Stderr;
}

// Both the list rewrite and the in-place compression must keep the file's mode, here owner
// read/write plus group read.
TEST_P(OddInputsTest, WholeFileRewritesKeepThePermissionBits) {
  SKIP_ON_WINDOWS("permission bits are POSIX");
  namespace fs = std::filesystem;
  WriteBytes(dir_ / "a.big", BuildBig({{"x", "x"}}));
  WriteFile(dir_ / "list.txt", "old");
  WriteFile(dir_ / "data.bin", std::string(300, 'd'));
  const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(dir_ / "list.txt", mode);
  fs::permissions(dir_ / "data.bin", mode);
  EXPECT_EQ(Quarvel({"-l", "a.big", "list.txt"}).Status, 0);
  // The list holds the single entry x, ended by CRLF.
  EXPECT_EQ(ReadFile(dir_ / "list.txt"), "x\r\n");
  EXPECT_EQ(fs::status(dir_ / "list.txt").permissions(), mode);
  EXPECT_EQ(Quarvel({"-compress", "data.bin"}).Status, 0);
  EXPECT_NE(ReadFile(dir_ / "data.bin"), std::string(300, 'd'));
  EXPECT_EQ(fs::status(dir_ / "data.bin").permissions(), mode);
}

// The names "builtin" and "quarvel" follow the parameter, as Builtin() reads it.
INSTANTIATE_TEST_SUITE_P(Editions, OddInputsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "builtin" : "quarvel"; });

}  // namespace
}  // namespace qvl::test
