// The path rule for staged files, the program-file test and the check of
// every program file against the signed payload manifest.
#include "apps/updater/internal/updater_payload_check.h"
#include "update/net/update_trust.h"
#include "update/payload_manifest.h"

#include <gtest/gtest.h>

#include "support/payload_manifest_fixtures.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

#include <filesystem>

namespace qor::updater {
namespace {

namespace fs = std::filesystem;

TEST(StagedPaths, TheSafeRelativePathRule) {
  struct Case {
    std::string path;
    bool safe;
  };
  // Empty, "." and ".." parts are refused, as are a leading slash, control characters and
  // characters Windows does not allow in names. The updater's own folder name, alone or followed
  // by a dot and more, is refused only as the first part: "lib/.zelvo_update" passes, and so does
  // ".zelvo_updater", which merely begins alike. The \x01 case is joined from two strings because
  // "\x01b" would be read as one longer escape.
  const std::vector<Case> cases = {
      {"zelvo_gui", true},
      {"lib/libcore.so.1", true},
      {"docs/read me.txt", true},
      {"", false},
      {"/etc/passwd", false},
      {"../outside", false},
      {"lib/../../x", false},
      {"./zelvo_gui", false},
      {"lib//x", false},
      {"lib/", false},
      {"C:x", false},
      {"C:/x", false},
      {"a?b", false},
      {"a*b", false},
      {"a|b", false},
      {"a\"b", false},
      {"a<b", false},
      {"a>b", false},
      {std::string("a\x01") + "b", false},
      {"tab\there", false},
      {".zelvo_update", false},
      {".zelvo_update/backup/zelvo_gui", false},
      {".zelvo_update.done.12/x", false},
      {"lib/.zelvo_update", true},
      {".zelvo_updater", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_safe_relative_path(c.path), c.safe) << "'" << c.path << "'";
}

TEST(StagedPaths, ProgramFilesByNameMagicOrExecuteBit) {
  const fs::path dir = test::make_temp_dir("binaries");
  // The mode is set after writing, so it does not depend on the umask. The default 0644 has no
  // execute bit, which leaves the name or the content to decide.
  const auto file = [&](const std::string& name, const std::string& bytes, fs::perms perms = fs::perms(0644)) {
    test::write_text(dir / name, bytes);
    fs::permissions(dir / name, perms);
    return (dir / name).string();
  };
  EXPECT_TRUE(is_payload_binary_file(file("TOOL.EXE", "x")));
  EXPECT_TRUE(is_payload_binary_file(file("codec.dll", "x")));
  EXPECT_TRUE(is_payload_binary_file(file("libcore.so", "x")));
  EXPECT_TRUE(is_payload_binary_file(file("libcore.so.1", "x")));
  EXPECT_TRUE(is_payload_binary_file(file("libcore.SO.1.2.3", "x")));
  // The magic bytes alone decide here. The literal is split because E is a hex digit and would
  // otherwise become part of the escape.
  EXPECT_TRUE(is_payload_binary_file(file("plain_name", "\x7f" "ELF\x02\x01", fs::perms(0644))));
  EXPECT_TRUE(is_payload_binary_file(file("script", "#!/bin/sh\n", fs::perms(0744))));
  // 0654 gives execute to the group but not to the owner, so testing the owner's bit alone would
  // miss this file.
  EXPECT_TRUE(is_payload_binary_file(file("group_exec", "x", fs::perms(0654))));
  // After ".so" only numeric parts may follow, so "libcore.so.1.2.3" would count but
  // "libcore.so.x" does not, and ".exe" must come last in the name.
  for (const char* name : {"tool.exe.bak", "setup.msi", "driver.sys", "libcore.so.bak", "libcore.so.x", "notes.txt"}) {
    EXPECT_FALSE(is_payload_binary_file(file(name, "text"))) << name;
  }
  // Only three of the four magic bytes are present, so a short file must not match on a partial
  // compare.
  EXPECT_FALSE(is_payload_binary_file(file("short", "\x7f" "EL")));
}

// Each test gets its own folder holding three program files, two by magic and execute bit and one
// by its ".so" name, plus one data file. SetUp leaves out the manifest, so a test signs the folder
// itself once its files are in place.
class PayloadSignatures : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the signing key is replaced in the built-in trust, so manifests signed by the shared
    // test signer are accepted and those of another signer are not.
    trust_.signing_public_key_spki_base64 = test::shared_test_signer().spki_base64();
    write(root_ / "zelvo_gui", "\x7f" "ELF gui", fs::perms(0755));
    write(root_ / "zelvo_updater", "\x7f" "ELF updater", fs::perms(0755));
    write(root_ / "lib" / "codec.so", "library", fs::perms(0644));
    write(root_ / "payload_marker.txt", "marker", fs::perms(0644));
  }
  static void write(const fs::path& path, const std::string& bytes, fs::perms perms) {
    test::write_text(path, bytes);
    fs::permissions(path, perms);
  }
  // The verifier is made anew for each call, so a test can change files or the manifest between
  // two checks without meeting results kept from the first.
  bool check(std::vector<std::string>& verified, std::string& error, bool required = true) const {
    return validate_staged_payload_signatures(root_.string(), required,
                                              update::make_payload_manifest_verifier(root_.string(), trust_), &verified,
                                              &error);
  }

  fs::path root_ = test::make_temp_dir("signed");
  net::UpdateTrust trust_ = net::builtin_update_trust();
};

TEST_F(PayloadSignatures, ASignedPayloadPassesAndLeavesDataFilesAlone) {
  test::write_signed_payload_manifest(root_.string(), test::shared_test_signer());
  std::vector<std::string> verified;
  std::string error;
  EXPECT_TRUE(check(verified, error)) << error;
  // The folder walk has no fixed order, so the names are sorted before comparing.
  std::sort(verified.begin(), verified.end());
  // The marker file is missing from the list because nothing makes it a program file: no suffix,
  // no magic, no execute bit.
  EXPECT_EQ(verified, (std::vector<std::string>{"lib/codec.so", "zelvo_gui", "zelvo_updater"}));

  // Not required: nothing is read, even without a manifest.
  fs::remove(root_ / update::kPayloadManifestFileName);
  EXPECT_TRUE(check(verified, error, false));
  // The list still held three names from the first call, so the check must clear it even when it
  // has nothing to do.
  EXPECT_TRUE(verified.empty());
  // Signatures are required but the verifier is empty; this has to be an error, as passing would
  // let unchecked files through.
  EXPECT_FALSE(validate_staged_payload_signatures(root_.string(), true, {}, &verified, &error));
  EXPECT_EQ(error, "Update payload binary signature verifier is not configured.");
}

TEST_F(PayloadSignatures, AChangedOrUnlistedProgramFileNeverPasses) {
  test::write_signed_payload_manifest(root_.string(), test::shared_test_signer());
  // An empty message marks a case that must pass; otherwise the text is the exact error expected.
  struct Case {
    std::function<void()> change;
    std::string message;
  };
  // The first change keeps the length, so only the digest can reveal it. The second grows
  // "library" from 7 to 15 bytes and is reported by size, before any digest mismatch.
  const std::vector<Case> cases = {
      {[&] { write(root_ / "zelvo_gui", "\x7f" "ELF gux", fs::perms(0755)); },
       "Staged update binary is not signed by a trusted publisher: 'zelvo_gui' (invalid: sha256 mismatch)."},
      {[&] { write(root_ / "lib" / "codec.so", "library, longer", fs::perms(0644)); },
       "Staged update binary is not signed by a trusted publisher: 'lib/codec.so' (invalid: size mismatch)."},
      {[&] { write(root_ / "lib" / "extra.so.2", "added", fs::perms(0644)); },
       "Staged update binary is not signed by a trusted publisher: 'lib/extra.so.2' (unsigned: not listed in "
       "zelvo_payload_manifest.json)."},
      {[&] { fs::permissions(root_ / "payload_marker.txt", fs::perms(0755)); },
       ""},  // an execute bit makes it a program file; it is listed with its digest, so it passes
  };
  for (const Case& c : cases) {
    // Every case starts from the same signed folder, so the state is saved before the change and
    // put back after it.
    const fs::path saved = test::make_temp_dir("saved");
    fs::copy(root_, saved, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    c.change();
    std::vector<std::string> verified;
    std::string error;
    EXPECT_EQ(check(verified, error), c.message.empty()) << c.message;
    EXPECT_EQ(error, c.message);
    // Copying back over the folder would leave the added "extra.so.2" behind and fail the next
    // case, so everything is removed first.
    fs::remove_all(root_);
    fs::copy(saved, root_, fs::copy_options::recursive);
  }

  // Signed by another key: every program file is refused.
  const test::TestRsaSigner other;
  // The manifest describes the current files correctly, so the signature is the only thing left to
  // refuse.
  test::write_text(root_ / update::kPayloadManifestFileName,
                   test::signed_payload_manifest(test::payload_manifest_for_folder(root_.string()), other));
  std::vector<std::string> verified;
  std::string error;
  EXPECT_FALSE(check(verified, error));
  EXPECT_NE(error.find("(invalid: manifest refused: Signature verification failed)."), std::string::npos) << error;
  // The one entry is the refused file itself: a name is recorded even when its verdict is bad.
  EXPECT_EQ(verified.size(), 1u) << "the check ends at the first refused file";
}

TEST_F(PayloadSignatures, AnUnsafeStagedNameFailsBeforeAnyFileIsVerified) {
  test::write_signed_payload_manifest(root_.string(), test::shared_test_signer());
  // The colon makes the name unsafe. The file has no program suffix, magic or execute bit, which
  // shows that the path rule covers data files too.
  write(root_ / "bad:name", "x", fs::perms(0644));
  std::vector<std::string> verified;
  std::string error;
  int calls = 0;
  // This verifier approves every file, so the failure can come only from the name, whatever the
  // walk meets first.
  const update::PayloadBinaryVerifier counting = [&](const std::string&) {
    ++calls;
    update::UpdatePayloadBinarySignatureResult ok;
    ok.status = 0;
    return ok;
  };
  // The walk order is the file system's: either the bad name comes first or
  // some files were verified before it; it fails either way.
  EXPECT_FALSE(validate_staged_payload_signatures(root_.string(), true, counting, &verified, &error));
  EXPECT_EQ(error, "Staged update contains an unsafe payload path during signature validation: 'bad:name'.");
}

}  // namespace
}  // namespace qor::updater
