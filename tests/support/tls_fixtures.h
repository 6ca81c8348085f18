#pragma once

// Throw-away keys and certificates made in code at test time (none is ever
// committed).

#include <string>

namespace qor::test {

// A self-signed CA certificate (PEM) with a fresh RSA-2048 key.
std::string make_self_signed_ca_pem(const std::string& common_name);

// The Base64 DER SubjectPublicKeyInfo of a fresh RSA key of `bits` bits.
std::string make_rsa_spki_base64(int bits);

// The Base64 DER SubjectPublicKeyInfo of a fresh P-256 key.
std::string make_ec_spki_base64();

}  // namespace qor::test
