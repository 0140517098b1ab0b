// BIG archives (magic "BIGF" or "BIG4") and their .bh companions.
//
// Archive layout. The archive size is little-endian, every other number big-endian:
//   0   "BIGF" | "BIG4"   Magic (an archive keeps the magic it was read with)
//   4   ArchiveSize       size of the whole file
//   8   Count             number of directory records
//   12  HeaderLength      16 + length of the directory (not aligned)
//   16  records           Offset (4), Size (4), Name, one zero byte
//   ... zero bytes up to the next multiple of 256, then each entry's data at its
//       offset, each followed by zero bytes up to the next multiple of 256.
// Archives written here keep the data in directory order, so an entry's space
// reaches up to the next record's offset.
//
// .bh layout: "BINF", file size (little-endian), count, file size, then per
// entry Offset and Size (big-endian).
//
// Writing (ApplyChanges, Makeover):
// - A change that needs the archive rebuilt (a larger entry, a deletion, an
//   addition) is written to a temporary file in the working directory ("~tmp",
//   "~tmp0", ...). That file is completed, header and directory included, and
//   flushed before it replaces the archive by one atomic rename. Until then the
//   archive is not touched: after any failure it holds its old content, the
//   temporary file is removed and this object still describes it.
// - Replacements that all fit in their old space, with nothing to add, are
//   written straight into the archive: the data first, flushed, then the
//   directory. This cannot be atomic. If it is interrupted, entries already
//   written hold new data (or a mix of old and new bytes) while the directory
//   still gives their old sizes, and a last entry may have been cut or extended;
//   no other entry's data are touched, because an entry's space never reaches
//   into another entry's data.
// - Archives made by other tools whose data are out of directory order, overlap
//   or lie inside the directory area are never written in place beyond the room
//   that is provably free; when a rebuild is needed they are rewritten whole,
//   entry by entry. A rewrite refuses (before anything is written) when it would
//   have to copy data that lie outside the file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "diag/eventer.h"
#include "formats/fat.h"
#include "platform/errors.h"
#include "platform/stream.h"

namespace qvl {

struct TBigEntry {
  std::string Name;         // internal name; may contain "/", "\" and ":"
  std::int64_t Offset = 0;  // position of the data in the archive
  std::int64_t Size = 0;    // stored size; -1 marks an entry being deleted

  bool operator==(const TBigEntry&) const = default;
};

// A FAT exception for one file: a Size other than 0 replaces the computed size,
// a Compression other than 3 replaces the computed compressed flag.
struct TFatOverride {
  std::int32_t Size = 0;
  std::uint8_t Compression = 3;
};
// Looks up the exception of a file (its internal name) for a game codename.
using TFatExceptionLookup =
    std::function<TFatOverride(const std::string& fileName, const std::string& codename)>;

// The files that the extractions of one run wrote, so that an extraction that
// overwrites one of them is reported. Paths are compared as the platform compares
// names (on Windows "Same.txt" and "same.txt", "a" and "a." are one file).
// It also holds the files the run reads (archives, fifa.fat, .bh files, the log),
// which no extraction may write over.
class TExtractedFiles {
 public:
  struct TWritten {
    std::string Name;     // the entry's internal name
    std::string Archive;  // the archive's FileName
    std::string Target;   // the path it was written to
  };
  struct TSource {
    std::string Path;  // as the run names it
    std::string What;  // what it is to the run, e.g. "an archive of the mounted file system"
  };
  // Notes that an extraction wrote target; returns the earlier extraction of this
  // run that wrote the same file, if any.
  std::optional<TWritten> Record(const TWritten& written);
  // Marks a file that no extraction may write over. It is known by its identity
  // (volume and file number, so links and other spellings of its path count) when
  // it exists, and by its full name in any case. Empty paths are ignored.
  void Protect(const std::string& path, const std::string& what);
  // The protected file that target names, if any.
  std::optional<TSource> SourceAt(const std::string& target) const;

 private:
  std::unordered_map<std::string, TWritten> written_;
  std::unordered_map<std::string, TSource> byIdentity_;
  std::unordered_map<std::string, TSource> byName_;
};

// An extraction refused because its target is a file the run reads.
class EOverwritesSource : public EQuarvelError {
 public:
  using EQuarvelError::EQuarvelError;
};

// What ApplyChanges would do with a set of changes, worked out without writing.
struct TChangePlan {
  enum TMode {
    kInPlace,      // the new data are written over the old, and the directory
    kRebuild,      // a new archive is written beside it, keeping its layout, and put in its place
    kRewriteWhole  // the same, every entry packed anew (data not in directory order)
  };
  TMode Mode = kInPlace;
  std::int64_t BytesWritten = 0;  // in place: data, gap fill and directory bytes; else NewSize
  std::int64_t NewSize = 0;       // the archive's size afterwards
};

class TfifaBIG {
 public:
  // Touches no file.
  TfifaBIG(std::string fileName, std::string gameCodename);
  // Closes the archive and, when it was compressed on disk, compresses it again.
  // A failure to do so is reported as a warning.
  ~TfifaBIG();
  TfifaBIG(const TfifaBIG&) = delete;
  TfifaBIG& operator=(const TfifaBIG&) = delete;

  std::string FileName;
  std::string Magic;  // "BIGF" or "BIG4"
  std::uint32_t ArchiveSize = 0;
  std::int32_t Count = 0;
  std::uint32_t HeaderLength = 0;
  std::unique_ptr<platform::TFileStream> TempStream;  // only while a rebuild runs
  std::string MountName;                              // set and read by the engine
  bool WasCompressed = false;
  const TEventer* Eventer = nullptr;
  std::string TempName;
  std::string GameCodename;
  std::unique_ptr<platform::TFileStream> Stream;  // the open archive (exclusive)
  std::vector<TBigEntry> Entries;                 // the directory, in file order
  // Set before LoadDirectory: the file is opened for reading only and left exactly
  // as it is (an archive stored compressed is refused rather than unpacked).
  bool ReadOnly = false;

  // Opens the archive and reads its header and directory; does nothing when
  // FileName is empty. A compressed archive is decompressed on disk first.
  // Raises "<FileName> is not a regular .big file" for another magic, and an
  // error naming the file when the directory is damaged (runs past the end of
  // the file, a name without its zero byte, a count the file cannot hold).
  void LoadDirectory();
  // Creates the file anew (empty) and keeps it open; call WriteHeader(true) next.
  void CreateNew();
  // CreateNew and WriteHeader(true) in one step that cannot leave a damaged file:
  // the empty archive is written completely under a temporary name and put in
  // place by one rename, then opened. On failure the file is as it was (absent,
  // or the old file that was to be replaced).
  void CreateEmpty();
  // Writes header and directory at the start of the archive, after dropping the
  // entries whose Size is -1. zeroFill first clears the aligned directory area.
  // Without it, when the bytes at the start of the file are known, only the span
  // from the first to the last changed byte is written (in one write).
  void WriteHeader(bool zeroFill);
  std::int64_t DirectorySize() const;  // 16 + (name length + 9) per entry not marked -1
  static std::int64_t AlignUp256(std::int64_t value);

  // First entry whose Name equals FileNameToEntryName(name) exactly, or -1.
  std::int32_t IndexOf(const std::string& name) const;
  // Positions Stream at the entry's data.
  void SeekToEntry(std::int32_t index);
  // Writes the entry's data to directory/fileName (fileName empty: the entry's
  // name). The name is always used in file-name form, so the file lands inside
  // directory; names that are empty, "." or "..", or hold control bytes are
  // refused, as are names the platform cannot create and links in the target's
  // place. Every error names the entry. With written, a file that an earlier
  // extraction of the run wrote is still overwritten, with a warning naming both,
  // and a target that is one of its protected files raises EOverwritesSource,
  // naming the entry and that file. A target that exists is written under a
  // temporary name beside it and replaced only when complete: a failed
  // extraction leaves it as it was.
  void Extract(std::int32_t index, const std::string& directory, const std::string& fileName,
               bool decompress, TExtractedFiles* written = nullptr);
  // Extract of every entry in directory order. An entry that cannot be extracted
  // is skipped with a fatal event naming it and why; the others are extracted.
  // Returns the number of entries skipped.
  std::size_t ExtractAll(const std::string& directory, bool decompress,
                         TExtractedFiles* written = nullptr);

  // "/" <-> "[slash]", "\" <-> "[backslash]", ":" <-> "[colon]".
  static std::string EntryNameToFileName(const std::string& name);
  static std::string FileNameToEntryName(const std::string& fileName);

  // Writes the .bh companion (through a temporary file and one rename).
  void WriteBh(const std::string& fileName) const;

  // FAT entry of an entry: hash of its name, FileIndex, and Size/Compressed from
  // its stored data (the unpacked size and 1 when it begins 10 FB and is longer
  // than 3 bytes). BigNumber is 0.
  void MakeFatEntry(std::int32_t index, TFatEntry& entry);
  // The same, then the exception that lookup gives for the entry's name and the
  // codename is applied (the built-in-table edition's FAT rewrite).
  void MakeFatEntry(std::int32_t index, TFatEntry& entry, const std::string& codename,
                    const TFatExceptionLookup& lookup);
  void GetEntryInfo(std::int32_t index, TFatEntry& entry);

  // Replaces (stream given) or deletes (nullptr) the entries at indices and adds
  // the named files (names in file-name form). Streams belong to the caller and
  // are read from their start. Positions outside the directory, a position given
  // twice or a missing added stream raise an error before anything is written.
  void ApplyChanges(const std::vector<std::int32_t>& indices,
                    const std::vector<platform::TStream*>& streams,
                    const std::vector<std::string>& addedNames,
                    const std::vector<platform::TStream*>& addedStreams);
  // What ApplyChanges would do with the same arguments on an archive of fileSize
  // bytes (the open file's size, or 256 for one that is still to be created): the
  // same decision, and the bytes it would write. Raises what ApplyChanges raises
  // before writing; touches no file and needs no open stream.
  TChangePlan PlanChanges(const std::vector<std::int32_t>& indices,
                          const std::vector<platform::TStream*>& streams,
                          const std::vector<std::string>& addedNames,
                          const std::vector<platform::TStream*>& addedStreams,
                          std::int64_t fileSize) const;
  // Rewrites the archive with the data following the directory without gaps.
  void Makeover();
  // The size Makeover would give the archive (all of it is written); raises what
  // Makeover raises before writing.
  std::int64_t PlanMakeover() const;
  // Creates the temporary file as TempStream (reports "Creating temporary file for ").
  void CreateTempFile();
  // Puts the complete temporary file in the archive's place and reopens Stream.
  void CommitTempFile();
  // Sorts indices ascending, each stream moving with its index; equal indices
  // keep their order.
  static void SortIndices(std::vector<std::int32_t>& indices,
                          std::vector<platform::TStream*>& streams);

  // Closes the archive and compresses it again when it was compressed; raises on
  // failure. The destructor calls it.
  void Close();

 private:
  struct TChange;
  struct TDecision;
  // fileSize -1: the open archive's size.
  TDecision Decide(const std::vector<std::int32_t>& indices,
                   const std::vector<platform::TStream*>& streams,
                   const std::vector<std::string>& addedNames,
                   const std::vector<platform::TStream*>& addedStreams,
                   std::int64_t fileSize) const;

  void RequireStream() const;
  void CheckIndex(std::int32_t index) const;
  // LoadDirectory's steps: opens the file as ReadOnly says (an archive stored
  // compressed is unpacked first), and gives each entry whose offset is 0 the
  // offset of the next entry's data (the file's end for the last).
  void OpenForLoading();
  void CorrectZeroOffsets(std::vector<TBigEntry>& entries, std::int64_t fileSize) const;
  std::vector<std::uint8_t> HeaderBytes(const std::vector<TBigEntry>& entries,
                                        std::int64_t archiveSize) const;
  bool HasRegularLayout(std::int64_t fileSize) const;
  void ReplaceInPlace(const std::vector<TChange>& changes);
  void RebuildKeepingLayout(const std::vector<TChange>& changes, std::vector<TBigEntry> work,
                            const std::vector<std::string>& addedNames,
                            const std::vector<platform::TStream*>& addedStreams,
                            std::int64_t fileSize);
  void RewriteWhole(const std::vector<TChange>& changes, std::vector<TBigEntry> work,
                    const std::vector<std::string>& addedNames,
                    const std::vector<platform::TStream*>& addedStreams, std::int64_t fileSize);
  void CopyArchiveRange(std::int64_t from, std::int64_t to, std::int64_t fileSize);
  void FinishRebuild(std::vector<TBigEntry> work);
  void Reindex() const {
    indexed_ = 0;
    index_.clear();
  }

  mutable std::unordered_map<std::string, std::int32_t> index_;
  mutable std::size_t indexed_ = 0;
  // Header and directory as they stand at the start of the file, when known: lets
  // WriteHeader write only the bytes that change.
  std::vector<std::uint8_t> onDisk_;
};

}  // namespace qvl
