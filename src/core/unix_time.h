#pragma once

#include <cstdint>

namespace qor {

// Whole seconds since 1970-01-01 UTC from the system clock.
std::int64_t current_unix_seconds();

}  // namespace qor
