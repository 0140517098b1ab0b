#include "formats/big.h"

#include <algorithm>
#include <cstring>

#include "diag/progress.h"
#include "formats/byte_order.h"
#include "formats/packed_file.h"
#include "formats/temp_file.h"
#include "journal/hook.h"
#include "platform/errors.h"
#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/interrupt.h"

namespace qvl {
namespace {

constexpr std::int64_t kHeaderSize = 16;
constexpr std::int64_t kRecordOverhead = 9;  // offset, size, terminating zero
constexpr std::int64_t kMaxField = 0xFFFFFFFF;
// Directory bytes read at once at first; a longer directory is read in growing blocks.
constexpr std::int64_t kFirstDirectoryBlock = 16 << 20;

struct TNamePair {
  const char* Entry;
  const char* File;
};
constexpr TNamePair kNameForms[] = {{"/", "[slash]"}, {"\\", "[backslash]"}, {":", "[colon]"}};

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

bool IsSafeFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

void Append32BE(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void Append32LE(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

}  // namespace

TfifaBIG::TfifaBIG(std::string fileName, std::string gameCodename)
    : FileName(std::move(fileName)), GameCodename(std::move(gameCodename)) {}

TfifaBIG::~TfifaBIG() {
  try {
    Close();
  } catch (const std::exception& e) {
    Report(Eventer, this, ekWarning, "Error compressing " + FileName + ": " + e.what());
  }
}

void TfifaBIG::Close() {
  DiscardTempFile(TempStream, TempName);
  Stream.reset();
  onDisk_.clear();
  if (!WasCompressed) return;
  WasCompressed = false;
  if (!CompressFile(FileName))
    Report(Eventer, this, ekWarning, FileName + " is too large to be compressed again");
}

void TfifaBIG::RequireStream() const {
  if (!Stream) throw EQuarvelError(FileName + " is not open");
}

void TfifaBIG::CheckIndex(std::int32_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= Entries.size())
    throw EQuarvelError("Entry position " + std::to_string(index) + " is not in the directory of " +
                        FileName);
}

namespace {

// The fixed header at the start of an archive.
struct TBigHeader {
  std::uint8_t Bytes[kHeaderSize] = {};
  std::string Magic;
  std::uint32_t ArchiveSize = 0;
  std::uint32_t Count = 0;
  std::uint32_t HeaderLength = 0;
};

// The directory's records as read, with the bytes they were read from.
struct TDirectoryBlock {
  std::vector<TBigEntry> Entries;
  std::vector<std::uint8_t> Bytes;  // from the end of the header; may run past the records
  std::size_t Used = 0;             // bytes of Bytes the records take
};

EFileError Damaged(const std::string& fileName, const std::string& why) {
  return ReadError(fileName + " cannot be read: " + why);
}

TBigHeader ReadHeader(platform::TStream& stream, const std::string& fileName) {
  TBigHeader header;
  const std::size_t got = stream.Read(header.Bytes, sizeof header.Bytes);
  header.Magic.assign(reinterpret_cast<const char*>(header.Bytes), std::min<std::size_t>(got, 4));
  if (header.Magic != "BIGF" && header.Magic != "BIG4")
    throw EQuarvelError(fileName + " is not a regular .big file");
  if (got < sizeof header.Bytes) throw Damaged(fileName, "its header is cut short");
  header.ArchiveSize = LoadLE32(header.Bytes + 4);
  header.Count = LoadBE32(header.Bytes + 8);
  header.HeaderLength = LoadBE32(header.Bytes + 12);
  return header;
}

// Reads the header's count of records (offset, size, name ending in a zero).
// Every record takes at least 9 bytes: a count the file cannot hold is refused
// before anything is allocated for it, and memory grows with the records really
// read, not with what the count claims.
TDirectoryBlock ReadDirectoryRecords(platform::TStream& stream, const std::string& fileName,
                                     const TBigHeader& header, std::int64_t fileSize) {
  const std::uint32_t count = header.Count;
  const std::int64_t rest = fileSize - kHeaderSize;
  if (static_cast<std::int64_t>(count) * kRecordOverhead > rest)
    throw Damaged(fileName, "its directory count " + std::to_string(count) +
                                " is larger than the file can hold");

  // The directory is read in one block (its announced length, at least the
  // minimum for count records); a longer one is read on in growing blocks.
  TDirectoryBlock directory;
  std::vector<std::uint8_t>& block = directory.Bytes;
  std::int64_t want =
      std::max<std::int64_t>(header.HeaderLength - kHeaderSize, count * kRecordOverhead);
  want = std::min(want, std::max(kFirstDirectoryBlock, count * kRecordOverhead));
  want = std::min(want, rest);
  block.resize(static_cast<std::size_t>(want));
  stream.Seek(kHeaderSize);
  stream.ReadBuffer(block.data(), block.size());
  const auto readMore = [&] {
    const auto have = static_cast<std::int64_t>(block.size());
    if (have >= rest) throw Damaged(fileName, "its directory runs past the end of the file");
    const std::int64_t next = std::min(rest, std::max(have * 2, have + (64 << 10)));
    block.resize(static_cast<std::size_t>(next));
    stream.Seek(kHeaderSize + have);
    stream.ReadBuffer(block.data() + have, static_cast<std::size_t>(next - have));
  };

  directory.Entries.reserve(std::min<std::uint32_t>(count, 1 << 16));
  std::size_t& p = directory.Used;
  for (std::uint32_t k = 0; k < count; ++k) {
    while (block.size() - p < 8) readMore();
    const void* zero = nullptr;
    while ((zero = std::memchr(block.data() + p + 8, 0, block.size() - p - 8)) == nullptr)
      readMore();
    const auto* nameStart = block.data() + p + 8;
    const auto nameLength =
        static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - nameStart);
    TBigEntry e;
    e.Offset = LoadBE32(block.data() + p);
    e.Size = LoadBE32(block.data() + p + 4);
    e.Name.assign(reinterpret_cast<const char*>(nameStart), nameLength);
    directory.Entries.push_back(std::move(e));
    p += 8 + nameLength + 1;
  }
  return directory;
}

}  // namespace

void TfifaBIG::OpenForLoading() {
  // Read again after a failed change, the archive must be opened anew: this
  // object's own lock would refuse the second open.
  Stream.reset();
  onDisk_.clear();
  if (ReadOnly) {
    // Looking only: an archive stored compressed would have to be unpacked on disk.
    if (IsCompressedFile(FileName))
      throw EQuarvelError(FileName + " is stored compressed and would be unpacked first");
    Stream = std::make_unique<platform::TFileStream>(FileName, platform::TOpenMode::kRead,
                                                     platform::TShareMode::kDenyWrite);
  } else {
    MakeWritable(FileName);
    // Compressed data that do not decode are left as they are; the magic test
    // then refuses the file.
    if (IsCompressedFile(FileName) && DecompressFile(FileName)) WasCompressed = true;
    Stream = std::make_unique<platform::TFileStream>(FileName, platform::TOpenMode::kReadWrite,
                                                     platform::TShareMode::kExclusive);
  }
}

void TfifaBIG::CorrectZeroOffsets(std::vector<TBigEntry>& entries, std::int64_t fileSize) const {
  // An offset of 0 stands for "right before the next entry's data".
  std::int64_t last = fileSize;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->Offset != 0) {
      last = it->Offset;
      continue;
    }
    it->Offset = last;
    Report(Eventer, this, ekDetail, "File offset corrected for " + it->Name + " in " + FileName);
  }
}

void TfifaBIG::LoadDirectory() {
  if (FileName.empty()) return;
  OpenForLoading();
  try {
    const std::int64_t fileSize = Stream->Size();
    const TBigHeader header = ReadHeader(*Stream, FileName);
    TDirectoryBlock directory = ReadDirectoryRecords(*Stream, FileName, header, fileSize);
    CorrectZeroOffsets(directory.Entries, fileSize);

    Magic = header.Magic;
    ArchiveSize = header.ArchiveSize;
    Count = static_cast<std::int32_t>(header.Count);
    HeaderLength = header.HeaderLength;
    Entries = std::move(directory.Entries);
    Reindex();
    // Remembered when the file holds exactly what WriteHeader would write.
    onDisk_ = HeaderBytes(Entries, header.ArchiveSize);
    if (onDisk_.size() != kHeaderSize + directory.Used ||
        !std::equal(onDisk_.begin(), onDisk_.begin() + kHeaderSize, header.Bytes) ||
        !std::equal(onDisk_.begin() + kHeaderSize, onDisk_.end(), directory.Bytes.begin()))
      onDisk_.clear();
  } catch (...) {
    Stream.reset();
    onDisk_.clear();
    throw;
  }
}

void TfifaBIG::CreateNew() {
  if (IChangeJournal* journal = ChangeJournal()) journal->BeforeRewrite(FileName);
  MakeWritable(FileName);
  Stream.reset();
  onDisk_.clear();
  Stream = std::make_unique<platform::TFileStream>(FileName, platform::TOpenMode::kCreate,
                                                   platform::TShareMode::kExclusive);
  Magic = "BIGF";
  ArchiveSize = kHeaderSize;
  Count = 0;
  HeaderLength = kHeaderSize;
  Entries.clear();
  Reindex();
}

void TfifaBIG::CreateEmpty() {
  Stream.reset();
  onDisk_.clear();
  std::vector<std::uint8_t> bytes(256, 0);
  Magic = "BIGF";
  Entries.clear();
  const std::vector<std::uint8_t> header =
      HeaderBytes(Entries, static_cast<std::int64_t>(bytes.size()));
  std::copy(header.begin(), header.end(), bytes.begin());
  MakeWritable(FileName);
  WriteFileSafely(FileName, bytes);
  Stream = std::make_unique<platform::TFileStream>(FileName, platform::TOpenMode::kReadWrite,
                                                   platform::TShareMode::kExclusive);
  ArchiveSize = static_cast<std::uint32_t>(bytes.size());
  Count = 0;
  HeaderLength = kHeaderSize;
  Reindex();
}

std::int64_t TfifaBIG::AlignUp256(std::int64_t value) {
  return value <= 0 ? 0 : (value + 255) / 256 * 256;
}

std::int64_t TfifaBIG::DirectorySize() const {
  std::int64_t size = kHeaderSize;
  for (const auto& e : Entries)
    if (e.Size != -1) size += static_cast<std::int64_t>(e.Name.size()) + kRecordOverhead;
  return size;
}

std::vector<std::uint8_t> TfifaBIG::HeaderBytes(const std::vector<TBigEntry>& entries,
                                                std::int64_t archiveSize) const {
  if (archiveSize > kMaxField)
    throw EQuarvelError(FileName + " would grow beyond 4 GiB, which a .big archive cannot hold");
  std::vector<std::uint8_t> out;
  std::int64_t directory = kHeaderSize;
  for (const auto& e : entries)
    directory += static_cast<std::int64_t>(e.Name.size()) + kRecordOverhead;
  out.reserve(static_cast<std::size_t>(directory));
  const std::string magic = Magic.size() == 4 ? Magic : "BIGF";
  for (const char c : magic) out.push_back(static_cast<std::uint8_t>(c));
  Append32LE(out, static_cast<std::uint32_t>(archiveSize));
  Append32BE(out, static_cast<std::uint32_t>(entries.size()));
  Append32BE(out, static_cast<std::uint32_t>(directory));
  for (const auto& e : entries) {
    if (e.Offset < 0 || e.Offset > kMaxField || e.Size < 0 || e.Size > kMaxField)
      throw EQuarvelError("Entry " + e.Name + " of " + FileName + " lies beyond 4 GiB");
    Append32BE(out, static_cast<std::uint32_t>(e.Offset));
    Append32BE(out, static_cast<std::uint32_t>(e.Size));
    out.insert(out.end(), e.Name.begin(), e.Name.end());
    out.push_back(0);
  }
  return out;
}

void TfifaBIG::WriteHeader(bool zeroFill) {
  RequireStream();
  // Entries marked deleted are left out; without any, the directory is written
  // from Entries as they stand (no copy of a directory of thousands of names).
  const bool erasing =
      std::any_of(Entries.begin(), Entries.end(), [](const TBigEntry& e) { return e.Size == -1; });
  std::vector<TBigEntry> kept;
  if (erasing) {
    kept = Entries;
    std::erase_if(kept, [](const TBigEntry& e) { return e.Size == -1; });
  }
  const std::vector<TBigEntry>& entries = erasing ? kept : Entries;
  // The directory must not reach into any entry's data.
  std::int64_t directory = kHeaderSize;
  for (const auto& e : entries)
    directory += static_cast<std::int64_t>(e.Name.size()) + kRecordOverhead;
  for (const auto& e : entries)
    if (e.Size > 0 && e.Offset < directory)
      throw EQuarvelError("Cannot write the directory of " + FileName + ": it would overwrite " +
                          e.Name);
  IChangeJournal* journal = ChangeJournal();
  if (zeroFill) {
    if (journal != nullptr) journal->BeforeOverwrite(FileName, {{0, AlignUp256(directory)}});
    Stream->Seek(0);
    Stream->WriteZeros(AlignUp256(directory));
  }
  const std::int64_t archiveSize = Stream->Size();
  std::vector<std::uint8_t> bytes = HeaderBytes(entries, archiveSize);
  std::size_t from = 0, to = bytes.size();
  if (!zeroFill && onDisk_.size() == bytes.size()) {
    const auto first = std::mismatch(bytes.begin(), bytes.end(), onDisk_.begin()).first;
    from = static_cast<std::size_t>(first - bytes.begin());
    while (to > from && bytes[to - 1] == onDisk_[to - 1]) --to;
  }
  if (journal != nullptr && to > from)
    journal->BeforeOverwrite(
        FileName, {{static_cast<std::int64_t>(from), static_cast<std::int64_t>(to - from)}});
  onDisk_.clear();  // unknown until the write is done
  if (to > from) {
    Stream->Seek(static_cast<std::int64_t>(from));
    Stream->Write(bytes.data() + from, to - from);
  }
  onDisk_ = std::move(bytes);
  if (erasing) Entries = std::move(kept);
  // Positions moved, or (a new directory) the entries may be new altogether. An
  // in-place replacement keeps every name where it was, and the index with it.
  if (erasing || zeroFill) Reindex();
  Count = static_cast<std::int32_t>(Entries.size());
  HeaderLength = static_cast<std::uint32_t>(directory);
  ArchiveSize = static_cast<std::uint32_t>(archiveSize);
}

std::int32_t TfifaBIG::IndexOf(const std::string& name) const {
  const std::string entryName = FileNameToEntryName(name);
  if (indexed_ > Entries.size()) Reindex();
  for (; indexed_ < Entries.size(); ++indexed_)
    index_.emplace(Entries[indexed_].Name, static_cast<std::int32_t>(indexed_));
  const auto it = index_.find(entryName);
  if (it == index_.end()) return -1;
  if (Entries[static_cast<std::size_t>(it->second)].Name == entryName) return it->second;
  // Entries was changed behind the index's back: fall back to the scan and start afresh.
  Reindex();
  for (std::size_t i = 0; i < Entries.size(); ++i)
    if (Entries[i].Name == entryName) return static_cast<std::int32_t>(i);
  return -1;
}

void TfifaBIG::SeekToEntry(std::int32_t index) {
  CheckIndex(index);
  RequireStream();
  Stream->Seek(Entries[static_cast<std::size_t>(index)].Offset);
}

std::string TfifaBIG::EntryNameToFileName(const std::string& name) {
  std::string result = name;
  for (const auto& form : kNameForms) result = ReplaceAll(result, form.Entry, form.File);
  return result;
}

std::string TfifaBIG::FileNameToEntryName(const std::string& fileName) {
  std::string result = fileName;
  for (const auto& form : kNameForms) result = ReplaceAll(result, form.File, form.Entry);
  return result;
}

std::optional<TExtractedFiles::TWritten> TExtractedFiles::Record(const TWritten& written) {
  const auto [it, added] = written_.try_emplace(platform::NameKey(written.Target), written);
  if (added) return std::nullopt;
  TWritten earlier = std::move(it->second);
  it->second = written;
  return earlier;
}

void TExtractedFiles::Protect(const std::string& path, const std::string& what) {
  if (path.empty()) return;
  const TSource source{platform::ExpandFileName(path), what};
  byName_.try_emplace(platform::NameKey(platform::ExpandFileName(path)), source);
  if (const std::string key = platform::FileKey(path); !key.empty())
    byIdentity_.try_emplace(key, source);
}

std::optional<TExtractedFiles::TSource> TExtractedFiles::SourceAt(const std::string& target) const {
  if (byName_.empty()) return std::nullopt;
  if (const std::string key = platform::FileKey(target); !key.empty())
    if (const auto it = byIdentity_.find(key); it != byIdentity_.end()) return it->second;
  if (const auto it = byName_.find(platform::NameKey(platform::ExpandFileName(target)));
      it != byName_.end())
    return it->second;
  return std::nullopt;
}

namespace {

// Writes an entry's data to a new file beside target that replaces target only
// when complete, so that a failure leaves target as it was. The new file keeps
// target's permissions, its read-only flag cleared. Extractions come many in a
// row: the new file is renamed without a flush, as a rewrite is.
void ReplaceByExtraction(const std::string& target,
                         const std::function<void(platform::TFileStream&)>& write,
                         bool decompress) {
  platform::TReplacing how = JournalledReplacing(platform::TTempPlace::kBesideTarget);
  how.Flush = false;
  // data that do not decode stay as stored
  if (decompress) how.AfterWrite = [](const std::string& temp) { DecompressFile(temp); };
  platform::ReplaceFileContent(target, write, how);
}

}  // namespace

void TfifaBIG::Extract(std::int32_t index, const std::string& directory,
                       const std::string& fileName, bool decompress, TExtractedFiles* written) {
  CheckIndex(index);
  RequireStream();
  const TBigEntry& e = Entries[static_cast<std::size_t>(index)];
  const std::string name = EntryNameToFileName(fileName.empty() ? e.Name : fileName);
  if (!IsSafeFileName(name) || !platform::IsCreatableName(name))
    throw EQuarvelError("Cannot extract " + e.Name + " from " + FileName + ": \"" + name +
                        "\" is not a valid file name");
  const bool hasData = e.Offset != 0 && e.Size != 0;
  if (hasData && (e.Size < 0 || e.Offset + e.Size > Stream->Size()))
    throw EQuarvelError("Cannot extract " + e.Name + ": its data lie outside " + FileName);
  const std::string target =
      directory.empty() ? name : platform::IncludeTrailingDelimiter(directory) + name;
  // Never write over a file this run reads (the archive itself, the table, the log).
  if (written != nullptr)
    if (const auto source = written->SourceAt(target))
      throw EOverwritesSource("Cannot extract " + e.Name + " from " + FileName +
                              ": it would overwrite " + source->Path + ", " + source->What +
                              (target == source->Path ? "" : " (named " + target + ")"));
  if (platform::IsLink(target))
    throw EQuarvelError("Cannot extract " + e.Name + ": " + target + " is a link");
  const auto write = [&](platform::TFileStream& out) {
    if (!hasData) return;
    Stream->Seek(e.Offset);
    out.CopyFrom(*Stream, e.Size);
  };
  try {
    if (platform::FileExists(target)) {
      ReplaceByExtraction(target, write, decompress);
    } else {
      if (IChangeJournal* journal = ChangeJournal()) journal->BeforeRewrite(target);
      try {
        platform::TFileStream out(target, platform::TOpenMode::kCreate);
        write(out);
      } catch (...) {
        platform::DeleteFile(target);  // no partial file is left behind
        throw;
      }
      if (decompress) DecompressFile(target);  // data that do not decode stay as stored
    }
  } catch (const std::exception& error) {
    throw EQuarvelError("Cannot extract " + e.Name + " from " + FileName + ": " + error.what());
  }
  if (written == nullptr) return;
  if (const auto earlier = written->Record({e.Name, FileName, target}))
    Report(Eventer, this, ekWarning,
           e.Name + " overwrites " + earlier->Name +
               (earlier->Archive == FileName ? "" : " from " + earlier->Archive) +
               ", extracted earlier in this run to " + earlier->Target);
}

std::size_t TfifaBIG::ExtractAll(const std::string& directory, bool decompress,
                                 TExtractedFiles* written) {
  std::size_t skipped = 0;
  std::uint64_t bytes = 0;
  for (const TBigEntry& e : Entries)
    bytes += static_cast<std::uint64_t>(std::max<std::int64_t>(e.Size, 0));
  TProgress progress("Unpacking " + platform::ExtractFileName(FileName), Entries.size(), bytes);
  for (std::size_t i = 0; i < Entries.size(); ++i) {
    platform::StopIfInterrupted();  // every file written so far is whole
    try {
      Extract(static_cast<std::int32_t>(i), directory, "", decompress, written);
    } catch (const std::exception& error) {
      // One entry that cannot be written costs only that entry.
      Report(Eventer, this, ekFatal, error.what());
      ++skipped;
    }
    progress.Item();
  }
  return skipped;
}

void TfifaBIG::WriteBh(const std::string& fileName) const {
  const auto size = static_cast<std::uint32_t>(16 + 8 * Entries.size());
  std::vector<std::uint8_t> out;
  out.reserve(size);
  for (const char c : {'B', 'I', 'N', 'F'}) out.push_back(static_cast<std::uint8_t>(c));
  Append32LE(out, size);
  Append32BE(out, static_cast<std::uint32_t>(Entries.size()));
  Append32BE(out, size);
  for (const auto& e : Entries) {
    Append32BE(out, static_cast<std::uint32_t>(e.Offset));
    Append32BE(out, static_cast<std::uint32_t>(e.Size));
  }
  MakeWritable(fileName);
  WriteFileSafely(fileName, out);
}

void TfifaBIG::GetEntryInfo(std::int32_t index, TFatEntry& entry) {
  CheckIndex(index);
  RequireStream();
  const TBigEntry& e = Entries[static_cast<std::size_t>(index)];
  entry = TFatEntry{};
  const std::uint64_t hash = FatNameHash(e.Name);
  entry.HashLow = static_cast<std::uint32_t>(hash);
  entry.HashHigh = static_cast<std::uint32_t>(hash >> 32);
  entry.FileIndex = index;
  std::uint8_t head[5] = {};
  Stream->Seek(e.Offset);
  // One read of what the test below looks at (fewer bytes only at the file's end).
  const std::size_t got = Stream->Read(head, sizeof head);
  if (got >= 2 && head[0] == 0x10 && head[1] == 0xFB && e.Size > 3 && got == sizeof head) {
    entry.Size = static_cast<std::int32_t>(LoadBE24(head + 2));
    entry.Compressed = 1;
  } else {
    entry.Size = static_cast<std::int32_t>(e.Size);
    entry.Compressed = 0;
  }
}

void TfifaBIG::MakeFatEntry(std::int32_t index, TFatEntry& entry) { GetEntryInfo(index, entry); }

void TfifaBIG::MakeFatEntry(std::int32_t index, TFatEntry& entry, const std::string& codename,
                            const TFatExceptionLookup& lookup) {
  GetEntryInfo(index, entry);
  if (!lookup) return;
  const TFatOverride o = lookup(Entries[static_cast<std::size_t>(index)].Name, codename);
  if (o.Size != 0) entry.Size = o.Size;
  if (o.Compression != 3) entry.Compressed = o.Compression;
}

}  // namespace qvl
