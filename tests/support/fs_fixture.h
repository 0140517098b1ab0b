// Game file systems and FSH images for end-to-end tests, written byte by byte.
#pragma once

#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/cli_runner.h"

namespace qvl::test {

struct TArchiveSpec {
  int Number = 0;
  std::vector<TBigFile> Files;
};

// Writes zdata_NN.big for each archive given into dir and a fifa.fat naming zdata_00.big
// ... zdata_99.big that lists every file, archive by archive, as the game
// expects (unpacked size and flag for compressed data).
void BuildFileSystem(const std::string& dir, const std::vector<TArchiveSpec>& archives);

// An FSH image with one entry whose fifth block is the hash block with the text
// hashText.
std::string MakeFsh(const std::string& hashText);
// The hash text of a one-entry image made by MakeFsh (after changes).
std::string FshHashText(const std::string& image);

// A valid compressed stream of data made of literal runs only.
std::string LiteralCompressed(const std::string& data);

// Runs a script (written to dir/script.txt) through the program in dir.
TRunResult RunScript(const std::string& dir, const std::string& script, bool builtin = false);

}  // namespace qvl::test
