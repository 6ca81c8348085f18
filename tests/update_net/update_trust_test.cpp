/*
 * Checks the built-in trust record, the test for acceptable signing keys, and the loading of a
 * record from a JSON file. A loaded file either replaces the built-in values or is refused as a
 * whole, with the built-ins kept and one log line written. The file tests share a fixture that
 * holds a good record; each spoils one thing in it and loads the result. Real files, modes and
 * owners are used, so the outcome depends on the user running the tests.
 */
#include "update/net/update_trust.h"

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/tls_fixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace qor::net {
namespace {

namespace fs = std::filesystem;

// The mode is set after writing because a new file's mode is cut by the umask: with 022 the
// group-writable and world-writable cases would lose the very bit they test.
void write_file(const fs::path& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

TEST(UpdateTrust, BuiltinRecordIsValidAndUnreachable) {
  const UpdateTrust t = builtin_update_trust();
  // The .invalid top-level domain is reserved and never resolves, so a program left with the
  // built-in record cannot reach a real service.
  EXPECT_EQ(t.trusted_origins, (std::vector<std::string>{"https://update.zelvo.invalid", "https://mirror.zelvo.invalid"}));
  EXPECT_EQ(t.allowed_download_hosts.size(), 4u);
  EXPECT_EQ(t.issuer, "zelvo-update-service");
  EXPECT_EQ(t.signing_key_id, "zelvo-update-rs256-k01");
  EXPECT_EQ(t.signing_public_key_spki_base64.size(), 392u);
  EXPECT_TRUE(is_acceptable_rsa_spki_base64(t.signing_public_key_spki_base64));
  EXPECT_TRUE(t.tls_ca_file.empty());
  EXPECT_EQ(service_identity(t), "zelvo-update-service");
  EXPECT_EQ(update_signing_key_id(t), "zelvo-update-rs256-k01");
}

// A good key's text with stray bits under its padding: OpenSSL's block
// decoder reads the same key from it, the signature check does not.
std::string spki_with_stray_bits(std::string key) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The key must end in padding. With one '=' the last character before it carries four data bits
  // and two spare ones; without padding all six bits are data and the change below would alter the
  // key itself.
  const std::size_t last = key.find_last_not_of('=');
  // A character's position in the alphabet is its six-bit value, so the OR sets the lowest spare
  // bit: 'E' (4) becomes 'F' (5). Canonical base64 leaves that bit clear, so the text does change.
  key[last] = alphabet[alphabet.find(key[last]) | 1];
  return key;
}

TEST(UpdateTrust, KeyCheckRefusesWeakOrForeignKeys) {
  // With the usual exponent 65537 a 3072-bit key encodes to 422 bytes, two more than a multiple of
  // three, which gives one '='. A 2048-bit key takes 294 bytes and has no padding, so it could not
  // serve here.
  const std::string padded = test::make_rsa_spki_base64(3072);
  ASSERT_EQ(padded.back(), '=');
  EXPECT_FALSE(is_acceptable_rsa_spki_base64(spki_with_stray_bits(padded)));
  // Four blanks keep the length a multiple of four, so a check of the length alone would let them
  // through.
  EXPECT_FALSE(is_acceptable_rsa_spki_base64("    " + test::make_rsa_spki_base64(2048)));

  EXPECT_TRUE(is_acceptable_rsa_spki_base64(test::make_rsa_spki_base64(3072)));
  EXPECT_FALSE(is_acceptable_rsa_spki_base64(test::make_rsa_spki_base64(1024)));
  EXPECT_FALSE(is_acceptable_rsa_spki_base64(test::make_ec_spki_base64()));
  EXPECT_FALSE(is_acceptable_rsa_spki_base64("bm90IGEga2V5"));
  EXPECT_FALSE(is_acceptable_rsa_spki_base64(""));
}

class UpdateTrustFile : public ::testing::Test {
 protected:
  // Also called directly by the refusal test, between cases, so it rebuilds the folder and the
  // whole of doc_. The CA and the key are static: they are generated once and reused by later
  // calls.
  void SetUp() override {
    dir_ = test::make_temp_dir("trust");
    static const std::string ca = test::make_self_signed_ca_pem("Test CA");
    static const std::string key = test::make_rsa_spki_base64(2048);
    write_file(dir_ / "ca.pem", ca);
    doc_ = {{"trusted_origins", {"https://127.0.0.1:8443/"}},
            {"allowed_download_hosts", {"127.0.0.1"}},
            {"issuer", "test-issuer"},
            {"signing_key_id", "k1"},
            {"signing_public_key_spki_base64", key},
            {"tls_ca_file", "ca.pem"}};
  }
  // Writes doc_ as it stands at the call, so a test edits doc_ first and may load again after
  // another edit. The current user is passed as the expected owner, which matches the file just
  // written.
  UpdateTrustLoad load(mode_t mode = 0644) {
    write_file(path(), doc_.dump(), mode);
    return load_update_trust_file(path().string(), ::getuid());
  }
  fs::path path() const { return dir_ / "update_trust.json"; }
  fs::path dir_;
  nlohmann::json doc_;
};

TEST_F(UpdateTrustFile, AcceptedFileReplacesTheRecord) {
  const UpdateTrustLoad r = load();
  ASSERT_TRUE(r.from_file) << r.error;
  EXPECT_EQ(r.trust.trusted_origins, std::vector<std::string>{"https://127.0.0.1:8443"});
  EXPECT_EQ(r.trust.issuer, "test-issuer");
  // The file names just "ca.pem"; a relative name is taken from the trust file's own folder, not
  // from the working directory.
  EXPECT_EQ(r.trust.tls_ca_file, (dir_ / "ca.pem").string());
  // Members left out keep their built-in values.
  doc_.erase("issuer");
  EXPECT_EQ(load().trust.issuer, "zelvo-update-service");
}

TEST_F(UpdateTrustFile, MissingFileGivesBuiltinsSilently) {
  test::LogCapture log;
  // Having no file is a normal state, unlike a refused one: the built-ins come back with neither
  // an error text nor a log line.
  const UpdateTrustLoad r = load_update_trust_file((dir_ / "absent.json").string(), ::getuid());
  EXPECT_FALSE(r.from_file);
  EXPECT_TRUE(r.error.empty());
  EXPECT_EQ(r.trust.trusted_origins, builtin_update_trust().trusted_origins);
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(UpdateTrustFile, RefusedFilesKeepTheBuiltinsAndLogOnce) {
  const std::string key1024 = test::make_rsa_spki_base64(1024);
  const std::string key3072 = test::make_rsa_spki_base64(3072);
  struct Case {
    // The change receives the record and the folder, so a case can spoil either the JSON or a file
    // beside it; the mode applies to the trust file itself.
    const char* name;
    std::function<void(nlohmann::json&, const fs::path&)> change;
    mode_t mode;
  };
  // Each case breaks one rule of a record that otherwise loads. Modes 0664 and 0646 each set a
  // single extra write bit, so the group check and the world check are proved separately.
  const Case cases[] = {
      {"group-writable", [](nlohmann::json&, const fs::path&) {}, 0664},
      {"world-writable", [](nlohmann::json&, const fs::path&) {}, 0646},
      {"wrong type", [](nlohmann::json& d, const fs::path&) { d["issuer"] = 5; }, 0644},
      {"no origin", [](nlohmann::json& d, const fs::path&) { d["trusted_origins"] = nlohmann::json::array(); }, 0644},
      {"three origins",
       [](nlohmann::json& d, const fs::path&) { d["trusted_origins"] = {"https://a", "https://b", "https://c"}; }, 0644},
      {"bad origin", [](nlohmann::json& d, const fs::path&) { d["trusted_origins"] = {"http://a"}; }, 0644},
      {"no hosts", [](nlohmann::json& d, const fs::path&) { d["allowed_download_hosts"] = nlohmann::json::array(); },
       0644},
      {"bad host", [](nlohmann::json& d, const fs::path&) { d["allowed_download_hosts"] = {"a_b"}; }, 0644},
      {"empty issuer", [](nlohmann::json& d, const fs::path&) { d["issuer"] = ""; }, 0644},
      {"long key id", [](nlohmann::json& d, const fs::path&) { d["signing_key_id"] = std::string(129, 'k'); }, 0644},
      {"weak key", [&key1024](nlohmann::json& d, const fs::path&) { d["signing_public_key_spki_base64"] = key1024; },
       0644},
      {"key after four blanks",
       [](nlohmann::json& d, const fs::path&) {
         d["signing_public_key_spki_base64"] = "    " + d["signing_public_key_spki_base64"].get<std::string>();
       },
       0644},
      {"key with stray bits in its last group",
       [&key3072](nlohmann::json& d, const fs::path&) { d["signing_public_key_spki_base64"] = spki_with_stray_bits(key3072); },
       0644},
      {"missing CA", [](nlohmann::json& d, const fs::path&) { d["tls_ca_file"] = "nope.pem"; }, 0644},
      {"writable CA", [](nlohmann::json&, const fs::path& dir) { ::chmod((dir / "ca.pem").c_str(), 0666); }, 0644},
      {"CA not PEM",
       [](nlohmann::json& d, const fs::path& dir) {
         // The file exists and has an acceptable mode, so its content is the one thing left to
         // refuse.
         write_file(dir / "junk.pem", "junk");
         d["tls_ca_file"] = (dir / "junk.pem").string();
       },
       0644},
  };
  // The body is a lambda called on the spot because a failed ASSERT returns from the enclosing
  // function: here that ends one case and the loop goes on with the next.
  for (const Case& c : cases) [&] {
    SetUp();
    c.change(doc_, dir_);
    // Created after the change and just before the load, so the count below covers that load.
    test::LogCapture log;
    const UpdateTrustLoad r = load(c.mode);
    EXPECT_FALSE(r.from_file) << c.name;
    EXPECT_FALSE(r.error.empty()) << c.name;
    EXPECT_EQ(r.trust.trusted_origins, builtin_update_trust().trusted_origins) << c.name;
    const auto lines = log.messages();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // test.
    EXPECT_EQ(lines[0].rfind("UpdateTrust: ignoring '" + path().string() + "': ", 0), 0u) << lines[0];
  }();

  // Not a regular file, and not parseable.
  SetUp();
  fs::create_directory(path());
  EXPECT_EQ(load_update_trust_file(path().string(), ::getuid()).error, "not a regular file");
  SetUp();
  write_file(path(), "{not json");
  EXPECT_FALSE(load_update_trust_file(path().string(), ::getuid()).from_file);
  // A file owned by someone else than the program's owner and root is
  // refused. Root (as in CI) hands its file to another user for the check.
  SetUp();
  write_file(path(), doc_.dump());
  uid_t file_owner = ::getuid();
  if (file_owner == 0) {
    // A file owned by root is accepted whoever the expected owner is, so root needs some other
    // user here. The group argument of -1 leaves the group as it is.
    file_owner = 65534;
    ASSERT_EQ(::chown(path().c_str(), file_owner, static_cast<gid_t>(-1)), 0) << std::strerror(errno);
  }
  // The expected owner is shifted instead of the file's, which an ordinary user could not change:
  // a file of user 1000 is checked against 1001.
  const UpdateTrustLoad foreign = load_update_trust_file(path().string(), file_owner + 1);
  EXPECT_FALSE(foreign.from_file);
  EXPECT_FALSE(foreign.error.empty());
  // The same untouched file loads once the right owner is expected, so ownership alone caused the
  // refusal above.
  EXPECT_TRUE(load_update_trust_file(path().string(), file_owner).from_file);
}

}  // namespace
}  // namespace qor::net
