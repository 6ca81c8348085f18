/*
 * Reads typed values out of a JSON object, tests texts against fixed formats, and checks an RSA
 * signature over a text. Each field reader looks its member up, converts it, and passes the
 * resulting fault to report_json_field with the message table of that reader, so the tables decide
 * the wording and the readers decide which faults count. The signature check goes from Base64 key
 * to OpenSSL key object, then hashes the text, decodes the signature and compares. Nothing is kept
 * between calls; results go into the caller's out parameters, and false means refusal.
 */
#include "update/manifest_fields.h"

#include "core/base64.h"
#include "core/json_fields.h"
#include "platform/crypto.h"

#include <nlohmann/json.hpp>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>

namespace qor::update {
namespace {

// Returns false in every case, so a caller can set the message and fail in one return statement. A
// null `error` just drops the message.
bool refuse(std::string* error, const char* message) {
  if (error != nullptr) *error = message;
  return false;
}

using Fault = JsonFieldFault;

// The refusals of each reader, naming the bare key.
constexpr JsonFieldMessage kRequiredStringMessages[] = {
    {Fault::missing, "Missing/invalid string field: {key}"},
    {Fault::wrong_type, "Missing/invalid string field: {key}"},
};
// Unlike the required readers, these texts tell an absent key from a value of the wrong type,
// because null is allowed here but absence may not be.
constexpr JsonFieldMessage kNullableStringMessages[] = {
    {Fault::missing, "Missing nullable string field: {key}"},
    {Fault::wrong_type, "Invalid nullable string field: {key}"},
};
// No entry for a missing key: unless_missing turns that fault into none before the table is
// consulted.
constexpr JsonFieldMessage kOptionalStringMessages[] = {{Fault::wrong_type, "Invalid optional string field: {key}"}};
constexpr JsonFieldMessage kRequiredBoolMessages[] = {
    {Fault::missing, "Missing/invalid bool field: {key}"},
    {Fault::wrong_type, "Missing/invalid bool field: {key}"},
};
constexpr JsonFieldMessage kOptionalBoolMessages[] = {{Fault::wrong_type, "Invalid optional bool field: {key}"}};
// The negative entry serves read_non_negative_int64, which raises that fault itself after the
// integer has been read.
constexpr JsonFieldMessage kIntegerMessages[] = {
    {Fault::missing, "Missing/invalid integer field: {key}"},
    {Fault::wrong_type, "Missing/invalid integer field: {key}"},
    {Fault::negative, "Negative value in field: {key}"},
};
constexpr JsonFieldMessage kStringArrayMessages[] = {
    {Fault::wrong_type, "Invalid optional string array field: {key}"},
    {Fault::bad_size, "Invalid optional string array size: {key}"},
    {Fault::bad_item, "Invalid optional string array item: {key}"},
};

// For the optional readers an absent key is no refusal.
Fault unless_missing(Fault fault) { return fault == Fault::missing ? Fault::none : fault; }

// The key and signature texts: strict Base64, so that a text has one meaning
// and the trust loader, which checks the key by the same rules, never accepts
// a key this check then cannot read.
bool decode_base64_strict(const std::string& text, std::string& out, std::string* error) {
  // Cleared first, so that each refusal below leaves `out` empty rather than holding an earlier
  // value.
  out.clear();
  std::vector<std::uint8_t> bytes;
  const Base64Fault fault = decode_base64(text, Base64Rules::strict, bytes);
  if (fault == Base64Fault::length) return refuse(error, "Base64 decode size query failed");
  if (fault != Base64Fault::none) return refuse(error, "Base64 decode failed");
  out.assign(bytes.begin(), bytes.end());
  return true;
}

// Accepts both letter cases, for example 'b' and 'B' both give 11. The result -1 marks any other
// character, so callers test for a negative value before using it.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// An absent key reaches read_json_string as a null pointer and comes back as Fault::missing, so
// the lookup needs no check of its own.
bool read_required_string(const nlohmann::json& object, const char* key, std::string& out, std::string* error) {
  return report_json_field(kRequiredStringMessages, read_json_string(find_json_member(object, key), out), {key},
                           error);
}

bool read_nullable_string(const nlohmann::json& object, const char* key, std::string& out, bool& is_null,
                          std::string* error) {
  const nlohmann::json* v = find_json_member(object, key);
  // Null has to be caught before read_json_string, which would otherwise be asked to read it as a
  // string.
  if (v != nullptr && v->is_null()) {
    out.clear();
    is_null = true;
    return true;
  }
  const Fault fault = read_json_string(v, out);
  // `is_null` is written only on success; after a refusal it still holds what the caller put
  // there.
  if (fault == Fault::none) is_null = false;
  return report_json_field(kNullableStringMessages, fault, {key}, error);
}

// An absent key, a null and an empty string all return true with `out` empty, so the caller cannot
// tell them apart. Use read_nullable_string where the key has to be there.
bool read_optional_nullable_string(const nlohmann::json& object, const char* key, std::string& out,
                                   std::string* error) {
  out.clear();
  const nlohmann::json* v = find_json_member(object, key);
  if (v != nullptr && v->is_null()) return true;
  return report_json_field(kNullableStringMessages, unless_missing(read_json_string(v, out)), {key}, error);
}

// `present` is false both for an absent key, which returns true, and for a refused value, which
// returns false, so the return value must be looked at first.
bool read_optional_string(const nlohmann::json& object, const char* key, std::string& out, bool& present,
                          std::string* error) {
  out.clear();
  const Fault fault = read_json_string(find_json_member(object, key), out);
  present = fault == Fault::none;
  return report_json_field(kOptionalStringMessages, unless_missing(fault), {key}, error);
}

bool read_required_bool(const nlohmann::json& object, const char* key, bool& out, std::string* error) {
  return report_json_field(kRequiredBoolMessages, read_json_bool(find_json_member(object, key), out), {key}, error);
}

bool read_optional_bool(const nlohmann::json& object, const char* key, bool& out, bool& present, std::string* error) {
  out = false;
  const Fault fault = read_json_bool(find_json_member(object, key), out);
  present = fault == Fault::none;
  return report_json_field(kOptionalBoolMessages, unless_missing(fault), {key}, error);
}

bool read_required_int32(const nlohmann::json& object, const char* key, std::int32_t& out, std::string* error) {
  JsonInteger value;
  const Fault fault = read_json_integer(find_json_member(object, key), value);
  // Going through the unsigned type keeps just the low 32 bits: 4294967301 (2^32 + 5) becomes 5,
  // and 4294967295 becomes -1. Larger numbers are therefore wrapped, not refused.
  if (fault == Fault::none) out = static_cast<std::int32_t>(static_cast<std::uint32_t>(value.value));
  return report_json_field(kIntegerMessages, fault, {key}, error);
}

bool read_non_negative_int64(const nlohmann::json& object, const char* key, std::uint64_t& out, std::string* error) {
  JsonInteger value;
  Fault fault = read_json_integer(find_json_member(object, key), value);
  // Both tests together keep `out` at or below 9223372036854775807, so it also fits a signed
  // 64-bit integer.
  if (fault == Fault::none && (value.above_int64 || value.value < 0)) fault = Fault::negative;
  if (fault == Fault::none) out = static_cast<std::uint64_t>(value.value);
  return report_json_field(kIntegerMessages, fault, {key}, error);
}

// Only an absent key counts as not given. A null is refused as a wrong type and an empty array as
// a bad size, and `present` becomes true only once every item has been taken.
bool read_optional_string_array(const nlohmann::json& object, const char* key, std::vector<std::string>& out,
                                bool& present, std::string* error) {
  out.clear();
  present = false;
  const nlohmann::json* v = find_json_member(object, key);
  if (v == nullptr) return true;
  if (!v->is_array()) return report_json_field(kStringArrayMessages, Fault::wrong_type, {key}, error);
  if (v->empty() || v->size() > 64) return report_json_field(kStringArrayMessages, Fault::bad_size, {key}, error);
  for (const auto& item : *v) {
    if (!item.is_string()) {
      // Drops the strings already copied, so a refusal never leaves a partial list behind.
      out.clear();
      return report_json_field(kStringArrayMessages, Fault::bad_item, {key}, error);
    }
    out.push_back(item.get<std::string>());
  }
  present = true;
  return true;
}

// Upper and lower case both pass, so two texts for the same digest can still differ as strings.
bool is_sha256_hex(const std::string& text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (hex_value(c) < 0) return false;
  }
  return true;
}

bool is_known_artifact_kind(const std::string& text) {
  return text == "installer_update_package" || text == "legacy_zip_installer_migration_package";
}

bool is_known_distribution_mode(const std::string& text) {
  return text == "installer" || text == "archive" || text == "unknown";
}

// With no slash among the allowed characters, the name stays a single path component. The dot is
// allowed, which is why "." and ".." need their own refusal; a name such as "..a" passes.
bool is_safe_required_file_name(const std::string& text) {
  if (text.empty() || text.size() > 128 || text == "." || text == "..") return false;
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The length test must come first, since it makes back() and the fixed positions valid to read.
// "2024-01-02T03:04:05Z" is exactly 20 bytes; a longer text may carry a fraction before the "Z".
bool has_utc_timestamp_shape(const std::string& text) {
  return text.size() >= 20 && text.back() == 'Z' && text[4] == '-' && text[7] == '-' && text[10] == 'T' &&
         text[13] == ':' && text[16] == ':';
}

bool parse_utc_timestamp(const std::string& text, std::int64_t& seconds) {
  if (!has_utc_timestamp_shape(text)) return false;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // Scanning ends after the seconds, so "03:04:05.900Z" gives the same result as "03:04:05Z".
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second) != 6) {
    return false;
  }
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so January 2024 is stored as 124 and 0.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC, where mktime would apply the machine's time zone. It also
  // normalizes them: month 13 of 2024 becomes January 2025.
  const std::time_t t = ::timegm(&tm);
  // -1 is the error result but also the value of 1969-12-31T23:59:59Z, so that one second is
  // refused too.
  if (t == static_cast<std::time_t>(-1)) return false;
  seconds = static_cast<std::int64_t>(t);
  return true;
}

// Maps the URL-safe characters to the standard ones and restores the padding, so the strict
// decoder sees one form. A 256-byte signature is 342 characters unpadded; 342 % 4 is 2, so two "="
// bring it to 344.
bool decode_base64_signature(const std::string& text, std::string& bytes, std::string* error) {
  std::string standard = text;
  for (char& c : standard) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (standard.size() % 4 != 0) standard.push_back('=');
  return decode_base64_strict(standard, bytes, error);
}

bool sha256_digest_of_text(const std::string& text, std::array<unsigned char, 32>& digest, std::string* error) {
  const std::string hex = sha256_hex(text);
  if (hex.size() != 64) return refuse(error, "SHA-256 hash generation failed");
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = hex_value(hex[2 * i]);
    const int lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return refuse(error, "Cannot parse SHA-256 hex");
    // Two hex digits make one byte: "a7" gives 10 * 16 + 7 = 167.
    digest[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return true;
}

bool verify_rs256_signature(const std::string& canonical_text, const ManifestSignature& signature, std::string* error,
                            const net::UpdateTrust& trust) {
  std::string der;
  if (!decode_base64_strict(net::update_signing_public_key_spki_base64(trust), der, error)) return false;
  // d2i_PUBKEY moves the pointer it is given past the bytes it read, so it gets this separate one.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())),
                                                                 &EVP_PKEY_free);
  if (!key) {
    ERR_clear_error();
    return refuse(error, "Failed to decode SPKI public key");
  }
  // A key that is not RSA yields a null context, which the next test refuses before any RSA option
  // is set on it.
  const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_RSA ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr,
      &EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1) {
    ERR_clear_error();
    return refuse(error, "Failed to import public key");
  }
  std::array<unsigned char, 32> digest{};
  if (!sha256_digest_of_text(canonical_text, digest, error)) return false;
  std::string sig;
  if (!decode_base64_signature(signature.value, sig, error)) return false;
  if (sig.empty()) return refuse(error, "Signature is empty");
  // EVP_PKEY_verify takes the finished digest, not the text. It returns 1 only for a match, 0 or a
  // negative value otherwise, so a plain truth test would take an error for success.
  if (EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(), digest.data(),
                      digest.size()) != 1) {
    // OpenSSL keeps a per-thread error queue; entries left here could be mistaken for the failure
    // of a later, unrelated call.
    ERR_clear_error();
    return refuse(error, "Signature verification failed");
  }
  return true;
}

}  // namespace qor::update
