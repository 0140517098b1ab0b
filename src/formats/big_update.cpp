// Changes to a BIG archive: replacements, deletions and additions in one pass
// (ApplyChanges) and the rewrite without gaps (Makeover). See big.h for what a
// failure can leave behind.
#include <algorithm>
#include <numeric>
#include <utility>

#include "diag/progress.h"
#include "formats/big.h"
#include "formats/temp_file.h"
#include "journal/hook.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace qvl {
namespace {

constexpr std::int64_t kMaxGapFill = 131071;
constexpr std::int64_t kMaxField = 0xFFFFFFFF;

// Bytes of data the entries hold (deleted ones, marked -1, hold none).
std::uint64_t DataBytes(const std::vector<TBigEntry>& entries) {
  std::uint64_t bytes = 0;
  for (const TBigEntry& e : entries)
    bytes += static_cast<std::uint64_t>(std::max<std::int64_t>(e.Size, 0));
  return bytes;
}

std::uint64_t StreamBytes(const std::vector<platform::TStream*>& streams) {
  std::uint64_t bytes = 0;
  for (const platform::TStream* stream : streams)
    bytes += static_cast<std::uint64_t>(stream->Size());
  return bytes;
}

std::int64_t DirectorySizeOf(const std::vector<TBigEntry>& entries) {
  std::int64_t size = 16;
  for (const auto& e : entries)
    if (e.Size != -1) size += static_cast<std::int64_t>(e.Name.size()) + 9;
  return size;
}

// Writes the whole of data (from its start) at target's position.
void CopyData(platform::TStream& target, platform::TStream& data, std::int64_t size) {
  data.Seek(0);
  target.CopyFrom(data, size);
}

void PadTo256(platform::TStream& target) {
  target.WriteZeros(TfifaBIG::AlignUp256(target.Position()) - target.Position());
}

// Room that can be written at an entry of an archive whose layout is irregular
// without touching any other entry's data. Built once per ApplyChanges.
class TFreeRoom {
 public:
  TFreeRoom(const std::vector<TBigEntry>& entries, std::int64_t directoryEnd, std::int64_t fileSize)
      : entries_(entries),
        directoryEnd_(directoryEnd),
        fileSize_(fileSize),
        byOffset_(entries.size()) {
    std::iota(byOffset_.begin(), byOffset_.end(), std::size_t{0});
    std::stable_sort(byOffset_.begin(), byOffset_.end(), [&](std::size_t a, std::size_t b) {
      return entries_[a].Offset < entries_[b].Offset;
    });
    maxEndBefore_.resize(byOffset_.size() + 1, 0);
    for (std::size_t p = 0; p < byOffset_.size(); ++p) {
      const TBigEntry& e = entries_[byOffset_[p]];
      maxEndBefore_[p + 1] = std::max(maxEndBefore_[p], e.Size > 0 ? e.Offset + e.Size : 0);
    }
  }

  // False when nothing may be written at the entry. Otherwise space is the room up
  // to the next offset in file order; cut tells that no entry starts after it.
  bool Find(std::size_t index, std::int64_t newSize, std::int64_t& space, bool& cut) const {
    const std::int64_t offset = entries_[index].Offset;
    // Data written past the end of the file would leave a hole of zero bytes as
    // large as the offset asks (up to 4 GiB); such an entry is rebuilt instead.
    if (offset < directoryEnd_ || offset > fileSize_) return false;
    const auto less = [&](std::size_t i, std::int64_t o) { return entries_[i].Offset < o; };
    const auto lo = static_cast<std::size_t>(
        std::lower_bound(byOffset_.begin(), byOffset_.end(), offset, less) - byOffset_.begin());
    if (maxEndBefore_[lo] > offset) return false;  // data of an earlier entry run into it
    std::size_t hi = lo;
    for (; hi < byOffset_.size() && entries_[byOffset_[hi]].Offset == offset; ++hi)
      if (byOffset_[hi] != index && entries_[byOffset_[hi]].Size > 0) return false;  // shared data
    cut = hi == byOffset_.size();
    space = cut ? TfifaBIG::AlignUp256(newSize) : entries_[byOffset_[hi]].Offset - offset;
    return true;
  }

 private:
  const std::vector<TBigEntry>& entries_;
  std::int64_t directoryEnd_;
  std::int64_t fileSize_;
  std::vector<std::size_t> byOffset_;
  std::vector<std::int64_t> maxEndBefore_;
};

}  // namespace

struct TfifaBIG::TChange {
  std::int32_t Index = 0;
  platform::TStream* Data = nullptr;  // nullptr: delete
  std::int64_t NewSize = -1;
  std::int64_t Space = 0;
  bool Fits = false;  // written over its old place
  bool Cut = false;   // the archive ends after it
};

void TfifaBIG::SortIndices(std::vector<std::int32_t>& indices,
                           std::vector<platform::TStream*>& streams) {
  if (indices.size() != streams.size())
    throw EQuarvelError("SortIndices: the lists of positions and streams differ in length");
  std::vector<std::size_t> order(indices.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return indices[a] < indices[b]; });
  std::vector<std::int32_t> sortedIndices;
  std::vector<platform::TStream*> sortedStreams;
  for (const std::size_t i : order) {
    sortedIndices.push_back(indices[i]);
    sortedStreams.push_back(streams[i]);
  }
  indices = std::move(sortedIndices);
  streams = std::move(sortedStreams);
}

// The data of an archive written by this program lie in directory order, do not
// overlap, start after the directory and end inside the file. Only then do the
// spaces between offsets belong to single entries.
bool TfifaBIG::HasRegularLayout(std::int64_t fileSize) const {
  const std::int64_t directoryEnd = DirectorySize();
  for (std::size_t i = 0; i < Entries.size(); ++i) {
    const TBigEntry& e = Entries[i];
    const std::int64_t limit = i + 1 < Entries.size() ? Entries[i + 1].Offset : fileSize;
    if (e.Offset < directoryEnd || e.Size < 0 || e.Offset + e.Size > limit) return false;
  }
  return true;
}

// The decision ApplyChanges acts on, taken before anything is written: the
// changes in index order with their room, whether the archive is rebuilt, and
// whether its data lie in directory order. Raises what ApplyChanges raises.
struct TfifaBIG::TDecision {
  std::vector<TChange> Changes;
  bool Rebuild = false;
  bool Regular = false;
  std::int64_t FileSize = 0;
};

TfifaBIG::TDecision TfifaBIG::Decide(const std::vector<std::int32_t>& indices,
                                     const std::vector<platform::TStream*>& streams,
                                     const std::vector<std::string>& addedNames,
                                     const std::vector<platform::TStream*>& addedStreams,
                                     std::int64_t fileSize) const {
  if (addedNames.size() != addedStreams.size())
    throw EQuarvelError("ApplyChanges: the lists of added names and streams differ in length");
  std::vector<std::int32_t> sorted = indices;
  std::vector<platform::TStream*> data = streams;
  SortIndices(sorted, data);

  // Everything is checked before the first byte is written.
  const auto startCount = static_cast<std::int32_t>(Entries.size());
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    CheckIndex(sorted[k]);
    if (k > 0 && sorted[k] == sorted[k - 1])
      throw EQuarvelError("Entry " + Entries[static_cast<std::size_t>(sorted[k])].Name + " of " +
                          FileName + " is changed twice in one pass");
    if (data[k] != nullptr && data[k]->Size() > kMaxField)
      throw EQuarvelError("The new data of " + Entries[static_cast<std::size_t>(sorted[k])].Name +
                          " are too large for a .big archive");
  }
  for (std::size_t k = 0; k < addedNames.size(); ++k) {
    if (addedStreams[k] == nullptr)
      throw EQuarvelError("No data to add as " + addedNames[k] + " to " + FileName);
    if (addedStreams[k]->Size() > kMaxField)
      throw EQuarvelError(addedNames[k] + " is too large for a .big archive");
  }

  TDecision d;
  // The open archive's size is read after the checks, as ApplyChanges always has.
  if (fileSize < 0) fileSize = Stream->Size();
  d.FileSize = fileSize;
  d.Regular = HasRegularLayout(fileSize);
  const TFreeRoom room(Entries, DirectorySize(), fileSize);
  d.Rebuild = !addedNames.empty();
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    TChange c;
    c.Index = sorted[k];
    c.Data = data[k];
    c.NewSize = c.Data != nullptr ? c.Data->Size() : -1;
    const auto i = static_cast<std::size_t>(c.Index);
    if (c.Data != nullptr) {
      bool free = true;
      if (d.Regular) {
        c.Cut = c.Index == startCount - 1;
        c.Space = c.Cut ? AlignUp256(c.NewSize) : Entries[i + 1].Offset - Entries[i].Offset;
      } else {
        free = room.Find(i, c.NewSize, c.Space, c.Cut);
      }
      c.Fits = free && c.NewSize <= c.Space && (!c.Cut || Entries[i].Offset + c.Space <= kMaxField);
    }
    d.Rebuild = d.Rebuild || !c.Fits;
    d.Changes.push_back(c);
  }
  // A directory that already overlaps some entry's data is never written in place.
  const std::int64_t directoryEnd = DirectorySize();
  if (!d.Rebuild)
    for (const auto& e : Entries)
      if (e.Size > 0 && e.Offset < directoryEnd) d.Rebuild = true;
  return d;
}

TChangePlan TfifaBIG::PlanChanges(const std::vector<std::int32_t>& indices,
                                  const std::vector<platform::TStream*>& streams,
                                  const std::vector<std::string>& addedNames,
                                  const std::vector<platform::TStream*>& addedStreams,
                                  std::int64_t fileSize) const {
  const TDecision d = Decide(indices, streams, addedNames, addedStreams, fileSize);
  TChangePlan plan;
  if (!d.Rebuild) {
    plan.Mode = TChangePlan::kInPlace;
    // The data with their gap fills, then the span of the directory that differs.
    std::vector<TBigEntry> after = Entries;
    std::int64_t end = fileSize;
    for (const TChange& c : d.Changes) {
      plan.BytesWritten +=
          c.NewSize + std::max<std::int64_t>(0, std::min(c.Space - c.NewSize, kMaxGapFill));
      after[static_cast<std::size_t>(c.Index)].Size = c.NewSize;
      if (c.Cut) end = Entries[static_cast<std::size_t>(c.Index)].Offset + c.Space;
    }
    const std::vector<std::uint8_t> bytes = HeaderBytes(after, end);
    std::size_t from = 0, to = bytes.size();
    if (onDisk_.size() == bytes.size()) {
      from = static_cast<std::size_t>(
          std::mismatch(bytes.begin(), bytes.end(), onDisk_.begin()).first - bytes.begin());
      while (to > from && bytes[to - 1] == onDisk_[to - 1]) --to;
    }
    plan.BytesWritten += static_cast<std::int64_t>(to - from);
    plan.NewSize = end;
    return plan;
  }
  // A rebuild writes the whole archive anew: its size is what is written.
  std::vector<TBigEntry> work = Entries;
  for (const TChange& c : d.Changes) work[static_cast<std::size_t>(c.Index)].Size = c.NewSize;
  std::vector<std::int64_t> added;
  for (const platform::TStream* s : addedStreams) added.push_back(s->Size());
  for (std::size_t k = 0; k < addedNames.size(); ++k)
    work.push_back({FileNameToEntryName(addedNames[k]), 0, added[k]});
  std::int64_t position = AlignUp256(DirectorySizeOf(work));
  if (d.Regular) {
    plan.Mode = TChangePlan::kRebuild;
    const auto startCount = static_cast<std::int32_t>(Entries.size());
    std::int64_t end = fileSize;
    for (const TChange& c : d.Changes)
      if (c.Fits && c.Cut) end = Entries[static_cast<std::size_t>(c.Index)].Offset + c.Space;
    if (!addedNames.empty()) end = AlignUp256(end);
    // The old data from the first entry to the end, with every change that does
    // not fit cut out and its new data (aligned to 256) put in.
    position += end - (Entries.empty() ? end : Entries[0].Offset);
    for (const TChange& c : d.Changes) {
      if (c.Fits) continue;
      const auto i = static_cast<std::size_t>(c.Index);
      const std::int64_t next = c.Index < startCount - 1 ? Entries[i + 1].Offset : end;
      position += (c.NewSize > 0 ? AlignUp256(c.NewSize) : 0) - (next - Entries[i].Offset);
    }
  } else {
    plan.Mode = TChangePlan::kRewriteWhole;
    for (std::size_t i = 0; i < Entries.size(); ++i)
      if (work[i].Size != -1) position = AlignUp256(position + work[i].Size);
  }
  for (const std::int64_t size : added) position = AlignUp256(position + size);
  plan.BytesWritten = position;
  plan.NewSize = position;
  return plan;
}

void TfifaBIG::ApplyChanges(const std::vector<std::int32_t>& indices,
                            const std::vector<platform::TStream*>& streams,
                            const std::vector<std::string>& addedNames,
                            const std::vector<platform::TStream*>& addedStreams) {
  RequireStream();
  TDecision d = Decide(indices, streams, addedNames, addedStreams, -1);
  const std::int64_t fileSize = d.FileSize;
  if (!d.Rebuild) {
    ReplaceInPlace(d.Changes);
    return;
  }
  // The directory as it will be; only a rebuild needs it as a copy.
  std::vector<TBigEntry> work = Entries;
  for (const TChange& c : d.Changes) work[static_cast<std::size_t>(c.Index)].Size = c.NewSize;
  if (d.Regular) {
    RebuildKeepingLayout(d.Changes, std::move(work), addedNames, addedStreams, fileSize);
  } else {
    RewriteWhole(d.Changes, std::move(work), addedNames, addedStreams, fileSize);
  }
}

void TfifaBIG::ReplaceInPlace(const std::vector<TChange>& changes) {
  if (IChangeJournal* journal = ChangeJournal()) {
    // Every byte about to be written, the directory included; a cut saves the old tail.
    const std::int64_t fileSize = Stream->Size();
    std::vector<TByteRange> ranges{{0, AlignUp256(DirectorySize())}};
    for (const TChange& c : changes) {
      const std::int64_t offset = Entries[static_cast<std::size_t>(c.Index)].Offset;
      std::int64_t end = offset + c.NewSize +
                         std::max<std::int64_t>(0, std::min(c.Space - c.NewSize, kMaxGapFill));
      if (c.Cut) end = std::max(end, fileSize);
      ranges.push_back({offset, end - offset});
    }
    journal->BeforeOverwrite(FileName, ranges);
  }
  for (const TChange& c : changes) {
    const TBigEntry& e = Entries[static_cast<std::size_t>(c.Index)];
    Report(Eventer, this, ekStep,
           "In-BIG replacing: " + e.Name + " [space: " + std::to_string(c.Space) +
               ", size: " + std::to_string(c.NewSize) + "]");
    Stream->Seek(e.Offset);
    CopyData(*Stream, *c.Data, c.NewSize);
    if (c.Space > c.NewSize) Stream->WriteZeros(std::min(c.Space - c.NewSize, kMaxGapFill));
    if (c.Cut) Stream->Truncate();
  }
  // The data reach the disk before the directory that describes them.
  if (!changes.empty()) Stream->Flush();
  for (const TChange& c : changes) Entries[static_cast<std::size_t>(c.Index)].Size = c.NewSize;
  WriteHeader(false);
  Stream->Flush();
}

void TfifaBIG::CopyArchiveRange(std::int64_t from, std::int64_t to, std::int64_t fileSize) {
  const std::int64_t end = std::min(to, fileSize);
  if (end > from) {
    Stream->Seek(from);
    TempStream->CopyFrom(*Stream, end - from);
  }
  const std::int64_t zeros = to - std::max(from, fileSize);
  if (zeros > 0) TempStream->WriteZeros(zeros);
}

// The layout of the in-place rule: data that fit are written at their old place,
// the rest of the archive keeps its gaps, rebuilt entries are aligned to 256 and
// additions follow the old end. Everything is written to the temporary file; the
// archive itself is only read.
void TfifaBIG::RebuildKeepingLayout(const std::vector<TChange>& changes,
                                    std::vector<TBigEntry> work,
                                    const std::vector<std::string>& addedNames,
                                    const std::vector<platform::TStream*>& addedStreams,
                                    std::int64_t fileSize) {
  const auto startCount = static_cast<std::int32_t>(Entries.size());
  for (const TChange& c : changes)
    if (c.Fits)
      Report(Eventer, this, ekStep,
             "In-BIG replacing: " + Entries[static_cast<std::size_t>(c.Index)].Name + " [space: " +
                 std::to_string(c.Space) + ", size: " + std::to_string(c.NewSize) + "]");
  // About what the copies move: the archive, the new data and the additions.
  std::uint64_t copied = static_cast<std::uint64_t>(fileSize) + StreamBytes(addedStreams);
  for (const TChange& c : changes)
    copied += static_cast<std::uint64_t>(std::max<std::int64_t>(c.NewSize, 0));
  TProgress progress("Rebuilding " + platform::ExtractFileName(FileName), 0, copied);
  CreateTempFile();
  try {
    // The archive as the in-place writes leave it: cut after a last entry that was
    // written in place, padded to 256 when files are added.
    std::int64_t end = fileSize;
    for (const TChange& c : changes)
      if (c.Fits && c.Cut) end = Entries[static_cast<std::size_t>(c.Index)].Offset + c.Space;
    if (!addedNames.empty()) end = AlignUp256(end);

    std::int64_t sum = 0;
    for (std::size_t k = 0; k < addedNames.size(); ++k) {
      const std::int64_t size = addedStreams[k]->Size();
      work.push_back({FileNameToEntryName(addedNames[k]), end + sum, size});
      sum += AlignUp256(size);
    }

    const std::int64_t header = AlignUp256(DirectorySizeOf(work));
    TempStream->WriteZeros(header);
    const std::int64_t shift = header - work[0].Offset;
    std::int64_t position = work[0].Offset;
    std::vector<std::int64_t> deltaAfter(work.size() + 1, 0);  // shift of the entries after k
    for (const TChange& c : changes) {
      if (c.Fits) continue;
      const auto i = static_cast<std::size_t>(c.Index);
      const std::int64_t offset = Entries[i].Offset;
      const std::int64_t aligned = c.NewSize > 0 ? AlignUp256(c.NewSize) : 0;
      Report(Eventer, this, ekStep,
             (c.NewSize > 0 ? "Replacing: " : "Deleting: ") + Entries[i].Name);
      CopyArchiveRange(position, offset, fileSize);
      if (c.Data != nullptr) {
        CopyData(*TempStream, *c.Data, c.NewSize);
        TempStream->WriteZeros(aligned - std::max<std::int64_t>(c.NewSize, 0));
      }
      position = c.Index < startCount - 1 ? Entries[i + 1].Offset : end;
      deltaAfter[i + 1] += aligned - (position - offset);
    }
    CopyArchiveRange(position, end, fileSize);

    std::int64_t delta = shift;
    for (std::size_t k = 0; k < work.size(); ++k) {
      delta += deltaAfter[k];
      work[k].Offset += delta;
    }
    for (std::size_t k = 0; k < addedNames.size(); ++k) {
      Report(Eventer, this, ekStep, "Adding: " + addedNames[k]);
      CopyData(*TempStream, *addedStreams[k], work[startCount + k].Size);
      PadTo256(*TempStream);
    }
    for (const TChange& c : changes) {
      if (!c.Fits) continue;
      TempStream->Seek(work[static_cast<std::size_t>(c.Index)].Offset);
      CopyData(*TempStream, *c.Data, c.NewSize);
      if (c.Space > c.NewSize) TempStream->WriteZeros(std::min(c.Space - c.NewSize, kMaxGapFill));
    }
    FinishRebuild(std::move(work));
  } catch (...) {
    DiscardTempFile(TempStream, TempName);
    throw;
  }
}

// For archives whose data are not in directory order, overlap or lie outside the
// file: every entry is written anew, one after the other, as Makeover does.
void TfifaBIG::RewriteWhole(const std::vector<TChange>& changes, std::vector<TBigEntry> work,
                            const std::vector<std::string>& addedNames,
                            const std::vector<platform::TStream*>& addedStreams,
                            std::int64_t fileSize) {
  std::vector<const TChange*> changeOf(Entries.size(), nullptr);
  for (const TChange& c : changes) changeOf[static_cast<std::size_t>(c.Index)] = &c;
  for (std::size_t i = 0; i < Entries.size(); ++i) {
    const TBigEntry& e = Entries[i];
    if (changeOf[i] == nullptr && e.Size > 0 && e.Offset + e.Size > fileSize)
      throw EQuarvelError("Cannot rewrite " + FileName + ": the data of " + e.Name +
                          " lie outside the archive");
  }
  Report(Eventer, this, ekDetail,
         FileName + " does not keep its data in directory order; it is rewritten whole");
  TProgress progress("Rebuilding " + platform::ExtractFileName(FileName), 0,
                     DataBytes(work) + StreamBytes(addedStreams));
  CreateTempFile();
  try {
    for (std::size_t k = 0; k < addedNames.size(); ++k)
      work.push_back({FileNameToEntryName(addedNames[k]), 0, addedStreams[k]->Size()});
    TempStream->WriteZeros(AlignUp256(DirectorySizeOf(work)));
    for (std::size_t i = 0; i < Entries.size(); ++i) {
      const TChange* c = changeOf[i];
      if (c != nullptr)
        Report(Eventer, this, ekStep,
               (c->NewSize > 0 ? "Replacing: " : "Deleting: ") + Entries[i].Name);
      if (work[i].Size == -1) continue;
      work[i].Offset = TempStream->Position();
      if (c != nullptr) {
        CopyData(*TempStream, *c->Data, c->NewSize);
      } else if (work[i].Size > 0) {
        Stream->Seek(Entries[i].Offset);
        TempStream->CopyFrom(*Stream, work[i].Size);
      }
      PadTo256(*TempStream);
    }
    for (std::size_t k = 0; k < addedNames.size(); ++k) {
      Report(Eventer, this, ekStep, "Adding: " + addedNames[k]);
      TBigEntry& e = work[Entries.size() + k];
      e.Offset = TempStream->Position();
      CopyData(*TempStream, *addedStreams[k], e.Size);
      PadTo256(*TempStream);
    }
    FinishRebuild(std::move(work));
  } catch (...) {
    DiscardTempFile(TempStream, TempName);
    throw;
  }
}

// Writes header and directory into the temporary file and puts it in place.
void TfifaBIG::FinishRebuild(std::vector<TBigEntry> work) {
  std::erase_if(work, [](const TBigEntry& e) { return e.Size == -1; });
  const std::int64_t archiveSize = TempStream->Size();
  const std::vector<std::uint8_t> header = HeaderBytes(work, archiveSize);
  TempStream->Seek(0);
  TempStream->Write(header.data(), header.size());

  std::vector<TBigEntry> old = std::exchange(Entries, std::move(work));
  const std::int32_t oldCount = Count;
  const std::uint32_t oldHeaderLength = HeaderLength;
  const std::uint32_t oldArchiveSize = ArchiveSize;
  Count = static_cast<std::int32_t>(Entries.size());
  HeaderLength = static_cast<std::uint32_t>(header.size());
  ArchiveSize = static_cast<std::uint32_t>(archiveSize);
  Reindex();
  try {
    CommitTempFile();
    onDisk_ = header;
  } catch (...) {
    if (!TempName.empty()) {  // not replaced: the archive and its directory are the old ones
      Entries = std::move(old);
      Count = oldCount;
      HeaderLength = oldHeaderLength;
      ArchiveSize = oldArchiveSize;
      Reindex();
    }
    throw;
  }
  Stream->Seek(static_cast<std::int64_t>(header.size()));
}

std::int64_t TfifaBIG::PlanMakeover() const {
  RequireStream();
  if (Entries.empty()) return Stream->Size();
  const std::int64_t fileSize = Stream->Size();
  for (const auto& e : Entries)
    if (e.Size < 0 || (e.Size > 0 && e.Offset + e.Size > fileSize))
      throw EQuarvelError("Cannot rewrite " + FileName + ": the data of " + e.Name +
                          " lie outside the archive");
  std::int64_t position = AlignUp256(DirectorySize());
  for (const auto& e : Entries) position = AlignUp256(position + e.Size);
  return position;
}

void TfifaBIG::Makeover() {
  RequireStream();
  if (Entries.empty()) {
    WriteHeader(false);
    Stream->Flush();
    return;
  }
  const std::int64_t fileSize = Stream->Size();
  for (const auto& e : Entries)
    if (e.Size < 0 || (e.Size > 0 && e.Offset + e.Size > fileSize))
      throw EQuarvelError("Cannot rewrite " + FileName + ": the data of " + e.Name +
                          " lie outside the archive");
  std::vector<TBigEntry> work = Entries;
  TProgress progress("Rebuilding " + platform::ExtractFileName(FileName), 0, DataBytes(work));
  CreateTempFile();
  try {
    TempStream->WriteZeros(AlignUp256(DirectorySize()));
    for (std::size_t i = 0; i < work.size(); ++i) {
      work[i].Offset = TempStream->Position();
      if (Entries[i].Size > 0) {
        Stream->Seek(Entries[i].Offset);
        TempStream->CopyFrom(*Stream, Entries[i].Size);
      }
      PadTo256(*TempStream);
    }
    FinishRebuild(std::move(work));
  } catch (...) {
    DiscardTempFile(TempStream, TempName);
    throw;
  }
}

void TfifaBIG::CreateTempFile() {
  Report(Eventer, this, ekStep, "Creating temporary file for " + FileName);
  DiscardTempFile(TempStream, TempName);
  TempStream = CreateWorkingTempFile(TempName);
}

void TfifaBIG::CommitTempFile() {
  RequireStream();
  if (!TempStream) throw EQuarvelError("No temporary file to put in place of " + FileName);
  // ReplaceFile flushes the file before the rename. The temporary file stays open
  // (and locked) until it has taken the archive's place, so no other run can take
  // it; the archive is closed first, as Windows does not rename over an open file.
  Stream.reset();
  const auto reopen = [this] {
    Stream = std::make_unique<platform::TFileStream>(FileName, platform::TOpenMode::kReadWrite,
                                                     platform::TShareMode::kExclusive);
  };
  try {
    platform::CopyPermissions(FileName, TempName);  // the new archive takes over the old one's
    if (IChangeJournal* journal = ChangeJournal()) journal->BeforeReplace(FileName);
    platform::ReplaceFile(TempName, FileName);
  } catch (...) {
    try {
      reopen();  // the archive as it was
    } catch (...) {
      // Left closed: later calls report that the archive is not open.
    }
    throw;
  }
  TempName.clear();
  TempStream.reset();
  reopen();
}

}  // namespace qvl
