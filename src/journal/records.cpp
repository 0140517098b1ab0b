// The record kinds' names, the hashes and the reading of a record file, shared
// by the run side, the undo and the list of backups.
#include "journal/records.h"

#include <exception>

#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/tree.h"

namespace qvl::journal {
namespace {

// A 64-bit hash fed a word at a time, as the first journals recorded it (16 hex
// digits); kept to check the files of those journals.
class THash {
 public:
  void Add(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      h_ = (h_ ^ w) * 0x9E3779B97F4A7C15ULL;
      h_ ^= h_ >> 32;
    }
    for (; i < n; ++i) h_ = (h_ ^ p[i]) * 0x100000001B3ULL;
  }
  void Add(std::int64_t v) { Add(LittleEndian(v).data(), 8); }
  std::string Hex() const {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h_));
    return text;
  }

 private:
  std::uint64_t h_ = 0xCBF29CE484222325ULL;
};

// "whole": the whole file; "ranges": the given spans (clipped to the size).
template <class THashKind>
void HashFile(const std::string& path, std::int64_t size, bool whole,
              const std::vector<TByteRange>& spans, THashKind& h) {
  platform::TFileStream file(path, platform::TOpenMode::kRead);
  TSpanBuffer buffer;
  h.Add(size);
  if (whole && size > kWholeHashLimit) {
    // Reading a rebuilt archive of a gigabyte again would cost as much as writing
    // it: the file's identity and time of last write stand for the bytes between
    // its first and last megabyte. A change in place moves the time; a
    // replacement changes the identity.
    const std::string identity = platform::FileIdentity(path);
    h.Add(reinterpret_cast<const std::uint8_t*>(identity.data()), identity.size());
    HashSpan(file, 0, kEdge, h, buffer);
    HashSpan(file, size - kEdge, size, h, buffer);
  } else if (whole) {
    HashSpan(file, 0, size, h, buffer);
  } else {
    for (const TByteRange& r : spans)
      HashSpan(file, std::min(r.Offset, size), std::min(r.Offset + r.Length, size), h, buffer);
  }
}

std::vector<std::string> SplitTabs(const std::string& line, std::size_t fields) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (out.size() + 1 < fields) {
    const std::size_t tab = line.find('\t', at);
    if (tab == std::string::npos) break;
    out.push_back(line.substr(at, tab - at));
    at = tab + 1;
  }
  out.push_back(line.substr(at));  // the path, which may hold tabs
  return out;
}

// One complete line (without its check) as a record; raises when it is none.
void ParseRecord(const std::string& line, int number, bool checked, TJournalText& j) {
  const auto bad = [&] { return Damaged("line " + std::to_string(number) + " is not a record"); };
  TRecord r;
  r.Kind = RecordKindNamed(line.substr(0, line.find('\t')));
  r.Line = number;
  switch (r.Kind) {
    case TRecordKind::kCreated:
    case TRecordKind::kMkdir:
    case TRecordKind::kRmdir: {
      const auto f = SplitTabs(line, 2);
      if (f.size() != 2 || f[1].empty()) throw bad();
      r.Path = f[1];
      break;
    }
    case TRecordKind::kSaved:
      if (checked) {
        const auto f = SplitTabs(line, 6);
        if (f.size() != 6 || !IsNumber(f[1]) || !IsNumber(f[2]) || f[3].empty() ||
            !IsNumber(f[4]) || f[5].empty())
          throw bad();
        r.Data = f[1], r.DataSize = std::stoll(f[2]), r.DataHash = f[3], r.Mode = std::stoll(f[4]);
        r.Path = f[5];
      } else {
        const auto f = SplitTabs(line, 3);
        if (f.size() != 3 || !IsNumber(f[1]) || f[2].empty()) throw bad();
        r.Data = f[1], r.Path = f[2];
      }
      break;
    case TRecordKind::kRange:
      if (checked) {
        const auto f = SplitTabs(line, 7);
        if (f.size() != 7 || !(f[1] == "-" || IsNumber(f[1])) || !IsNumber(f[2]) ||
            !IsNumber(f[3]) || f[4].empty() || (f[1] == "-") != (f[4] == "-") || !IsNumber(f[5]) ||
            f[6].empty())
          throw bad();
        r.Data = f[1], r.OldSize = std::stoll(f[2]), r.DataSize = std::stoll(f[3]);
        r.DataHash = f[4], r.Mode = std::stoll(f[5]), r.Path = f[6];
      } else {
        const auto f = SplitTabs(line, 4);
        if (f.size() != 4 || !(f[1] == "-" || IsNumber(f[1])) || !IsNumber(f[2]) || f[3].empty())
          throw bad();
        r.Data = f[1], r.OldSize = std::stoll(f[2]), r.Path = f[3];
      }
      break;
    case TRecordKind::kRan: {
      const auto f = SplitTabs(line, 2);
      if (f.size() != 2) throw bad();
      j.Ran = f[1];
      return;
    }
    case TRecordKind::kLink: {
      const auto f = SplitTabs(line, 3);
      if (f.size() != 3 || f[1].empty() || f[2].empty()) throw bad();
      r.Data = f[1], r.Path = f[2];
      break;
    }
    case TRecordKind::kMode: {
      if (!checked) throw bad();  // journals of version 1 have no mode records
      const auto f = SplitTabs(line, 3);
      if (f.size() != 3 || !IsNumber(f[1]) || f[2].empty()) throw bad();
      r.Mode = std::stoll(f[1]), r.Path = f[2];
      break;
    }
    case TRecordKind::kFinal: {
      const auto f = SplitTabs(line, 5);
      // No file there (or none that is read): a negative size and no hash.
      const bool missing = f.size() == 5 && f[2].size() > 1 && f[2][0] == '-' &&
                           IsNumber(f[2].substr(1)) && f[3] == "-";
      if (f.size() != 5 || (f[1] != "whole" && f[1] != "ranges") ||
          !(missing || (IsNumber(f[2]) && f[3] != "-")) || !platform::IsAbsolutePath(f[4]))
        throw bad();
      j.Finals.push_back({f[1] == "whole", std::stoll(f[2]), f[3] == "-" ? "" : f[3], f[4]});
      return;
    }
    case TRecordKind::kEnd:
      // The end is the last record and has no line break after it (see ReadJournal):
      // as a complete line it is none.
      throw bad();
    case TRecordKind::kUnknown:
      throw bad();
  }
  // The writer records every path absolute: a relative one would have the undo
  // write where the run never did.
  if (!platform::IsAbsolutePath(r.Path)) throw bad();
  j.Records.push_back(r);
}

}  // namespace

std::string Record(TRecordKind kind, std::initializer_list<std::string> fields) {
  std::string record(RecordName(kind));
  for (const std::string& field : fields) record += "\t" + field;
  return record;
}

void FileState(const std::string& path, bool whole, const std::vector<TByteRange>& spans,
               const std::string& like, std::int64_t& size, std::string& hash) {
  hash.clear();
  if (platform::TargetKind(path) == platform::TEntryKind::kSpecial) {
    size = -2;  // never opened, and never taken for the file or its absence
    return;
  }
  size = platform::FileExists(path) ? platform::FileSize(path) : -1;
  if (size < 0) return;
  if (like.size() == 16) {
    THash h;
    HashFile(path, size, whole, spans, h);
    hash = h.Hex();
  } else {
    TLaneHash h;
    HashFile(path, size, whole, spans, h);
    hash = h.Hex();
  }
}

void SavedCopyState(const std::string& path, std::int64_t& size, std::string& hash) {
  FileState(path, true, {}, TLaneHash::kPrefix, size, hash);
}

std::string LineCheck(const std::string& previous, const std::string& record) {
  TLaneHash h;
  h.Add(reinterpret_cast<const std::uint8_t*>(previous.data()), previous.size());
  h.Add(static_cast<std::int64_t>(previous.size()));
  h.Add(reinterpret_cast<const std::uint8_t*>(record.data()), record.size());
  return h.Hex().substr(std::strlen(TLaneHash::kPrefix));
}

std::vector<TByteRange> Cover(std::vector<TByteRange>& spans, TByteRange r) {
  std::vector<TByteRange> fresh;
  std::int64_t at = r.Offset;
  const std::int64_t end = r.Offset + r.Length;
  for (const TByteRange& s : spans) {
    if (s.Offset + s.Length <= at) continue;
    if (s.Offset >= end) break;
    if (s.Offset > at) fresh.push_back({at, s.Offset - at});
    at = std::max(at, s.Offset + s.Length);
  }
  if (at < end) fresh.push_back({at, end - at});
  spans.push_back(r);
  std::sort(spans.begin(), spans.end(),
            [](const TByteRange& a, const TByteRange& b) { return a.Offset < b.Offset; });
  std::vector<TByteRange> merged;
  for (const TByteRange& s : spans) {
    if (!merged.empty() && s.Offset <= merged.back().Offset + merged.back().Length) {
      merged.back().Length =
          std::max(merged.back().Offset + merged.back().Length, s.Offset + s.Length) -
          merged.back().Offset;
    } else if (s.Length > 0) {
      merged.push_back(s);
    }
  }
  spans = std::move(merged);
  return fresh;
}

void CopyWhole(const std::string& from, const std::string& to) {
  platform::TFileStream source(from, platform::TOpenMode::kRead);
  platform::TFileStream out(to, platform::TOpenMode::kCreate);
  out.CopyFrom(source, source.Size());
  out.Flush();
}

EQuarvelError Damaged(const std::string& why) { return EQuarvelError(why, kDamaged); }

bool IsNumber(const std::string& text) {
  return !text.empty() && text.size() <= 18 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

bool IsJournalFolderName(const std::string& folder) {
  std::string name = folder;
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.pop_back();
  name = platform::ExtractFileName(name);
  if (name.size() < 17 || name[8] != '-' || name[15] != '-') return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (i != 8 && i != 15 && (name[i] < '0' || name[i] > '9')) return false;
  return true;
}

TJournalText ReadJournal(const std::string& folder, const std::string& text) {
  TJournalText j;
  std::size_t at = 0;
  std::string check;
  int number = 0;
  for (std::size_t eol; (eol = text.find('\n', at)) != std::string::npos; at = eol + 1) {
    std::string line = text.substr(at, eol - at);
    ++number;
    if (number == 1) {
      if (line != kFirstLine && line != kFirstLineV1)
        throw EQuarvelError(folder + " holds no backup journal");
      j.FirstLine = true;
      j.Checked = line == kFirstLine;
      check = line;
      continue;
    }
    if (j.Checked) {
      const std::size_t tab = line.rfind('\t');
      if (tab == std::string::npos || LineCheck(check, line.substr(0, tab)) != line.substr(tab + 1))
        throw Damaged("line " + std::to_string(number) + " is not as it was written");
      check = line.substr(tab + 1);
      line.erase(tab);
    }
    ParseRecord(line, number, j.Checked, j);
  }
  const std::string last = text.substr(at);
  if (!j.FirstLine) {
    // A run killed while it created its journal had changed nothing.
    const bool cut = std::string(kFirstLine).compare(0, last.size(), last) == 0 ||
                     std::string(kFirstLineV1).compare(0, last.size(), last) == 0;
    if (!cut) throw EQuarvelError(folder + " holds no backup journal");
    return j;
  }
  // The end is the last record and is written without a line break after it; any
  // other line without one was cut by a kill and counts as not written.
  const std::string end(RecordName(TRecordKind::kEnd));
  if (j.Checked) {
    j.Ended = last.size() > end.size() + 1 && last.compare(0, end.size() + 1, end + "\t") == 0 &&
              LineCheck(check, end) == last.substr(end.size() + 1);
  } else {
    j.Ended = last == end;
  }
  if (!j.Ended) j.Finals.clear();
  return j;
}

std::string ReadAllText(platform::TFileStream& stream) {
  const std::vector<std::uint8_t> bytes = stream.ReadAll();
  return std::string(bytes.begin(), bytes.end());
}

bool Earlier(const std::string& a, const std::string& b) {
  const std::string ta = a.substr(0, 15), tb = b.substr(0, 15);
  if (ta != tb) return ta < tb;
  const std::string na = a.substr(16), nb = b.substr(16);
  return na.size() != nb.size() ? na.size() < nb.size() : na < nb;
}

std::vector<std::string> JournalFolders(const std::string& dir) {
  std::vector<std::string> names;
  for (const std::string& name : platform::FindDirectories(dir + "*"))
    if (IsJournalFolderName(name)) names.push_back(name);
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return Earlier(b, a); });
  return names;
}

std::optional<TJournalText> PeekJournal(const std::string& folder) {
  try {
    const std::string file = folder + kRecordFile;
    if (!platform::FileExists(file)) return std::nullopt;
    platform::TFileStream stream(file, platform::TOpenMode::kRead);
    return ReadJournal(folder, ReadAllText(stream));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace qvl::journal
