// "-compress" and "-decompress": every disk file that a name or mask names is
// compressed or decompressed in place.
#pragma once

#include <functional>
#include <string>

#include "diag/eventer.h"

namespace qvl {

// mask is the operand as given; prepare expands variables and makes it absolute.
// With dryRun every file is read and coded in memory only: the files that would
// change are listed with their sizes before and after, and none is written.
void RunCompressionOperation(bool compress, const std::string& preparedMask,
                             const TEventer* eventer, bool dryRun = false);

}  // namespace qvl
