#pragma once

// The signed update answer: the service's JSON document is believed only when
// its RS256 signature verifies against the trust record and it is bound to
// the request that produced it (endpoint, nonce, platform, architecture and a
// time window around the local clock). The signature covers a canonical text
// built from the parsed fields, one "key=value" line each.

#include "update/manifest_fields.h"
#include "update/update_version.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qor::update {

struct SignedUpdatePayload {
  std::int32_t version = 0;
  std::string endpoint;
  std::string client_nonce;
  std::string issuer;
  std::string issued_at;
  bool update_available = false;
  bool mandatory = false;
  std::string latest_version;
  std::string latest_build_id;
  bool latest_build_id_null = false;
  std::string minimum_supported_version;
  std::string download_url;
  std::string fallback_download_url;
  bool fallback_download_url_null = false;
  std::string sha256;
  std::uint64_t size_bytes = 0;
  std::string release_notes;
  bool release_notes_null = false;
  std::string published_at;
  std::string channel;
  std::string platform;
  std::string arch;
  std::string artifact_kind;
  bool has_artifact_kind = false;
  bool portable_supported = false;
  bool has_portable_supported = false;
  bool migration_required = false;
  bool has_migration_required = false;
  std::string distribution_mode;
  bool has_distribution_mode = false;
  std::vector<std::string> required_files;
  bool has_required_files = false;
};

struct SignedComponentPayload {
  std::int32_t version = 0;
  std::string endpoint;
  std::string client_nonce;
  std::string issuer;
  std::string issued_at;
  std::vector<UpdateComponentInfo> components;
};

// Seconds since 1970-01-01 UTC; false when the clock cannot be read.
using UnixSecondsClock = std::function<bool(std::int64_t& now)>;

struct SignedManifestExpectations {
  std::string endpoint;      // must not be empty; the update check passes "/v1/update/check"
  std::string client_nonce;  // must not be empty
  std::string platform;      // compared when not empty
  std::string arch;          // compared when not empty
  std::int32_t max_age_seconds = 600;
  std::int32_t max_future_skew_seconds = 300;
  std::vector<std::string> allowed_download_hosts;  // empty: the trust record's hosts
  // The trust record to believe (null: the process-wide one) and the clock
  // (empty: the system clock); tests give their own.
  const net::UpdateTrust* trust = nullptr;
  UnixSecondsClock clock;
};

// Replaces verify_rs256_signature for both signatures when given.
using SignatureVerifier =
    std::function<bool(const std::string& canonical_text, const ManifestSignature& signature, std::string* error)>;

// True when the answer was accepted and copied into `result`. A refusal
// writes one message, leaves `signature_verified` false and `required_files`
// and `components` empty, and touches nothing else.
bool verify_signed_update_manifest(const std::string& body, const SignedManifestExpectations& expectations,
                                   UpdateCheckResult& result, std::string* error = nullptr,
                                   const SignatureVerifier& signature_verifier_override = {});

bool read_update_payload(const nlohmann::json& value, SignedUpdatePayload& payload, std::string* error);
bool read_component_payload(const nlohmann::json& value, SignedComponentPayload& payload, std::string* error);
bool read_manifest_signature(const nlohmann::json& root, ManifestSignature& signature, std::string* error);
bool read_component_signature(const nlohmann::json& root, ManifestSignature& signature, std::string* error);
bool read_update_component(const nlohmann::json& value, UpdateComponentInfo& component, std::size_t index,
                           std::string* error);
bool read_component_file(const nlohmann::json& value, UpdateComponentFile& file, const std::string& label,
                         std::string* error);
bool require_https_url(const std::string& url, const std::string& label, std::string* error);

std::string canonical_nullable_value(const std::string& text, bool is_null);
std::string update_manifest_canonical_text(const SignedUpdatePayload& payload);
std::string component_manifest_canonical_text(const SignedComponentPayload& payload);

}  // namespace qor::update
