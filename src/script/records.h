// The records that the interpreter builds and the engine consumes: tasks, BIG
// mounts, variables, games and their FAT exceptions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvl {

namespace platform {
class TStream;
}

enum TOperation : std::uint8_t {
  opReplace = 0,
  opAdd = 1,
  opAddReplace = 2,
  opExtract = 3,
  opDelete = 4,
  opSkip = 10,  // set only by the engine: not to be carried out
};

// One planned file operation.
struct TTask {
  std::uint8_t Operation = opReplace;
  std::string ArchiveName;
  std::string FileName;
  std::string FileDir;
  std::uint8_t Compress = 0;
  std::uint8_t FshHashing = 0;
  std::string FshHash;  // at most 15 characters
  std::int32_t BigNumber = -1;
  std::string BigID;
  // The engine keeps the task's open data here while it works; the parser leaves
  // it empty. Shared so that task records stay copyable as plain records.
  std::shared_ptr<platform::TStream> Stream;
};
using TTaskArray = std::vector<TTask>;
using TBigTask = std::vector<TTaskArray>;

inline constexpr std::size_t kFshHashMaxLength = 15;

// FSH hashing modes.
enum TFshHashing : std::uint8_t {
  fhOff = 0,
  fhRetrieveOnly = 1,
  fhRetrieveAndRandom = 2,
  fhRandomOnly = 3,
  fhGroupRandomOnly = 4,
  fhGroupRetrieveAndRandom = 5,
};

struct TBigMount {
  std::string FileName;
  std::string BigID;
  std::uint8_t IsNew = 0;
};
using TBigMountArray = std::vector<TBigMount>;

struct TVariable {
  std::string Name;
  std::string Value;
  std::uint8_t Constant = 0;  // always 0 in quarvel-builtin, which has no constants
};

enum TFatCompression : std::uint8_t { fcOff = 0, fcOn = 1, fcNoChange = 3 };

struct TFatException {
  std::string Match;
  std::int32_t Size = 0;
  std::uint8_t Compression = fcNoChange;
};
using TFatExceptionTable = std::vector<TFatException>;

struct TGame {
  std::string Title;
  std::string CodeName;
  std::string RootDir;
  TFatExceptionTable FatExceptions;
};
using TGameArray = std::vector<TGame>;

}  // namespace qvl
