/*
 * Checks the verification of signed update answers, from JSON text to a filled result, along with
 * the helpers for canonical text, RSA signatures, base64 and timestamps. The fixture holds a valid
 * payload, the expectations and a settable clock; a test changes one of these, has signed_answer()
 * sign the payload as it then stands, and passes the text to verify(). Changes to a payload must
 * therefore come before signing, unless the test means to break the signature. Refusals are
 * compared by their exact message, which also pins which check reports first.
 */
#include "update/signed_manifest.h"

#include "support/tls_fixtures.h"
#include "support/update_answer_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace qor::update {
namespace {

// Binary mode keeps the bytes as stored, which matters because the signature covers the canonical
// text byte for byte. A file that can't be opened gives an empty string instead of an error, so a
// wrong path shows up later, as a JSON parse exception or a failed comparison.
std::string read_vector(const char* name) {
  std::ifstream in(std::string(ZELVO_SOURCE_DIR) + "/tests/support/update_vectors/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The number and the text below name the same second and must change together. With both in use an
// answer has an age of zero, so the time checks stay out of the way of other tests.
constexpr std::int64_t kNow = 1780000000;  // 2026-05-28T20:26:40Z
constexpr const char* kNowText = "2026-05-28T20:26:40Z";
constexpr const char* kNonce = "00112233445566778899aabbccddeeff";

// Gives every test a payload that would be accepted unchanged. The expected nonce, endpoint,
// platform and arch agree with that payload, so a refusal comes from what the test itself altered.
class SignedManifest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts from the built-in trust and swaps the public key alone, so the built-in download host
    // rules still apply while the test signer's answers verify.
    trust_ = net::builtin_update_trust();
    trust_.signing_public_key_spki_base64 = test::shared_test_signer().spki_base64();
    expect_.endpoint = "/v1/update/check";
    expect_.client_nonce = kNonce;
    expect_.platform = "linux";
    expect_.arch = "x64";
    // A pointer, not a copy: trust_ has to live as long as expect_ is used.
    expect_.trust = &trust_;
    // Reads now_ at the time of each call, so a test moves the clock by assigning now_ and need
    // not replace the function.
    expect_.clock = [this](std::int64_t& now) {
      now = now_;
      return true;
    };
    payload_ = test::valid_update_payload(kNonce, kNowText);
  }
  // Verifies an answer; the result starts from a marked state so a refusal
  // can be seen to touch nothing.
  bool verify(const std::string& body, std::string& error) {
    result_ = UpdateCheckResult{};
    // Two kinds of mark. The stale file name and the one blank component must be gone after a
    // refusal, whereas origin must survive both outcomes, since verification does not own that
    // field.
    result_.required_files = {"stale"};
    result_.components.resize(1);
    result_.origin = "kept";
    // A message left from an earlier call in the same test could otherwise satisfy the next
    // comparison.
    error.clear();
    const bool ok = verify_signed_update_manifest(body, expect_, result_, &error);
    EXPECT_EQ(result_.origin, "kept");
    // Holds for late refusals too, such as a bad component after a good main payload: no part of
    // the manifest may stay behind in the result.
    if (!ok) {
      EXPECT_FALSE(result_.signature_verified);
      EXPECT_TRUE(result_.required_files.empty());
      EXPECT_TRUE(result_.components.empty());
      EXPECT_TRUE(result_.latest_version.empty());
    }
    return ok;
  }
  // Signs payload_ as it is at the moment of the call. Later edits to payload_ do not reach the
  // returned text.
  std::string signed_answer(const nlohmann::json& components = nullptr) {
    return test::signed_update_answer(payload_, test::shared_test_signer(), "zelvo-update-rs256-k01", components);
  }
  // The component manifest repeats version, endpoint, nonce, issuer and issue time because it is
  // signed and checked apart from the main payload. Its nonce or its age can therefore be wrong
  // while the main manifest is fine.
  nlohmann::json component_payload(nlohmann::json list) const {
    return {{"version", 1}, {"endpoint", "/v1/update/check"}, {"client_nonce", kNonce},
            {"issuer", "zelvo-update-service"}, {"issued_at", kNowText}, {"components", std::move(list)}};
  }

  net::UpdateTrust trust_;
  SignedManifestExpectations expect_;
  std::int64_t now_ = kNow;
  nlohmann::json payload_;
  UpdateCheckResult result_;
};

// Works from stored files with a fixed key instead of the run-time signer, so a change in the
// canonical text shows as a difference from the stored copy and not just as a failed signature.
TEST_F(SignedManifest, GoldenVector) {
  const nlohmann::json payload = nlohmann::json::parse(read_vector("payload.json"));
  SignedUpdatePayload parsed;
  std::string error;
  // The parsed payload feeds the canonical text below, so the test stops here if reading fails.
  ASSERT_TRUE(read_update_payload(payload, parsed, &error)) << error;
  const std::string canonical = read_vector("canonical.txt");
  EXPECT_EQ(update_manifest_canonical_text(parsed), canonical);

  net::UpdateTrust trust = net::builtin_update_trust();
  trust.signing_public_key_spki_base64 = read_vector("spki.txt");
  ManifestSignature sig{read_vector("signature.txt"), "RS256", "zelvo-update-rs256-k01", "qor-update-manifest-v1"};
  EXPECT_TRUE(verify_rs256_signature(canonical, sig, &error, trust)) << error;
  ManifestSignature url_safe = sig;
  url_safe.value = read_vector("signature_url.txt");
  // Makes sure the sample really lacks padding; otherwise the check below would pass without
  // having tried unpadded input.
  ASSERT_EQ(url_safe.value.find('='), std::string::npos);
  EXPECT_TRUE(verify_rs256_signature(canonical, url_safe, &error, trust)) << error;

  std::string flipped_text = canonical;
  // Flips the lowest bit of one byte and keeps the length, the smallest change the signature has
  // to notice.
  flipped_text[20] ^= 1;
  EXPECT_FALSE(verify_rs256_signature(flipped_text, sig, &error, trust));
  EXPECT_EQ(error, "Signature verification failed");
  ManifestSignature flipped_sig = sig;
  // Picks a letter that is sure to differ: 'A' becomes 'B', anything else becomes 'A'. Both belong
  // to the base64 alphabet, so decoding still works and the refusal comes from the RSA check, not
  // from "Base64 decode failed".
  flipped_sig.value[10] = flipped_sig.value[10] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(verify_rs256_signature(canonical, flipped_sig, &error, trust));
  EXPECT_EQ(error, "Signature verification failed");
  // The built-in key has no private half: the vector never verifies against it.
  EXPECT_FALSE(verify_rs256_signature(canonical, sig, &error));

  // The whole answer, at the moment it was issued.
  expect_.client_nonce = "0123456789abcdef0123456789abcdef";
  // Points at a local of this test, which is fine because verify() is not called after the test
  // body ends.
  expect_.trust = &trust;
  // At kNow the answer would be 7633600 seconds old, far beyond the 600 seconds that are allowed.
  now_ = 1772366400;  // 2026-03-01T12:00:00Z
  const nlohmann::json doc = {{"payload", payload},
                              {"signature", {{"value", sig.value},
                                             {"algorithm", "RS256"},
                                             {"key_id", "zelvo-update-rs256-k01"},
                                             {"canonicalization", "qor-update-manifest-v1"}}}};
  ASSERT_TRUE(verify(doc.dump(), error)) << error;
  EXPECT_TRUE(result_.signature_verified);
  EXPECT_EQ(result_.latest_build_id, "");
  // The literal is split because a hex escape takes in as many hex digits as follow. Joined up,
  // the 'b' and 'e' of "berall" would be read as part of the second escape.
  EXPECT_EQ(result_.release_notes, "Faster \xc3\xbc" "berall");
  EXPECT_EQ(result_.required_files, (std::vector<std::string>{"zelvo_gui", "libpdfium.so"}));
  EXPECT_EQ(result_.distribution_mode, "installer");
}

// Runs three kinds of accepted answer through the same fixture: an update, no update, and answers
// with a component manifest. verify() resets the result each time, so nothing carries over from
// one to the next.
TEST_F(SignedManifest, AcceptedAnswerFillsTheResult) {
  payload_["mandatory"] = true;
  payload_["distribution_mode"] = "archive";
  payload_["migration_required"] = true;
  std::string error;
  ASSERT_TRUE(verify(signed_answer(), error)) << error;
  EXPECT_TRUE(result_.signature_verified);
  EXPECT_TRUE(result_.update_available && result_.mandatory && result_.migration_required);
  EXPECT_EQ(result_.latest_version, "2.0.0");
  EXPECT_EQ(result_.size_bytes, 4096u);
  EXPECT_EQ(result_.release_notes, "Line one\nLine two");
  EXPECT_EQ(result_.artifact_kind, "installer_update_package");
  EXPECT_EQ(result_.distribution_mode, "archive");
  // The payload names no required files, and the "stale" entry set by verify() must not survive an
  // accepted answer either.
  EXPECT_TRUE(result_.required_files.empty());
  EXPECT_FALSE(result_.check_ok);  // the caller's

  // No update: no URL, hash or size rule applies.
  payload_ = test::valid_update_payload(kNonce, kNowText);
  payload_["update_available"] = false;
  payload_["download_url"] = "";
  payload_["fallback_download_url"] = nullptr;
  payload_["sha256"] = "";
  payload_["size_bytes"] = 0;
  ASSERT_TRUE(verify(signed_answer(), error)) << error;
  EXPECT_FALSE(result_.update_available);

  // Components: an empty list, and two components with their files.
  ASSERT_TRUE(verify(signed_answer(component_payload(nlohmann::json::array())), error)) << error;
  // An empty signed list is valid and replaces the blank component that verify() put there.
  EXPECT_TRUE(result_.components.empty());
  nlohmann::json second = test::valid_component("background-removal.ben2-winml");
  second["fallback_download_url"] = "";
  // Shows two things that are allowed: upper-case hex digits in a sha256, and a subdirectory in a
  // component file path. A required_files entry such as "a/b" is refused, so the two path rules
  // differ.
  second["files"].push_back({{"path", "b/c.bin"}, {"sha256", std::string(64, 'D')}, {"size_bytes", 5}});
  // The inner braces become a JSON array, because their elements are objects and not pairs that
  // start with a string.
  ASSERT_TRUE(verify(signed_answer(component_payload({test::valid_component("a"), second})), error)) << error;
  // Stops the test before components[1] is read from a shorter list.
  ASSERT_EQ(result_.components.size(), 2u);
  EXPECT_EQ(result_.components[1].install_dir, "components/background-removal.ben2-winml");
  EXPECT_EQ(result_.components[1].files.size(), 2u);
}

// Both ends of the window are inclusive: an answer may be up to 600 seconds old or up to 300
// seconds ahead of the local clock, and one second more on either side is refused.
TEST_F(SignedManifest, TimeWindowEdges) {
  struct Case {
    std::int64_t offset;  // issued_at minus now
    const char* error;
  };
  const Case cases[] = {{-600, ""},
                        {-601, "Signed update manifest is stale"},
                        {300, ""},
                        {301, "Signed update manifest is outside future clock-skew window"}};
  for (const Case& c : cases) {
    // issued_at stays at kNow and the clock moves the other way. For offset -600 now_ becomes kNow
    // + 600, so the answer is 600 seconds old; for 301 the clock is 301 seconds behind it.
    now_ = kNow - c.offset;
    std::string error;
    // An empty error text in the table stands for an answer that must be accepted.
    EXPECT_EQ(verify(signed_answer(), error), *c.error == '\0') << c.offset;
    EXPECT_EQ(error, c.error) << c.offset;
  }
  now_ = kNow;
  // A numeric offset is refused even when it equals UTC, as are a space in place of the 'T' and a
  // missing seconds part. The first date is also months old, yet the format is what gets reported.
  for (const char* bad : {"2026-01-01T00:00:00+00:00", "2026-05-28 20:26:40Z", "2026-05-28T20:26Z"}) {
    payload_["issued_at"] = bad;
    std::string error;
    EXPECT_FALSE(verify(signed_answer(), error));
    EXPECT_EQ(error, "Invalid issued_at format") << bad;
  }
  // Fractions of a second are accepted. A quarter second ahead of the clock lies well inside the
  // 300 second allowance.
  payload_["issued_at"] = "2026-05-28T20:26:40.250Z";
  std::string error;
  EXPECT_TRUE(verify(signed_answer(), error)) << error;
  // The payload is still the one accepted just above, so the failing clock is the sole cause.
  // Without a time the answer is refused; the age check is not skipped.
  expect_.clock = [](std::int64_t&) { return false; };
  EXPECT_FALSE(verify(signed_answer(), error));
  EXPECT_EQ(error, "Cannot read local system time");
}

// Each case spoils a fresh valid answer and expects one exact message, so reordering checks in the
// verifier can fail a case even if the answer is still refused. The arch value with a line break,
// for instance, also differs from "x64", but the line break must be reported.
TEST_F(SignedManifest, RefusalTable) {
  using Change = std::function<void(nlohmann::json& payload, nlohmann::json& components, std::string& body)>;
  // The change gets the payload, the component manifest and the final text, and edits whichever it
  // needs. It is called twice for each case, so it has to cope with both calls.
  struct Case {
    const char* error;
    Change change;
  };
  // The explicit reference return type matters: with a deduced type the lambda would return a
  // copy, and components pushed into it would be lost.
  const auto component_list = [](nlohmann::json& c) -> nlohmann::json& { return c["components"]; };
  // Some values sit right at an edge. 1073741825 is 1 GiB plus one byte, 262145 is 256 KiB plus
  // one, and the unsigned 0x8000000000000000 is one above the largest signed 64-bit value and
  // counts as negative. A version of 1.0 is refused because it is not an integer, and "A.bin" with
  // "a.BIN" is a duplicate because case is ignored.
  const Case cases[] = {
      {"Missing/invalid integer field: version", [](auto& p, auto&, auto&) { p["version"] = 1.0; }},
      {"Unsupported signed update manifest version", [](auto& p, auto&, auto&) { p["version"] = 2; }},
      {"Negative value in field: size_bytes", [](auto& p, auto&, auto&) { p["size_bytes"] = -1; }},
      {"Negative value in field: size_bytes",
       [](auto& p, auto&, auto&) { p["size_bytes"] = std::uint64_t{0x8000000000000000ull}; }},
      {"Missing nullable string field: latest_build_id", [](auto& p, auto&, auto&) { p.erase("latest_build_id"); }},
      {"Missing/invalid string field: channel", [](auto& p, auto&, auto&) { p["channel"] = nullptr; }},
      {"Missing/invalid bool field: mandatory", [](auto& p, auto&, auto&) { p["mandatory"] = 0; }},
      {"Unknown update artifact_kind", [](auto& p, auto&, auto&) { p["artifact_kind"] = "Installer_update_package"; }},
      {"Invalid optional string field: artifact_kind", [](auto& p, auto&, auto&) { p["artifact_kind"] = nullptr; }},
      {"Unknown update distribution_mode", [](auto& p, auto&, auto&) { p["distribution_mode"] = "zip"; }},
      {"Invalid optional bool field: portable_supported",
       [](auto& p, auto&, auto&) { p["portable_supported"] = "yes"; }},
      {"Invalid optional string array size: required_files",
       [](auto& p, auto&, auto&) { p["required_files"] = nlohmann::json::array(); }},
      {"Invalid optional string array item: required_files",
       [](auto& p, auto&, auto&) { p["required_files"] = {"a", 1}; }},
      {"Duplicate update required_files entry",
       [](auto& p, auto&, auto&) { p["required_files"] = {"A.bin", "a.BIN"}; }},
      {"Unsafe update required_files entry", [](auto& p, auto&, auto&) { p["required_files"] = {"a/b"}; }},
      {"Unsafe update required_files entry", [](auto& p, auto&, auto&) { p["required_files"] = {".."}; }},
      {"Field too long: payload.channel", [](auto& p, auto&, auto&) { p["channel"] = std::string(65, 'c'); }},
      {"Signed update manifest nonce mismatch", [](auto& p, auto&, auto&) { p["client_nonce"] = "other"; }},
      {"Signed update manifest endpoint mismatch", [](auto& p, auto&, auto&) { p["endpoint"] = "/v2"; }},
      {"Signed update manifest issuer mismatch", [](auto& p, auto&, auto&) { p["issuer"] = "someone"; }},
      {"Signed update manifest platform mismatch", [](auto& p, auto&, auto&) { p["platform"] = "windows"; }},
      {"Signed update manifest arch mismatch", [](auto& p, auto&, auto&) { p["arch"] = "arm64"; }},
      {"Invalid sha256", [](auto& p, auto&, auto&) { p["sha256"] = std::string(64, 'g'); }},
      {"Invalid size_bytes", [](auto& p, auto&, auto&) { p["size_bytes"] = 1073741825; }},
      {"Invalid published_at", [](auto& p, auto&, auto&) { p["published_at"] = "2026-05-28"; }},
      {"Invalid HTTPS URL in payload.download_url: URL must use HTTPS",
       [](auto& p, auto&, auto&) { p["download_url"] = "http://download.zelvo.invalid/x"; }},
      {"Update download host is not allowed: evil.example",
       [](auto& p, auto&, auto&) { p["fallback_download_url"] = "https://evil.example/x"; }},
      {"Signed update manifest field contains a line break: payload.arch",
       [](auto& p, auto&, auto&) { p["arch"] = "x64\nartifact_kind=installer_update_package"; }},
      {"Signed update manifest field contains a line break: payload.latest_build_id",
       [](auto& p, auto&, auto&) { p["latest_build_id"] = "1\r"; }},
      {"Unexpected signing key id",
       [](auto&, auto&, auto& body) {
         // On the first of the two calls the text is just "{}", and operator[] creates the absent
         // objects there. The second call edits the real signed answer.
         auto doc = nlohmann::json::parse(body);
         doc["signature"]["key_id"] = "other-key";
         body = doc.dump();
       }},
      {"Unexpected signature algorithm",
       [](auto&, auto&, auto& body) {
         auto doc = nlohmann::json::parse(body);
         doc["signature"]["algorithm"] = "RS512";
         body = doc.dump();
       }},
      {"Signature verification failed",
       [](auto&, auto&, auto& body) {
         auto doc = nlohmann::json::parse(body);
         doc["payload"]["channel"] = "beta";  // changed after signing
         body = doc.dump();
       }},
      {"Missing signature object",
       [](auto&, auto&, auto& body) {
         auto doc = nlohmann::json::parse(body);
         doc.erase("signature");
         body = doc.dump();
       }},
      {"Missing payload in signed update manifest", [](auto&, auto&, auto& body) { body = "{}"; }},
      {"JSON root must be an object", [](auto&, auto&, auto& body) { body = "[1]"; }},
      {"JSON body exceeds maximum allowed size", [](auto&, auto&, auto& body) { body = std::string(262145, ' '); }},
      {"Component manifest payload/signature mismatch",
       [](auto&, auto&, auto& body) {
         auto doc = nlohmann::json::parse(body);
         // A component payload without its signature is refused outright, not treated as an answer
         // that has no components.
         doc["component_signature"] = nullptr;
         body = doc.dump();
       }},
      {"Too many update components",
       [&component_list](auto&, auto& c, auto&) {
         // The ids c0 to c64 are distinct, so a repeated id can't be what causes the refusal.
         for (int i = 0; i < 65; ++i) component_list(c).push_back(test::valid_component("c" + std::to_string(i)));
       }},
      {"Unsafe component file path: component.0.file.0",
       [&component_list](auto&, auto& c, auto&) {
         auto comp = test::valid_component("a");
         comp["files"][0]["path"] = "../x";
         component_list(c).push_back(comp);
       }},
      {"Unsafe component file path: component.1.file.0",
       [&component_list](auto&, auto& c, auto&) {
         auto comp = test::valid_component("b");
         // Holds no slash and no "..", but a drive prefix makes Windows resolve it against that
         // drive's current directory.
         comp["files"][0]["path"] = "C:model";
         // The good component in front shows that the index in the message is the position in the
         // list: the bad one is component.1.
         component_list(c).push_back(test::valid_component("a"));
         component_list(c).push_back(comp);
       }},
      {"Invalid component file count",
       [&component_list](auto&, auto& c, auto&) {
         auto comp = test::valid_component("a");
         // A component needs at least one file, although the component list itself may be empty.
         comp["files"] = nlohmann::json::array();
         component_list(c).push_back(comp);
       }},
      {"Unsafe component id",
       [&component_list](auto&, auto& c, auto&) {
         auto comp = test::valid_component("a/b");
         component_list(c).push_back(comp);
       }},
      {"Component install_dir must be components/<id>",
       [&component_list](auto&, auto& c, auto&) {
         auto comp = test::valid_component("a");
         // The directory is tied to the id, so component "a" can't be installed over component
         // "b".
         comp["install_dir"] = "components/b";
         component_list(c).push_back(comp);
       }},
      {"Signed update manifest field contains a line break: component.version",
       [&component_list](auto&, auto& c, auto&) {
         auto comp = test::valid_component("a");
         comp["version"] = "1\n";
         component_list(c).push_back(comp);
       }},
      {"Signed update manifest field contains a line break: component.0.file.0",
       [&component_list](auto&, auto& c, auto&) {
         auto comp = test::valid_component("a");
         comp["files"][0]["path"] = "a\nb";
         component_list(c).push_back(comp);
       }},
      {"Signed component manifest nonce mismatch", [](auto&, auto& c, auto&) { c["client_nonce"] = "x"; }},
      {"Signed component manifest is stale", [](auto&, auto& c, auto&) { c["issued_at"] = "2020-01-01T00:00:00Z"; }},
      {"Update download host is not allowed: evil.example",
       [&component_list](auto&, auto& c, auto&) {
         auto comp = test::valid_component("a");
         comp["download_url"] = "https://evil.example/a.zip";
         component_list(c).push_back(comp);
       }},
      // The verifier's own message wins over the component fallback text.
      {"Signature verification failed",
       [](auto&, auto&, auto& body) {
         auto doc = nlohmann::json::parse(body);
         // The main payload and its signature stay intact here, so the failure comes from the
         // component signature.
         doc["component_payload"]["components"].push_back(test::valid_component("added"));
         body = doc.dump();
       }},
  };
  for (const Case& c : cases) {
    payload_ = test::valid_update_payload(kNonce, kNowText);
    // Every case carries a signed component manifest, so the component changes have something to
    // act on.
    nlohmann::json components = component_payload(nlohmann::json::array());
    // Has to be valid JSON, because the body-level changes parse it during the first call.
    std::string unused = "{}";
    // This call comes before signing, so edits to the payload and components are covered by a good
    // signature and are refused for their content alone.
    c.change(payload_, components, unused);
    std::string body = signed_answer(components);
    // The text is already built, so repeating a payload or component edit has no effect on it;
    // only an edit of body counts now.
    c.change(payload_, components, body);  // the body-level changes act after signing
    std::string error;
    EXPECT_FALSE(verify(body, error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

// Covers the replaceable signature check first, then the helpers on their own with input that is
// easy to work out by hand.
TEST_F(SignedManifest, OverrideAndDecoding) {
  int calls = 0;
  const SignatureVerifier accept_all = [&calls](const std::string&, const ManifestSignature&, std::string*) {
    ++calls;
    return true;
  };
  nlohmann::json doc = nlohmann::json::parse(signed_answer(component_payload(nlohmann::json::array())));
  // Not the value that signing produced, so acceptance below must come from the override.
  doc["signature"]["value"] = "AAAA";
  UpdateCheckResult result;
  std::string error;
  EXPECT_TRUE(verify_signed_update_manifest(doc.dump(), expect_, result, &error, accept_all)) << error;
  // One call for the main payload and one for the component payload.
  EXPECT_EQ(calls, 2);
  // Refuses without writing a message, so the caller has to supply the general text itself.
  const SignatureVerifier silent_no = [](const std::string&, const ManifestSignature&, std::string*) { return false; };
  EXPECT_FALSE(verify_signed_update_manifest(doc.dump(), expect_, result, &error, silent_no));
  EXPECT_EQ(error, "Signature verification failed");

  SignedManifestExpectations incomplete = expect_;
  // An answer that is otherwise valid must be refused when there is no nonce to compare it with.
  incomplete.client_nonce.clear();
  EXPECT_FALSE(verify_signed_update_manifest(signed_answer(), incomplete, result, &error));
  EXPECT_EQ(error, "Signed update manifest expectations are incomplete");

  std::string bytes;
  // URL-safe letters without padding. The three stand for 63, 62 and 60, or 111111 111110 111100
  // in bits; the first 16 give ff ef and the last two are dropped.
  EXPECT_TRUE(decode_base64_signature("_-8", bytes, &error));
  EXPECT_EQ(bytes, "\xff\xef");
  // '$' is in neither base64 alphabet.
  EXPECT_FALSE(decode_base64_signature("ab$d", bytes, &error));
  EXPECT_EQ(error, "Base64 decode failed");
  ManifestSignature empty{"", "RS256", "k", "c"};
  EXPECT_FALSE(verify_rs256_signature("x", empty, &error, trust_));
  EXPECT_EQ(error, "Signature is empty");
  net::UpdateTrust broken = trust_;
  broken.signing_public_key_spki_base64 = "AAAA";
  // The same empty signature now yields the key error, so the public key is decoded before the
  // signature is looked at.
  EXPECT_FALSE(verify_rs256_signature("x", empty, &error, broken));
  EXPECT_EQ(error, "Failed to decode SPKI public key");
  std::int64_t t = 0;
  EXPECT_TRUE(parse_utc_timestamp("1970-01-02T00:00:00Z", t));
  // One day after the epoch: 24 * 3600 seconds.
  EXPECT_EQ(t, 86400);
}

}  // namespace
}  // namespace qor::update
