#pragma once

// Byte-wise ASCII text functions. Stateless and safe from any thread.

#include <string>

namespace qor {

// Strips leading and trailing space, \t, \n, \v, \f and \r; other bytes stay.
std::string trim_ascii_whitespace(std::string text);
// A-Z become a-z; every other byte (0x80 and up included) stays.
std::string to_lower_ascii(std::string text);

}  // namespace qor
