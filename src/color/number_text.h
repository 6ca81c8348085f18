#pragma once

// Decimal numbers in measurement files and analysis texts, read and written
// in the C locale whatever the process locale says ("," is never a decimal
// separator).

#include <cstddef>
#include <string>
#include <string_view>

namespace qor {

// True for the C locale's white space: space, \t, \n, \v, \f, \r.
constexpr bool is_c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

enum class NumberPrefix { none, out_of_float_range, read };

// Reads a number at the start of `text` like strtof: leading white space
// skipped, an optional sign, decimal digits with "." and exponent, "inf" and
// "nan". `end` is the offset just past the number when one is read.
NumberPrefix read_float_prefix(std::string_view text, float& value, std::size_t& end);

// Fixed notation with `decimals` digits after ".", like printf's "%.*f" in the
// C locale: 49.96f with 1 gives "50.0".
std::string fixed_text(float value, int decimals);

}  // namespace qor
