// Byte order of the games' formats: the FAT, FSH data and the BIG header's
// archive size are little-endian; other BIG and .bh numbers and the compressed
// stream's size are big-endian. In memory every value is in host order. The
// routines themselves live in platform/byte_order.h.
#pragma once

#include "platform/byte_order.h"

namespace qvl {

using platform::LoadBE24;
using platform::LoadBE32;
using platform::LoadLE32;
using platform::StoreBE24;
using platform::StoreBE32;
using platform::StoreLE32;
using platform::SwapBytes32;

}  // namespace qvl
