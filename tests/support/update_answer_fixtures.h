#pragma once

// Signed update answers for tests. The canonical texts here are written from
// the line table on their own, so a fault in the product's canonicaliser
// shows up as a signature failure instead of being signed along.

#include "support/tls_fixtures.h"

#include <nlohmann/json.hpp>

#include <string>

namespace qor::test {

// A payload that passes every check for this nonce and time, offering 2.0.0.
nlohmann::json valid_update_payload(const std::string& nonce, const std::string& issued_at);
// One component with one file, on download.zelvo.invalid.
nlohmann::json valid_component(const std::string& id);

std::string canonical_update_text(const nlohmann::json& payload);
std::string canonical_component_text(const nlohmann::json& component_payload);

// {"payload", "signature"} (and the component pair when `components` is an
// object), signed with `signer` under `key_id`.
std::string signed_update_answer(const nlohmann::json& payload, const TestRsaSigner& signer,
                                 const std::string& key_id = "zelvo-update-rs256-k01",
                                 const nlohmann::json& components = nullptr);

}  // namespace qor::test
