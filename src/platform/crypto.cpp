/*
 * Both functions collect raw bytes from OpenSSL in a stack buffer and pass them to to_hex; when
 * OpenSSL reports failure they return an empty string, so no partly filled buffer is ever turned
 * into text.
 */
#include "platform/crypto.h"

#include <cstdint>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace qor {
namespace {

std::string to_hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    // High nibble first, so the byte 0x3A becomes "3a".
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1 ||
      length != 32) {
    return {};
  }
  return to_hex(digest, length);
}

std::string random_hex_nonce() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  return to_hex(bytes, sizeof bytes);
}

}  // namespace qor
