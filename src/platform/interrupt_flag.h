// The flag that the platform's handlers set when the user asks the run to stop.
#pragma once

#include <atomic>

namespace qvl::platform::interrupt_flag {

// Lock-free, so that a signal handler may set it.
inline std::atomic<int> requested{0};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace qvl::platform::interrupt_flag
