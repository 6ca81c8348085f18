#pragma once

// Checks the update client applies to files on disk: the SHA-256 of a file
// (every downloaded package) and the signature check of one payload program
// file. Both report through their result and an optional error text; neither
// throws for ordinary failures.

#include <cstdint>
#include <functional>
#include <string>

namespace qor::update {

struct UpdatePayloadBinarySignatureResult {
  std::int32_t status = 3;  // 0 valid, 1 unsigned, 2 invalid, 3 verification_error
  std::string detail;
  std::string signer_display_name;  // only for status 0
};

// Maps a payload file's path (UTF-8) to its signature verdict; the staged
// apply accepts a file only with status 0.
using PayloadBinaryVerifier = std::function<UpdatePayloadBinarySignatureResult(const std::string& path)>;

// 64 lower-case hex digits of the whole file. `digest` is emptied first and
// holds the digest only on success; a read error anywhere is a failure.
bool file_sha256_hex(const std::string& path, std::string& digest, std::string* error = nullptr);

// Both digests trimmed of ASCII white space and lower-cased before comparing.
bool verify_file_sha256(const std::string& path, const std::string& expected_sha256, std::string* error = nullptr);

// Executables carry no embedded signature here: always empty.
std::string read_signer_display_name(const std::u16string& path);

// There is no embedded-signature service on this platform: status 3, with
// "path conversion failed" for an empty path. Payload files are checked
// against the signed payload manifest instead (payload_manifest.h).
UpdatePayloadBinarySignatureResult verify_authenticode_signature(const std::string& path);

}  // namespace qor::update
