// Random FSH hash texts, drawn by the fshhashing command and by the engine.
#pragma once

#include <string>

namespace qvl {

// "0x" followed by 8 lower-case hexadecimal digits, from the platform's
// pseudo-random generator (which the callers seed from the clock).
std::string RandomFshHash();

}  // namespace qvl
