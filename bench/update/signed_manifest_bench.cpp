// Verifying a signed update answer near its 256 KiB cap (64 components of 8
// files each, long release notes) beside parsing the same bytes with the JSON
// library alone, the floor every verification pays. Prints "name value unit".
#include "../support/best_seconds.h"
#include "support/tls_fixtures.h"
#include "support/update_answer_fixtures.h"
#include "update/signed_manifest.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
  using namespace qor;
  const test::TestRsaSigner signer;
  // The same nonce goes into the payload, the component list and the expectations; verification is
  // told to expect exactly this one.
  const std::string nonce = "00112233445566778899aabbccddeeff";
  const std::string now_text = "2026-05-28T20:26:40Z";
  nlohmann::json payload = test::valid_update_payload(nonce, now_text);
  payload["release_notes"] = std::string(60000, 'n');
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < 64; ++i) {
    nlohmann::json c = test::valid_component("component" + std::to_string(i));
    c["files"] = nlohmann::json::array();
    for (int j = 0; j < 8; ++j) {
      // The running number i * 8 + j goes from 0 to 511, so no two paths are equal. Path and
      // digest come to roughly 278 characters per file, about 142,000 over all 512, which together
      // with the release notes makes up the bulk of the body.
      c["files"].push_back({{"path", "models/" + std::string(200, 'p') + std::to_string(i * 8 + j) + ".bin"},
                            {"sha256", std::string(64, 'c')},
                            {"size_bytes", 1000 + j}});
    }
    list.push_back(std::move(c));
  }
  const nlohmann::json components = {{"version", 1},           {"endpoint", "/v1/update/check"},
                                     {"client_nonce", nonce},  {"issuer", "zelvo-update-service"},
                                     {"issued_at", now_text},  {"components", list}};
  const std::string body = test::signed_update_answer(payload, signer, "zelvo-update-rs256-k01", components);

  net::UpdateTrust trust = net::builtin_update_trust();
  // The body is signed with a key made for this run, so the built-in public key is replaced by the
  // signer's own.
  trust.signing_public_key_spki_base64 = signer.spki_base64();
  update::SignedManifestExpectations expect;
  expect.endpoint = "/v1/update/check";
  expect.client_nonce = nonce;
  // Only the address is stored, so trust must outlive every verify call below.
  expect.trust = &trust;
  expect.clock = [](std::int64_t& now) {
    // 1780000000 is 2026-05-28T20:26:40Z, the same instant as now_text, so the answer has age zero
    // whatever the machine's clock says.
    now = 1780000000;
    return true;
  };
  update::UpdateCheckResult result;
  std::string error;
  // One untimed pass proves that the answer is accepted with all 64 components; an early refusal
  // would otherwise be timed as a quick verification.
  if (!update::verify_signed_update_manifest(body, expect, result, &error) || result.components.size() != 64) {
    std::fprintf(stderr, "signed_manifest_bench: answer refused: %s\n", error.c_str());
    return EXIT_FAILURE;
  }
  const int runs = 30;
  const double verify_s = bench::best_seconds(runs, [&] {
    // A new result for each run, so no run starts with components left by the one before.
    update::UpdateCheckResult r;
    if (!update::verify_signed_update_manifest(body, expect, r, nullptr)) std::abort();
  });
  // The document is built and destroyed inside the timed call, so freeing it counts as part of the
  // parse cost.
  const double parse_s = bench::best_seconds(runs, [&] {
    const nlohmann::json doc = nlohmann::json::parse(body);
    if (!doc.is_object()) std::abort();
  });
  std::printf("signed_manifest_body_bytes %zu bytes\n", body.size());
  std::printf("signed_manifest_verify %.3f ms\n", verify_s * 1e3);
  std::printf("signed_manifest_json_parse_only %.3f ms\n", parse_s * 1e3);
  // With 3 ms to verify and 2 ms to parse this prints 1.50: half a parse on top of the floor.
  std::printf("signed_manifest_verify_over_parse %.2f ratio\n", verify_s / parse_s);
  return EXIT_SUCCESS;
}
