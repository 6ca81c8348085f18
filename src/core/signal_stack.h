#pragma once

// An alternate signal stack for the calling thread, so a crash handler still
// runs after a stack overflow. Each thread this tree starts calls
// ensure_alternate_signal_stack() first; threads started by Qt or other
// libraries have none, so an overflow there cannot be reported.

#include <cstddef>

namespace qor {

inline constexpr std::size_t kAlternateSignalStackBytes = 256 * 1024;

// Installs a 256 KiB alternate signal stack on the calling thread once; it is
// released when the thread ends. False when the memory or sigaltstack fails
// (the thread then runs without one). An alternate stack that someone else
// installed is left as it is.
bool ensure_alternate_signal_stack();

}  // namespace qor
