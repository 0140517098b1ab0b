// Which of the two programs is being built. quarvel reads its game table from
// XML; quarvel-builtin is the earlier edition with the table compiled in.
#pragma once

#ifndef QUARVEL_BUILTIN
#define QUARVEL_BUILTIN 0
#endif

namespace qvl {

inline constexpr bool kBuiltinGameTable = QUARVEL_BUILTIN != 0;

}  // namespace qvl
