/*
 * Exercises the two ways an update's files are checked: against one expected SHA-256, and against
 * a signed manifest that lists a folder's files. The digest tests cover hashing and comparing,
 * including unreadable input. The manifest tests build a small payload folder, sign its listing
 * with a test key, and ask a verifier about single files. A table then breaks the manifest
 * document one field at a time. Results come back as status numbers with a text: 0 for a match, 1
 * for a file no manifest covers, 2 for a mismatch or refused manifest, 3 when no check could be
 * made.
 */
#include "update/file_checks.h"
#include "update/payload_manifest.h"

#include "platform/crypto.h"
#include "support/payload_manifest_fixtures.h"
#include "support/temp_dir.h"
#include "support/tls_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qor::update {
namespace {

namespace fs = std::filesystem;

// What a file of zero bytes must hash to. It serves further down as a well-formed digest that does
// not belong to the file.
constexpr const char* kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// SHA-256 of "abc".
constexpr const char* kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Parent folders come first because opening an ofstream does not create them. The temporary stream
// closes at the end of the statement, so the bytes can be read by the next line, and a rewrite
// truncates what the file held.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(FileSha256, DigestsAndFailures) {
  const fs::path dir = test::make_temp_dir("sha");
  write_file(dir / "empty", "");
  write_file(dir / "abc", "abc");
  // Starts non-empty so that the first call has to replace the text, not append to it.
  std::string digest = "stale";
  std::string error;
  ASSERT_TRUE(file_sha256_hex((dir / "empty").string(), digest, &error));
  EXPECT_EQ(digest, kEmptyDigest);
  ASSERT_TRUE(file_sha256_hex((dir / "abc").string(), digest, &error));
  EXPECT_EQ(digest, kAbcDigest);

  // Several full reads and a short last one.
  std::string big(65536 * 3 + 17, '\0');
  // Multiplying by 7, an odd number, runs through all 256 byte values, so zero and high bytes are
  // hashed too. The size is 196,625 bytes, 17 past a multiple of 65,536.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  write_file(dir / "big", big);
  // The error argument is left out here; a caller that does not want the text may do so.
  ASSERT_TRUE(file_sha256_hex((dir / "big").string(), digest));
  EXPECT_EQ(digest, sha256_hex(big));

  // The digest still holds the big file's hash at this point. A failure must clear it, or a caller
  // that ignores the result would go on with the hash of another file.
  EXPECT_FALSE(file_sha256_hex((dir / "missing").string(), digest, &error));
  EXPECT_EQ(error, "Cannot open file for SHA-256.");
  EXPECT_TRUE(digest.empty());
  // A folder opens but cannot be read: a read error is a failure, never the
  // digest of what was read before it (here: nothing).
  EXPECT_FALSE(file_sha256_hex(dir.string(), digest, &error));
  EXPECT_EQ(error, "Cannot read file for SHA-256.");
  EXPECT_TRUE(digest.empty());
}

// The expected digest may differ in case and have blanks or a line break around it; its hex digits
// must still all match.
TEST(FileSha256, VerifyNormalisesTheExpectedDigest) {
  const fs::path dir = test::make_temp_dir("verify");
  write_file(dir / "abc", "abc");
  const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  struct Row {
    std::string expected;
    bool ok;
  };
  // A digest one character short and an empty one are mismatches. An empty expectation does not
  // mean that the check is skipped.
  const Row rows[] = {
      {kAbcDigest, true},
      {upper, true},
      {"  " + upper + "  ", true},
      {std::string(kAbcDigest) + "\n", true},
      {std::string(kAbcDigest).substr(0, 63), false},
      {kEmptyDigest, false},
      {"", false},
  };
  for (const Row& row : rows) {
    std::string error;
    EXPECT_EQ(verify_file_sha256((dir / "abc").string(), row.expected, &error), row.ok) << row.expected;
    // Success leaves the text empty, and a malformed digest gets the same message as a wrong one.
    EXPECT_EQ(error, row.ok ? "" : "Downloaded package checksum mismatch.");
  }
  std::string error;
  // A file that cannot be opened keeps its own message, so it can be told apart from a checksum
  // mismatch.
  EXPECT_FALSE(verify_file_sha256((dir / "missing").string(), kAbcDigest, &error));
  EXPECT_EQ(error, "Cannot open file for SHA-256.");
}

// Status 3 means no verdict, which must not be read as valid. An empty path gets a detail of its
// own, before the platform answer.
TEST(PayloadSignature, EmbeddedSignaturesAreNotSupported) {
  EXPECT_EQ(verify_authenticode_signature("").status, 3);
  EXPECT_EQ(verify_authenticode_signature("").detail, "path conversion failed");
  const UpdatePayloadBinarySignatureResult r = verify_authenticode_signature("/usr/bin/env");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.detail, "Authenticode verification is not supported on this platform");
  EXPECT_TRUE(r.signer_display_name.empty());
  EXPECT_EQ(read_signer_display_name(u"/usr/bin/env"), "");
}

class PayloadManifestCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the public key is swapped for the test signer's; the other trust fields keep their
    // built-in values, so the manifests made here must agree with those.
    trust_.signing_public_key_spki_base64 = test::shared_test_signer().spki_base64();
    write_file(root_ / "zelvo_gui", "main program");
    write_file(root_ / "zelvo_updater", "updater");
    write_file(root_ / "lib" / "libcore.so", "library");
    write_file(root_ / "empty.dat", "");
  }
  std::string path(const std::string& rel) const { return (root_ / rel).string(); }
  void write_manifest(const nlohmann::json& payload, const std::string& key_id = "zelvo-update-rs256-k01") const {
    write_file(root_ / kPayloadManifestFileName, test::signed_payload_manifest(payload, test::shared_test_signer(), key_id));
  }
  // The refusal of a changed manifest document.
  std::string refusal(const std::function<void(nlohmann::json&)>& change) const {
    // The document is signed first and changed afterwards. An edit of the payload therefore
    // invalidates the signature unless the change signs again, and the returned text shows which
    // check stopped it.
    nlohmann::json doc = nlohmann::json::parse(
        test::signed_payload_manifest(test::payload_manifest_for_folder(root_.string()), test::shared_test_signer()));
    change(doc);
    PayloadManifest manifest;
    std::string error;
    return verify_payload_manifest(doc.dump(), manifest, &error, trust_) ? "accepted" : error;
  }

  fs::path root_ = test::make_temp_dir("payload");
  net::UpdateTrust trust_ = net::builtin_update_trust();
};

// The manifest is written before codec.so is added, which is what makes that file unlisted.
TEST_F(PayloadManifestCheck, ListedFilesAreValidAndChangesAreNot) {
  test::write_signed_payload_manifest(root_.string(), test::shared_test_signer());
  write_file(root_ / "lib" / "codec.so", "added later");
  const PayloadBinaryVerifier verify = make_payload_manifest_verifier(root_.string(), trust_);
  for (const char* rel : {"zelvo_gui", "zelvo_updater", "lib/libcore.so", "empty.dat"}) {
    const UpdatePayloadBinarySignatureResult r = verify(path(rel));
    EXPECT_EQ(r.status, 0) << rel << ": " << r.detail;
    EXPECT_EQ(r.detail, "valid");
    EXPECT_EQ(r.signer_display_name, "zelvo-update-service");
  }
  EXPECT_EQ(verify("lib/libcore.so").status, 0) << "relative to the payload root";
  // The path is reduced before the lookup: lib/../zelvo_gui stays inside the root and finds the
  // entry for zelvo_gui.
  EXPECT_EQ(verify(root_.string() + "/lib/../zelvo_gui").status, 0);

  const UpdatePayloadBinarySignatureResult unlisted = verify(path("lib/codec.so"));
  EXPECT_EQ(unlisted.status, 1);
  EXPECT_EQ(unlisted.detail, "not listed in zelvo_payload_manifest.json");
  EXPECT_EQ(verify("/usr/bin/env").status, 1) << "outside the root";
  // This names zelvo_gui in the folder above the root. It ends like a listed path, yet counts as
  // not covered.
  EXPECT_EQ(verify(path("../") + "zelvo_gui").status, 1);

  // One changed byte, then one byte more.
  write_file(root_ / "zelvo_gui", "main progran");
  // The new text has the same 12 bytes in length, so only the hash can tell the difference. The
  // verifier made earlier reads the file again on each call; an earlier valid answer is not kept.
  EXPECT_EQ(verify(path("zelvo_gui")).status, 2);
  EXPECT_EQ(verify(path("zelvo_gui")).detail, "sha256 mismatch");
  write_file(root_ / "zelvo_gui", "main program!");
  // With 13 bytes against the listed 12, the size is what gets reported, not the hash.
  EXPECT_EQ(verify(path("zelvo_gui")).detail, "size mismatch");
  fs::remove(root_ / "zelvo_updater");
  const UpdatePayloadBinarySignatureResult gone = verify(path("zelvo_updater"));
  EXPECT_EQ(gone.status, 3);
  EXPECT_EQ(gone.detail, "Cannot open file for SHA-256.");
}

TEST_F(PayloadManifestCheck, MissingOrRefusedManifest) {
  EXPECT_EQ(make_payload_manifest_verifier(root_.string(), trust_)(path("zelvo_gui")).detail,
            "zelvo_payload_manifest.json is missing");
  EXPECT_EQ(make_payload_manifest_verifier(root_.string(), trust_)(path("zelvo_gui")).status, 1);

  // Signed by another key.
  const test::TestRsaSigner other;
  // The listing is right for the folder and only the signing key differs, so the refusal can come
  // from nothing but the signature.
  write_file(root_ / kPayloadManifestFileName,
             test::signed_payload_manifest(test::payload_manifest_for_folder(root_.string()), other));
  const UpdatePayloadBinarySignatureResult r = make_payload_manifest_verifier(root_.string(), trust_)(path("zelvo_gui"));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.detail, "manifest refused: Signature verification failed");

  // One byte over the limit. The blanks are not valid JSON either, so the message shows that the
  // size is judged before the text is parsed.
  write_file(root_ / kPayloadManifestFileName, std::string(kMaxPayloadManifestBytes + 1, ' '));
  EXPECT_EQ(make_payload_manifest_verifier(root_.string(), trust_)(path("zelvo_gui")).detail,
            "manifest refused: Payload manifest exceeds maximum allowed size");
  // The old manifest has to go first, as create_symlink fails on a name that exists.
  fs::remove(root_ / kPayloadManifestFileName);
  fs::create_symlink(root_ / "zelvo_gui", root_ / kPayloadManifestFileName);
  EXPECT_EQ(make_payload_manifest_verifier(root_.string(), trust_)(path("zelvo_gui")).status, 2)
      << "a link is not a manifest";
}

TEST_F(PayloadManifestCheck, RefusalTable) {
  using J = nlohmann::json;
  struct Row {
    const char* name;
    std::function<void(J&)> change;
    std::string expected;
  };
  // Signs the edited payload again, for rows whose edit has to get past the signature check to
  // reach the rule they test.
  const auto resign = [this](J& doc) {
    doc["signature"]["value"] = test::shared_test_signer().sign_rs256_base64(test::canonical_payload_manifest_text(doc["payload"]));
  };
  // The explicit reference return type matters: without it the lambda would return a copy and the
  // edits would be lost.
  const auto file0 = [](J& doc) -> J& { return doc["payload"]["files"][0]; };
  // Rows that edit the payload without resign and still get their own message show that field
  // rules run before the signature check; "changed size" keeps to those rules and so fails on the
  // signature. The duplicate row reads its path from the same listing, so it does not depend on
  // which file comes first. In "not json" the document becomes a JSON string: it parses, but is no
  // object.
  const std::vector<Row> rows = {
      {"as made", [](J&) {}, "accepted"},
      {"algorithm", [](J& d) { d["signature"]["algorithm"] = "RS512"; }, "Unexpected signature algorithm"},
      {"canonicalization", [](J& d) { d["signature"]["canonicalization"] = "qor-update-manifest-v1"; },
       "Unexpected signature canonicalization"},
      {"key id", [](J& d) { d["signature"]["key_id"] = "other"; }, "Unexpected signing key id"},
      {"version", [&](J& d) { d["payload"]["version"] = 2, resign(d); }, "Unsupported payload manifest version"},
      {"issuer", [&](J& d) { d["payload"]["issuer"] = "someone", resign(d); }, "Payload manifest issuer mismatch"},
      {"issuer line break", [&](J& d) { d["payload"]["issuer"] = "zelvo-update-service\nfile_count=0"; },
       "Payload manifest field contains a line break: issuer"},
      {"path line break", [&](J& d) { file0(d)["path"] = "a\rb"; },
       "Payload manifest field contains a line break: file.0.path"},
      {"changed size", [&](J& d) { file0(d)["size_bytes"] = 5; }, "Signature verification failed"},
      {"no files", [&](J& d) { d["payload"]["files"] = J::array(); }, "Invalid payload file count"},
      {"too many files", [&](J& d) { d["payload"]["files"] = J::array(); for (int i = 0; i < 4097; ++i)
           d["payload"]["files"].push_back({{"path", "f" + std::to_string(i)}, {"sha256", std::string(64, 'a')},
                                            {"size_bytes", 1}}); }, "Invalid payload file count"},
      {"duplicate", [&](J& d) { d["payload"]["files"][1]["path"] = file0(d)["path"]; },
       "Duplicate payload file path: " + test::payload_manifest_for_folder(root_.string())["files"][0]["path"].get<std::string>()},
      {"leading slash", [&](J& d) { file0(d)["path"] = "/etc/passwd"; }, "Unsafe payload file path: file.0"},
      {"dot dot", [&](J& d) { file0(d)["path"] = "lib/../../x"; }, "Unsafe payload file path: file.0"},
      {"backslash", [&](J& d) { file0(d)["path"] = "lib\\x"; }, "Unsafe payload file path: file.0"},
      {"colon", [&](J& d) { file0(d)["path"] = "c:x"; }, "Unsafe payload file path: file.0"},
      {"long path", [&](J& d) { file0(d)["path"] = std::string(261, 'p'); }, "Unsafe payload file path: file.0"},
      {"short digest", [&](J& d) { file0(d)["sha256"] = std::string(63, 'a'); }, "Invalid payload file sha256: file.0"},
      {"huge", [&](J& d) { file0(d)["size_bytes"] = 1073741825; }, "Invalid payload file size_bytes: file.0"},
      {"no payload", [](J& d) { d.erase("payload"); }, "Missing payload object"},
      {"not json", [](J& d) { d = "x"; }, "JSON root must be an object"},
  };
  for (const Row& row : rows) EXPECT_EQ(refusal(row.change), row.expected) << row.name;

  // The largest file and a 260-byte path pass the field rules.
  nlohmann::json payload = test::payload_manifest_for_folder(root_.string());
  // These are the accepted neighbours of the "huge" and "long path" rows, one byte and one
  // character below them. The folder has no such files; this step judges the document alone.
  payload["files"][0]["size_bytes"] = 1073741824;
  payload["files"][1]["path"] = std::string(260, 'p');
  PayloadManifest manifest;
  std::string error;
  EXPECT_TRUE(verify_payload_manifest(test::signed_payload_manifest(payload, test::shared_test_signer()), manifest, &error, trust_))
      << error;
  EXPECT_EQ(manifest.files.size(), 4u);
  PayloadManifest unparsed;
  // Here the text itself does not parse, unlike the "not json" row above.
  EXPECT_FALSE(read_payload_manifest("{", unparsed, &error));
  EXPECT_EQ(error, "Payload manifest is not valid JSON");
}

}  // namespace
}  // namespace qor::update
