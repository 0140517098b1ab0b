// "-compress" and "-decompress": every disk file that a name or mask names is
// compressed or decompressed in place.
#pragma once

#include <functional>
#include <string>

#include "diag/eventer.h"

namespace qvl {

// mask is the operand as given; prepare expands variables and makes it absolute.
void RunCompressionOperation(bool compress, const std::string& preparedMask,
                             const TEventer* eventer);

}  // namespace qvl
