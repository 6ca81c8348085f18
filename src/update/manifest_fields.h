#pragma once

// The building blocks of the signed update answer: strict field readers (one
// message per refusal, naming the bare key), the value predicates, UTC
// timestamps, Base64 signatures in both alphabets, and the RS256 check
// against the trust record's key.

#include "update/net/update_trust.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qor::update {

// Each reader: `object` is a JSON object; the message is the reader's text
// followed by the key.
bool read_required_string(const nlohmann::json& object, const char* key, std::string& out, std::string* error);
bool read_nullable_string(const nlohmann::json& object, const char* key, std::string& out, bool& is_null,
                          std::string* error);
bool read_optional_nullable_string(const nlohmann::json& object, const char* key, std::string& out,
                                   std::string* error);
bool read_optional_string(const nlohmann::json& object, const char* key, std::string& out, bool& present,
                          std::string* error);
bool read_required_bool(const nlohmann::json& object, const char* key, bool& out, std::string* error);
bool read_optional_bool(const nlohmann::json& object, const char* key, bool& out, bool& present, std::string* error);
// The low 32 bits (signed) of any JSON integer.
bool read_required_int32(const nlohmann::json& object, const char* key, std::int32_t& out, std::string* error);
// An unsigned value above the signed 64-bit range counts as negative.
bool read_non_negative_int64(const nlohmann::json& object, const char* key, std::uint64_t& out, std::string* error);
// 1 to 64 strings.
bool read_optional_string_array(const nlohmann::json& object, const char* key, std::vector<std::string>& out,
                                bool& present, std::string* error);

bool is_sha256_hex(const std::string& text);
bool is_known_artifact_kind(const std::string& text);
bool is_known_distribution_mode(const std::string& text);
bool is_safe_required_file_name(const std::string& text);

// At least 20 bytes ending in "Z", with "-" at 4 and 7, "T" at 10, ":" at 13 and 16.
bool has_utc_timestamp_shape(const std::string& text);
// Seconds since 1970-01-01T00:00:00Z; fields outside their usual ranges roll over.
bool parse_utc_timestamp(const std::string& text, std::int64_t& seconds);

// Standard or URL-safe Base64, with or without the trailing "=".
bool decode_base64_signature(const std::string& text, std::string& bytes, std::string* error);
bool sha256_digest_of_text(const std::string& text, std::array<unsigned char, 32>& digest, std::string* error);

struct ManifestSignature {
  std::string value;
  std::string algorithm;
  std::string key_id;
  std::string canonicalization;
};

// RSASSA-PKCS1-v1_5 with SHA-256 over the canonical text, with the record's key.
bool verify_rs256_signature(const std::string& canonical_text, const ManifestSignature& signature, std::string* error,
                            const net::UpdateTrust& trust = net::process_update_trust());

}  // namespace qor::update
