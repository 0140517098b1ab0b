// Journal folders damaged at will, undone on the in-memory disk. Each input first
// runs the same journalled changes (bytes written in place, a file replaced, a
// file created, a file grown; the run ended or killed before its end), then
// changes the journal's folder as the input says (bytes of the record file or of
// a saved copy set, cut, inserted, copies deleted or swapped) and undoes it. The
// undo must either refuse and change nothing, or give back every file exactly as
// the records that survive say: a record file whose complete lines are the
// run's first lines, followed by at most a line without its line break (a record
// cut by a kill), is a journal of a run killed there; anything else is damage.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "diag/eventer.h"
#include "fuzz/fake_platform.h"
#include "fuzz/fuzz_support.h"
#include "journal/journal.h"
#include "platform/files.h"
#include "platform/stream.h"

namespace {

using namespace qvl;
using TFiles = std::map<std::string, std::string>;

const std::string kDir = "/w/";
const std::string kBackups = "/w/bk";

std::string Pattern(std::size_t size, char seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7 % 61);
  return s;
}

TFiles Before() {
  return {{kDir + "a.big", Pattern(300, 'a')},
          {kDir + "b.txt", Pattern(40, 'b')},
          {kDir + "c.bin", Pattern(12, 'c')}};
}

void Put(const std::string& path, std::int64_t offset, const std::string& bytes) {
  platform::TFileStream file(path, platform::TOpenMode::kReadWrite);
  file.Seek(offset);
  file.Write(bytes.data(), bytes.size());
}

void Create(const std::string& path, const std::string& bytes) {
  platform::TFileStream file(path, platform::TOpenMode::kCreate);
  file.Write(bytes.data(), bytes.size());
}

// The files outside the journal's folder.
TFiles Work() {
  TFiles files;
  for (const auto& [path, content] : fuzz::Disk().Files)
    if (path.rfind(kBackups + "/", 0) != 0) files[path] = content;
  return files;
}

// The paths the run's records name, in the order of their records; each file
// has one record, so a journal cut after k records restores the first k.
const std::vector<std::string>& RecordedPaths() {
  static const std::vector<std::string> paths = {kDir + "a.big", kDir + "b.txt", kDir + "new.txt",
                                                 kDir + "c.bin"};
  return paths;
}

// Runs the changes with a journal; returns its folder (with its delimiter).
std::string JournalledRun(bool ended) {
  std::unique_ptr<TChangeJournal> journal = TChangeJournal::Start(kBackups);
  const std::string folder = journal->Folder();
  ChangeJournal()->BeforeOverwrite(kDir + "a.big", {{10, 20}, {290, 30}});
  Put(kDir + "a.big", 10, Pattern(20, 'X'));
  Put(kDir + "a.big", 290, Pattern(30, 'Y'));
  ChangeJournal()->BeforeReplace(kDir + "b.txt");
  Create(kDir + "b.new", "replaced whole");
  platform::RenameFile(kDir + "b.new", kDir + "b.txt");
  ChangeJournal()->BeforeCreate(kDir + "new.txt");
  Create(kDir + "new.txt", "made by the run");
  ChangeJournal()->BeforeOverwrite(kDir + "c.bin", {{8, 100}});
  Put(kDir + "c.bin", 8, Pattern(100, 'Z'));
  if (ended) journal->Finish();
  return folder;
}

std::vector<std::string> CompleteLines(const std::string& text, std::string& rest) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t eol; (eol = text.find('\n', at)) != std::string::npos; at = eol + 1)
    lines.push_back(text.substr(at, eol - at + 1));
  rest = text.substr(at);
  return lines;
}

// The data files of the folder, by name.
std::vector<std::string> DataFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& [path, content] : fuzz::Disk().Files)
    if (path.rfind(folder, 0) == 0 && path.substr(folder.size()) != "journal.txt")
      names.push_back(path);
  return names;
}

void Damage(fuzz::TInput& in, const std::string& folder) {
  std::string& records = fuzz::Disk().Files[folder + "journal.txt"];
  for (int steps = 0; steps < 8; ++steps) {
    const std::uint8_t op = in.Byte();
    if (op == 0) break;
    const std::vector<std::string> data = DataFiles(folder);
    std::string& target =
        (op & 1) != 0 || data.empty() ? records : fuzz::Disk().Files[data[in.Byte() % data.size()]];
    const std::size_t at = target.empty() ? 0 : (in.Byte() << 8 | in.Byte()) % (target.size() + 1);
    switch ((op >> 1) % 6) {
      case 0:  // one byte set
        if (at < target.size()) target[at] = static_cast<char>(in.Byte());
        break;
      case 1:  // cut
        target.resize(at);
        break;
      case 2: {  // bytes inserted
        std::string bytes(in.Byte() % 24, '\0');
        for (char& c : bytes) c = static_cast<char>(in.Byte());
        target.insert(at, bytes);
        break;
      }
      case 3:  // a saved copy deleted
        if (!data.empty()) fuzz::Disk().Files.erase(data[in.Byte() % data.size()]);
        break;
      case 4:  // two saved copies swapped
        if (data.size() >= 2) {
          const std::size_t i = in.Byte() % data.size(), k = in.Byte() % data.size();
          std::swap(fuzz::Disk().Files[data[i]], fuzz::Disk().Files[data[k]]);
        }
        break;
      case 5: {  // a run of bytes copied from elsewhere in the record file
        if (records.empty()) break;
        const std::size_t from = (in.Byte() << 8 | in.Byte()) % records.size();
        const std::string piece = records.substr(from, in.Byte() % 64);
        records.insert(std::min(at, records.size()), piece);
        break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::TInput in(data, size);
  const bool ended = (in.Byte() & 1) != 0;
  fuzz::ResetDisk(Before());
  const TFiles before = Work();
  const std::string folder = JournalledRun(ended);
  const TFiles after = Work();
  std::string runTail;
  const std::vector<std::string> runLines =
      CompleteLines(fuzz::Disk().Files[folder + "journal.txt"], runTail);

  Damage(in, folder);
  std::string tail;
  const std::vector<std::string> lines =
      CompleteLines(fuzz::Disk().Files[folder + "journal.txt"], tail);

  // A first line damaged into the earlier version's, with no complete record
  // after it, reads as the journal of a run of that version stopped before its
  // first record was whole: a saved copy may already be there (it is written
  // before its record), and nothing was changed yet. The undo then rightly
  // changes nothing.
  const bool earlierVersion = !lines.empty() && lines[0] == "quarvel backup journal 1\n";
  const bool emptyEarlierJournal = earlierVersion && lines.size() == 1;
  // With records after it, such a journal is out of this harness's reach: the
  // earlier version's records carry no line checks, sizes or hashes, so damage
  // to them reads as other records of that version, and no oracle can tell which
  // the run wrote. (The undo still refuses what no run writes, such as a relative
  // path; the unit tests check that.)
  if (earlierVersion && !emptyEarlierJournal) return 0;
  std::vector<std::string> fatal;
  TEventer eventer;
  eventer.OnEvent = [&](const void*, TEventKind kind, const std::string& text) {
    if (kind == ekFatal) fatal.push_back(text);
  };
  UndoRun(folder, &eventer);
  const TFiles now = Work();
  if (!fatal.empty()) {
    FUZZ_CHECK(now == after, "a refused undo changed files: " + fatal[0]);
    return 0;
  }
  if (emptyEarlierJournal) {
    FUZZ_CHECK(now == after, "the undo of an empty journal changed files");
    return 0;
  }
  // Undone: the record file must be the run's, cut after its kth complete line.
  std::size_t k = 0;
  while (k < lines.size() && k < runLines.size() && lines[k] == runLines[k]) ++k;
  FUZZ_CHECK(k == lines.size(), "an undo went on after a line that the run did not write");
  const bool whole = k == runLines.size() && tail == runTail;
  TFiles expected = after;
  if (whole || k == 0) {
    expected = whole ? before : after;
  } else {
    // Lines after the first: one record each, then the final records.
    const std::size_t records = std::min(k - 1, RecordedPaths().size());
    for (std::size_t r = 0; r < records; ++r) {
      const std::string& path = RecordedPaths()[r];
      if (before.count(path) != 0) {
        expected[path] = before.at(path);
      } else {
        expected.erase(path);
      }
    }
  }
  FUZZ_CHECK(now == expected, "the undo gave back neither exactly nor nothing");
  // Undone once: a second undo changes nothing.
  UndoRun(folder, &eventer);
  FUZZ_CHECK(fatal.empty() && Work() == now, "a second undo changed files");
  return 0;
}
