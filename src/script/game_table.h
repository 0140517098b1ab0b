// quarvel-builtin's compiled-in game table: the FAT exception rows per game.
#pragma once

#include <cstdint>
#include <string>

namespace qvl {

// One exception row: a file-name mask, the size to record (0 keeps the computed
// one) and the compressed flag to record (0 not compressed, 3 keep the computed one).
struct Triskrec {
  const char* Match;
  std::int32_t Size;
  std::uint8_t Compression;
};

struct TFatExceptionValue {
  std::int32_t Size = 0;
  std::uint8_t Compression = 3;
  bool operator==(const TFatExceptionValue&) const = default;
};

// quarvel-builtin only: the first row of the game's table whose mask matches the
// file name; size 0 and compression 3 (no change) when none does or the game is unknown.
TFatExceptionValue LookupFatException(const std::string& fileName, const std::string& codename);

}  // namespace qvl
