// The list of the journals in a backup folder (-backups).
#include <set>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "journal/records.h"
#include "platform/files.h"

namespace qvl {

using namespace journal;

namespace {

// What a record did to its path, as the list of backups says it.
const char* ChangeWord(TRecordKind kind) {
  switch (kind) {
    case TRecordKind::kCreated:
    case TRecordKind::kMkdir:
      return "created";
    case TRecordKind::kRmdir:
      return "removed";
    case TRecordKind::kLink:
    case TRecordKind::kMode:
    case TRecordKind::kSaved:
    case TRecordKind::kRange:
      return "changed";
    case TRecordKind::kRan:
    case TRecordKind::kFinal:
    case TRecordKind::kEnd:
    case TRecordKind::kUnknown:
      break;  // never among the records that restore (ReadJournal keeps them apart)
  }
  return "changed";
}

}  // namespace

std::vector<std::string> DescribeBackups(const std::string& dirArg) {
  const std::string dir = platform::IncludeTrailingDelimiter(platform::ExpandFileName(dirArg));
  std::vector<std::string> lines;
  for (const std::string& name : JournalFolders(dir)) {
    const std::string folder = dir + name + platform::kPathDelim;
    lines.push_back(folder);
    // Cuts the folder name at fixed offsets of its YYYYMMDD-HHMMSS-N form: 0, 4 and 6 give the
    // date, 9, 11 and 13 the time, skipping the dash at offset 8.
    lines.push_back("  when: " + name.substr(0, 4) + "-" + name.substr(4, 2) + "-" +
                    name.substr(6, 2) + " " + name.substr(9, 2) + ":" + name.substr(11, 2) + ":" +
                    name.substr(13, 2));
    const auto j = PeekJournal(folder);
    const bool undone = platform::FileExists(folder + kUndone);
    const bool undoing = platform::FileExists(folder + kUndoing);
    // A journal that cannot be peeked gets a single state line, with no undo state or paths: a
    // record file that is there means unreadable records, none means nothing was recorded.
    if (!j) {
      lines.push_back(std::string("  state: ") +
                      (platform::FileExists(folder + kRecordFile)
                           ? "its records cannot be read (-undo says why)"
                           : "no change was recorded"));
      continue;
    }
    lines.push_back("  ran: " + (j->Ran.empty() ? std::string("(not recorded)") : j->Ran));
    lines.push_back(std::string("  state: ") +
                    (j->Ended ? "the run ended" : "the run did not end (stopped or killed)") +
                    (undone    ? "; undone"
                     : undoing ? "; an undo was begun and did not finish"
                               : "; not undone"));
    std::set<std::string> shown;
    for (const TRecord& r : j->Records) {
      // Each path is listed once, under the word of its first record; for example, a path with a
      // mode record and then a saved record shows as "changed" once.
      if (!shown.insert(r.Path).second) continue;
      lines.push_back(std::string("  ") + ChangeWord(r.Kind) + ": " + r.Path);
    }
    // The set is empty only when the journal holds no records.
    if (shown.empty()) lines.push_back("  no file was changed");
  }
  return lines;
}

}  // namespace qvl
