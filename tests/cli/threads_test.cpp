// End-to-end: work on many files spread over threads (QUARVEL_THREADS) leaves
// the console, the log and every byte on disk exactly as one thread does, also
// when files fail in between.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "support/cli_runner.h"
#include "support/fs_fixture.h"

namespace qvl::test {
namespace {

// Game-like data (words and noise) that compresses, different per seed.
std::string Content(std::uint32_t seed, std::size_t size) {
  // Seven entries, two of them a line break and a space, so the words come out as text with lines;
  // the generator state is 32-bit unsigned and wraps modulo 2^32, so one seed always yields the
  // same bytes.
  static const char* const kWords[] = {"player", "team", "kit_home", "stadium",
                                       "\r\n",   " ",    "goal"};
  std::string out;
  // Each seed gives its own starting state; seed 0 starts at 7.
  std::uint32_t x = seed * 2654435761u + 7;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    // The top four bits give 0..15: values 0..10 (11 in 16) append a word and 5 in 16 append four
    // noise bytes, so most of the output repeats words and compresses.
    if ((x >> 28) < 11) {
      // Bits 16 and up choose the word, as (x >> 16) % 7.
      out += kWords[(x >> 16) % std::size(kWords)];
    } else {
      // Each noise byte advances the state once more and takes its top 8 bits.
      for (int k = 0; k < 4; ++k) out += static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    }
  }
  // A word or noise group can run past size by up to 7 bytes, so the text is cut back to exactly
  // size.
  out.resize(size);
  return out;
}

// Plain files of 1 KB .. 120 KB named f00.bin .. in sub.
void WriteMany(const std::string& dir, int count, const std::string& sub = "") {
  // File k gets 1000 + (k * 7919) % 120000 bytes, so k=0 gives 1000, k=1 gives 8919 and k=2 gives
  // 16838, all within 1000..120999.
  for (int k = 0; k < count; ++k) {
    char name[32];
    // Two digits keep f05 before f10 in name order for k below 100.
    std::snprintf(name, sizeof name, "f%02d.bin", k);
    // sub is joined to dir with no separator added, so a sub without a trailing slash becomes a
    // name prefix, as "d/plain" makes d/plainf00.bin.
    WriteFile(dir + sub + name, Content(static_cast<std::uint32_t>(k), 1000 + (k * 7919) % 120000));
  }
}

// The text without the lines that differ from run to run (run time, date), the
// scratch directory shown as "<dir>".
std::string Steady(const std::string& text, const std::string& dir) {
  // Carriage returns go first, so output with CR LF compares equal to output without.
  std::istringstream in(WithoutCR(text));
  std::string line, out;
  const std::string shown = Shown(dir);
  while (std::getline(in, line)) {
    // rfind with position 0 tests whether the line starts with the text.
    if (line.rfind("EXECUTION TIME", 0) == 0 || line.rfind("[", 0) == 0) continue;
    // Every place the scratch directory appears, in the form the program prints it, is replaced,
    // so runs in two scratch directories compare equal.
    for (std::size_t at; (at = line.find(shown)) != std::string::npos;)
      line.replace(at, shown.size(), "<dir>/");
    // Every kept line gets a newline, so a last line with or without one gives the same text.
    out += line + "\n";
  }
  return out;
}

// Every file under dir with its bytes; logs as Steady text.
std::map<std::string, std::string> Tree(const std::string& dir) {
  // Keys are paths relative to dir with forward slashes, so trees from two scratch directories
  // compare name by name.
  std::map<std::string, std::string> files;
  namespace fs = std::filesystem;
  const fs::path root = HostPath(dir);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), root).generic_string();
    const std::string bytes = ReadFile(entry.path().string());
    // The name is relative, so only logs at the top of dir (name starting "quarvel", ending
    // ".log") are filtered; the size check keeps substr in range.
    files[name] =
        name.rfind("quarvel", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".log"
            ? Steady(bytes, dir)
            : bytes;
  }
  return files;
}

// One case, run once on one thread and once on four.
struct TScenario {
  const char* what;
  std::function<void(const std::string& dir)> setup;
  std::vector<std::string> args;
  // Extra environment for the run; QUARVEL_THREADS is set over it for each of the two runs.
  std::map<std::string, std::string> env;
  const char* held = nullptr;     // a file another run holds open during the run
  const char* changed = nullptr;  // a file the run must change
};

// Each scenario is set up twice in fresh scratch directories; exit status, console text and every
// file on disk must match between 1 and 4 threads, and the run must change the file it names.
TEST(ThreadsTest, ManyFilesGiveTheSameOutputAndBytesAsOneThread) {
  // Captured by reference by the setups that use it.
  const std::string huge(16 * 1024 * 1024, 'z');  // one byte too many for the size field
  const TScenario scenarios[] = {
      {"-compress of a mask, with files left alone in between",
       [&](const std::string& dir) {
         WriteMany(dir, 40, "c/");
         // A file already compressed, to be left as it is.
         WriteFile(dir + "c/f05.bin", LiteralCompressed(Content(5, 3000)));  // already compressed
         WriteFile(dir + "c/f11.bin", "");
         WriteFile(dir + "c/f17.bin", huge);
         WriteFile(dir + "c/f18.bin", "\x10\xFB");  // begins like compressed data
         // A file the run cannot rewrite, so one file fails partway through the mask.
         MakeReadOnly(dir + "c/f23.bin");
       },
       {"-compress", "c/*.bin"},
       {},
       nullptr,
       "c/f39.bin"},
      {"-decompress of a mask: compressed, plain, damaged and too short",
       [&](const std::string& dir) {
         WriteMany(dir, 36, "d/");
         // ASSERT_EQ inside the lambda returns only from the lambda, so a failing compress ends
         // this setup and not the scenario loop.
         ASSERT_EQ(
             RunProgram(ProgramPath(), {"-compress", "d/*.bin"}, dir, {{"QUARVEL_THREADS", "1"}})
                 .Status,
             0);
         WriteMany(dir, 6, "d/plain");  // d/plainf00.bin ...: not compressed
         WriteFile(dir + "d/f07.bin", LiteralCompressed(Content(7, 5000)));
         // Cut to half its length, so the file ends before its data does.
         std::string damaged = ReadFile(dir + "d/f12.bin");
         damaged.resize(damaged.size() / 2);
         WriteFile(dir + "d/f12.bin", damaged);  // ends before its declared size
         // Built with an explicit length because the embedded zero byte would otherwise end the
         // string.
         WriteFile(dir + "d/f20.bin", std::string("\x10\xFB\x00", 3));
         WriteFile(dir + "d/f21.bin", "");
         // Cannot be rewritten, so the decompression of that file fails.
         MakeReadOnly(dir + "d/f30.bin");
       },
       {"-decompress", "d/*.*"},
       {},
       nullptr,
       "d/f35.bin"},
      {"-compress of every file, among them leftovers of a stopped run",
       [&](const std::string& dir) {
         WriteMany(dir, 12, "l/");
         // Names of files a stopped run leaves behind; the second one is written in upper case.
         WriteFile(dir + "l/f03.bin.quarvel-tmp", Content(50, 7000));
         WriteFile(dir + "l/f05.bin.QUARVEL-AHEAD", Content(51, 9000));
       },
       {"-compress", "l/*"},
       {},
       nullptr,
       "l/f11.bin"},
      {"-compress ended by a failing write halfway",
       [&](const std::string& dir) { WriteMany(dir, 30, "w/"); },
       {"-compress", "w/*.bin"},
       {{"QUARVEL_FAULT", "write:9"}},
       nullptr,
       "w/f00.bin"},
      {"-compress ended by a file another run holds",
       [&](const std::string& dir) { WriteMany(dir, 30, "h/"); },
       {"-compress", "h/*.bin"},
       {},
       "h/f14.bin",
       "h/f13.bin"},
      {"a script storing many files compressed, with a hashed image and a file too large",
       [&](const std::string& dir) {
         BuildFileSystem(dir + "game/",
                         {{0, {{"t.fsh", MakeFsh("a,0x11111111")}, {"f03.bin", "old"}}}});
         WriteMany(dir, 40, "mods/");
         WriteFile(dir + "mods/f09.bin", LiteralCompressed(Content(9, 4000)));
         WriteFile(dir + "mods/f25.bin", huge);
         WriteFile(dir + "mods/t.fsh", LiteralCompressed(MakeFsh("b,0x22222222")));
         WriteFile(dir + "script.txt",
                   "mountfs game\nfshhashing retrieve_only\n-r *|c, mods/t.fsh\n"
                   "fshhash 0x33333333\n-ar *|c, mods/*.bin\n");
       },
       {"script.txt"},
       {},
       nullptr,
       "game/zdata_00.big"},
  };
  for (const TScenario& s : scenarios) {
    std::map<std::string, std::string> before;
    TRunResult results[2];
    std::map<std::string, std::string> trees[2];
    std::string dirs[2];
    const char* const threads[2] = {"1", "4"};
    for (int t = 0; t < 2; ++t) {
      // A new scratch directory each run; its path is kept in dirs[t] for Steady after the
      // directory is gone.
      TScratchDir dir;
      dirs[t] = dir.Path();
      s.setup(dir.Path());
      // Setup writes the same content both times, so the tree before the one-thread run stands for
      // both.
      if (t == 0) before = Tree(dir.Path());
      std::map<std::string, std::string> env = s.env;
      env["QUARVEL_THREADS"] = threads[t];
      std::unique_ptr<THeldFile> held;
      // Another handle keeps the file open for the whole run.
      if (s.held != nullptr) held = std::make_unique<THeldFile>(dir / s.held);
      results[t] = RunProgram(ProgramPath(), s.args, dir.Path(), env);
      // Released before the tree is read.
      held.reset();
      trees[t] = Tree(dir.Path());
      // Clears the read-only mark on the held file before the scratch directory is dropped.
      if (s.held != nullptr) MakeReadOnly(dir / s.held, false);
    }
    EXPECT_EQ(results[1].Status, results[0].Status) << s.what;
    EXPECT_EQ(Steady(results[1].Stdout, dirs[1]), Steady(results[0].Stdout, dirs[0])) << s.what;
    EXPECT_EQ(Steady(results[1].Stderr, dirs[1]), Steady(results[0].Stderr, dirs[0])) << s.what;
    // Checked apart from the loop below, which only looks up names of the one-thread tree; an
    // extra file in the four-thread tree shows only here.
    EXPECT_EQ(trees[1].size(), trees[0].size()) << s.what;
    for (const auto& [name, bytes] : trees[0]) {
      const auto other = trees[1].find(name);
      // ASSERT stops the test so that other is never dereferenced at end().
      ASSERT_NE(other, trees[1].end()) << s.what << ": " << name;
      EXPECT_TRUE(other->second == bytes) << s.what << ": " << name << " differs";
    }
    // The run did its work: the file named changed.
    EXPECT_NE(trees[0][s.changed], before[s.changed]) << s.what << "\n" << results[0].Stdout;
  }
}

// Kills a run of program at a moment while it works through the files: once
// its output names the file given, or at its end. Linux only.
void RunAndKill(const std::vector<std::string>& args, const std::string& dir,
                const std::map<std::string, std::string>& env, const std::string& mark) {
  // Output goes to a scratch directory of its own, so it is not part of dir's files.
  const TScratchDir outputDir;
  const std::string output = outputDir / "output.txt";
  // The program runs in the background; its console output is written to output.txt.
  const int pid = StartProgram(ProgramPath(), args, dir, env, output);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // waitpid with WNOHANG returns 0 while the program still runs; if it ends by itself the loop
  // stops with it reaped.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    // Once the mark appears or 60 seconds pass, SIGKILL stops it with no chance to clean up, and
    // the blocking waitpid reaps it.
    if (ReadFile(output).find(mark) != std::string::npos ||
        std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return;
    }
    // Polls the output file every millisecond.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A run after killed runs must remove every leftover, keep a user's file with a similar name, and
// end with exactly the files a clean one-thread run makes.
TEST(ThreadsTest, LeftoversOfStoppedRunsGoAndAreNeverTakenAsTheUsersFiles) {
  // What a clean run on one thread makes of the files.
  std::map<std::string, std::string> expected;
  {
    TScratchDir dir;
    WriteMany(dir.Path(), 24, "k/");
    // Its name resembles a leftover's but it belongs to the user and must be compressed like any
    // other file.
    WriteFile(dir / "k/notes.quarvel-older", Content(90, 3000));  // a user's file
    ASSERT_EQ(
        RunProgram(ProgramPath(), {"-compress", "k/*"}, dir.Path(), {{"QUARVEL_THREADS", "1"}})
            .Status,
        0);
    // Only k is compared, so logs at the top of the scratch directory are left out.
    expected = Tree(dir / "k");
  }
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("QUARVEL_THREADS=") + threads);
    TScratchDir dir;
    WriteMany(dir.Path(), 24, "k/");
    WriteFile(dir / "k/notes.quarvel-older", Content(90, 3000));
    // What stopped runs leave beside the files, earlier versions' included.
    for (const char* name :
         {"f03.bin.quarvel-ahead", "f04.bin.quarvel-ahead2", "f05.bin.quarvel-old",
          "f06.bin.quarvel-tmp", "F07.BIN.QUARVEL-TMP1", "f08.bin.quarvel-new"})
      WriteFile(dir / (std::string("k/") + name), Content(80, 5000));
    // A run on several threads killed part way.
    if (!WindowsUnderTest())
      RunAndKill({"-compress", "k/*"}, dir.Path(), {{"QUARVEL_THREADS", "4"}},
                 "Compressing f10.bin");
    const TRunResult r =
        RunProgram(ProgramPath(), {"-compress", "k/*"}, dir.Path(), {{"QUARVEL_THREADS", threads}});
    EXPECT_EQ(r.Status, 0) << r.Stdout;
    // No leftover name may appear among the files the run reports.
    EXPECT_EQ(r.Stdout.find(".quarvel-a"), std::string::npos) << r.Stdout;
    EXPECT_EQ(r.Stdout.find(".quarvel-t"), std::string::npos) << r.Stdout;
    // The newline keeps notes.quarvel-older from matching.
    EXPECT_EQ(r.Stdout.find(".quarvel-old\n"), std::string::npos) << r.Stdout;
    EXPECT_NE(r.Stdout.find("(Compressing notes.quarvel-older)"), std::string::npos) << r.Stdout;
    const std::map<std::string, std::string> tree = Tree(dir / "k");
    std::vector<std::string> names, expectedNames;
    for (const auto& [name, bytes] : tree) names.push_back(name);
    for (const auto& [name, bytes] : expected) expectedNames.push_back(name);
    // Names are compared first, so a failure lists which files are extra or missing before the
    // bytes are compared.
    EXPECT_EQ(names, expectedNames);
    EXPECT_TRUE(tree == expected) << "the files differ from a clean run's";
  }
}

}  // namespace
}  // namespace qvl::test
