#pragma once

// Numbers written as the logs and messages show them, in the C locale
// whatever the process locale is. Stateless and safe from any thread.

#include <cstdint>
#include <string>

namespace qor {

// The value in fixed notation with `decimals` decimals, rounded as printf's
// "%.*f" rounds (an exact tie goes to the even digit): 1.25, 1 -> "1.2".
std::string format_fixed(double value, int decimals);

// Bytes / 2^20 with one decimal and " MB": 1572864 -> "1.5 MB".
std::string format_megabytes(std::uint64_t bytes);

// "0x" and the value in upper-case hexadecimal digits without leading zeros
// (0 gives "0x0").
std::string format_hex_uppercase(std::uint64_t value);

// Decimal digits of the value as UTF-16.
std::u16string format_wide_uint32(std::uint32_t value);

}  // namespace qor
