#pragma once

// SHA-256 digests and random nonces as lower-case hexadecimal text.

#include <string>
#include <string_view>

namespace qor {

// 64 lower-case hex digits; empty on failure.
std::string sha256_hex(std::string_view data);

// 32 lower-case hex digits from 16 random bytes; empty on failure (callers
// treat an empty nonce as a failure).
std::string random_hex_nonce();

}  // namespace qor
