#pragma once

// Signed payload manifests for tests. The canonical text is written here from
// the line list on its own, so a fault in the product's canonicaliser shows
// up as a refused signature instead of being signed along.

#include "support/tls_fixtures.h"

#include <nlohmann/json.hpp>

#include <string>

namespace qor::test {

// {"version": 1, "issuer": issuer, "files": [...]} listing every regular file
// below `root` (the manifest itself excepted) by its "/" path relative to
// root, in path order, with its size and lower-case SHA-256.
nlohmann::json payload_manifest_for_folder(const std::string& root,
                                           const std::string& issuer = "zelvo-update-service");

std::string canonical_payload_manifest_text(const nlohmann::json& payload);

// {"payload", "signature"} signed with `signer` under `key_id`.
std::string signed_payload_manifest(const nlohmann::json& payload, const TestRsaSigner& signer,
                                    const std::string& key_id = "zelvo-update-rs256-k01");

// Writes signed_payload_manifest(payload_manifest_for_folder(root)) as
// "<root>/zelvo_payload_manifest.json".
void write_signed_payload_manifest(const std::string& root, const TestRsaSigner& signer,
                                   const std::string& key_id = "zelvo-update-rs256-k01");

}  // namespace qor::test
