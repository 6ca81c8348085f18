// The real zelvo_updater applying a package signed by a test key to a
// private installation: what it installs and restarts, the refusal of a
// program file the signed payload manifest does not vouch for, the recovery
// after a crash in the middle of the apply, and a running main program that
// is asked to close first.

#include "updater_apply_fixture.h"
#include "updater_flow_fixture.h"

#include "support/payload_manifest_fixtures.h"
#include "update/payload_manifest.h"

#include <csignal>
#include <mutex>

namespace qor::test {
namespace {

using namespace updater_program;
using updater::apply_test::describe;
using updater::apply_test::snapshot;
using updater::apply_test::Tree;

// Each test changes payload_ as it needs, calls package() to get the zip bytes, serves them, and
// compares install_ with a snapshot taken before the run. The digest handed to request_args is
// computed from those same bytes, so the payload must be final before package() is called.
class UpdaterApplyProgram : public UpdaterFlowProgram {
 protected:
  void SetUp() override {
    UpdaterFlowProgram::SetUp();
    // The tests sign with this same key. It has to be in the helper folder before the updater
    // starts, or the signed manifests below would not be accepted.
    write_trust(helper_, shared_test_signer().spki_base64());
    payload_ = root_ / "payload";
    // The new main program records how it was started, in the installation.
    write_stand_in(install_ / "zelvo_gui.new");
    // The rename needs its destination folder to exist. Moving the file, rather than copying it,
    // also keeps zelvo_gui.new out of every later snapshot of install_.
    fs::create_directories(payload_);
    fs::rename(install_ / "zelvo_gui.new", payload_ / "zelvo_gui");
    // Modes are set explicitly because package() copies them into the zip entries and a test
    // expects exactly 0755 on the installed zelvo_gui.
    fs::permissions(payload_ / "zelvo_gui", fs::perms(0755));
    write_text(payload_ / "zelvo_updater", "#!/bin/sh\nexit 0\n");
    fs::permissions(payload_ / "zelvo_updater", fs::perms(0755));
    write_text(payload_ / "libzelvo_gui_app.so", "gui library\n");
    fs::permissions(payload_ / "libzelvo_gui_app.so", fs::perms(0644));
    write_text(payload_ / "payload_marker.txt", "marker\n");
    write_text(payload_ / "lib" / "libextra.so.1", "library\n");
    fs::permissions(payload_ / "lib" / "libextra.so.1", fs::perms(0644));
  }

  // The payload folder as a package, with its signed manifest unless
  // `manifest` is given.
  std::string package(const std::string& manifest = {}) {
    // The manifest goes into payload_ before the walk below, so it is packed like any other file.
    // It stays there afterwards, which is why installed_payload() expects it in the installation
    // too.
    if (manifest.empty()) {
      write_signed_payload_manifest(payload_.string(), shared_test_signer());
    } else {
      write_text(payload_ / update::kPayloadManifestFileName, manifest);
    }
    ZipFixture zip;
    for (const auto& entry : fs::recursive_directory_iterator(payload_)) {
      if (!entry.is_regular_file()) continue;
      // 0100000 is the Unix file type bit of a regular file, so an 0755 program gets the entry
      // mode 0100755. Names are relative to payload_ and use forward slashes.
      zip.entries.push_back(zip_unix_entry(fs::relative(entry.path(), payload_).generic_string(),
                                           read_text(entry.path()), 0100000 | mode_of(entry.path())));
    }
    return zip_text(zip);
  }

  // Takes the program path as a parameter, so a test can start a different executable with the
  // same request. The path becomes argv[0] and the extra variables follow those of child_env().
  ToolResult run_with(const std::vector<std::string>& args, const EnvChanges& extra, const fs::path& program) const {
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), program.string());
    EnvChanges env = child_env(root_);
    env.insert(env.end(), extra.begin(), extra.end());
    return run_tool(argv, env, 60s);
  }

  // The result keeps the order and the repeats of stages(), not those of `wanted`. Comparing it
  // with an exact list therefore proves both the sequence and that each stage was recorded once.
  std::vector<std::string> stages_among(const std::vector<std::string>& wanted) const {
    std::vector<std::string> seen;
    for (const std::string& stage : stages()) {
      if (std::find(wanted.begin(), wanted.end(), stage) != wanted.end()) seen.push_back(stage);
    }
    return seen;
  }

  // The installation should hold exactly the payload's files beside what it
  // had that the payload does not name.
  Tree installed_payload(const Tree& before) const {
    Tree tree = before;
    // What the restarted stand-in writes is not part of the comparison.
    tree.erase("argv.txt");
    // A payload entry replaces the old entry of the same path or adds a new one; paths that only
    // the old installation had stay as they were.
    for (const auto& [path, e] : snapshot(payload_)) tree[path] = e;
    return tree;
  }

  // The installation without what the restarted stand-in writes.
  Tree installed() const {
    // The started program can still be writing when this snapshot is taken, since the updater does
    // not wait for it, so both of its file names are dropped.
    Tree tree = snapshot(install_);
    tree.erase("argv.txt");
    tree.erase("argv.tmp");
    return tree;
  }

  // Source of the zip and of the expected tree alike, so it must not change between package() and
  // the final comparison.
  fs::path payload_;
};

TEST_F(UpdaterApplyProgram, ASignedPackageIsInstalledAndTheNewProgramStarted) {
  const std::string body = package();
  serve("/pkg/zelvo.zip", body);
  const Tree before = snapshot(install_);
  const ToolResult r = run(request_args(url("/pkg/zelvo.zip"), "", sha256_of(body)));
  ASSERT_EQ(r.exit_code, 0) << r.err;

  EXPECT_EQ(stages_among({"apply_start", "payload_binary_signature_validate", "apply_ok", "restart_start",
                          "restart_ok"}),
            (std::vector<std::string>{"apply_start", "payload_binary_signature_validate", "apply_ok",
                                      "restart_start", "restart_ok"}));
  const auto check = events("payload_binary_signature_validate");
  ASSERT_EQ(check.size(), 1u);
  // zelvo_gui, libzelvo_gui_app.so, zelvo_updater, lib/libextra.so.1
  EXPECT_EQ(check[0]["checked_pe_files"], "4");
  EXPECT_EQ(check[0]["policy"], "require_signed_payload_manifest");
  EXPECT_EQ(installed(), installed_payload(before)) << describe(installed());
  EXPECT_EQ(mode_of(install_ / "zelvo_gui"), 0755u);
  EXPECT_FALSE(fs::exists(install_ / update::kInstallJournalDirName));
  // The updater has already exited with 0 while the program it started may not have written its
  // file yet, hence the polling.
  EXPECT_TRUE(wait_until([this] { return fs::exists(install_ / "argv.txt"); }, 20s)) << "the new program ran";
  EXPECT_TRUE(pending_reports().empty());
}

TEST_F(UpdaterApplyProgram, AProgramFileWithAnotherDigestLeavesEveryFileUnchanged) {
  nlohmann::json listing = payload_manifest_for_folder(payload_.string());
  for (auto& file : listing["files"]) {
    // A SHA-256 digest has 64 hexadecimal digits, so the entry stays well formed and only its
    // value disagrees with the file.
    if (file["path"] == "zelvo_gui") file["sha256"] = std::string(64, '0');
  }
  // Signing happens after the edit. The signature is therefore good, and the refusal has to come
  // from comparing the file with its listed digest.
  const std::string body = package(signed_payload_manifest(listing, shared_test_signer()));
  serve("/pkg/zelvo.zip", body);
  const Tree before = snapshot(install_);
  const ToolResult r = run(request_args(url("/pkg/zelvo.zip"), "", sha256_of(body)));
  EXPECT_EQ(r.exit_code, 2) << r.err;
  const std::string refusal =
      "Staged update binary is not signed by a trusted publisher: 'zelvo_gui' (invalid: sha256 mismatch).";
  EXPECT_NE(r.err.find("Cannot apply update safely: " + refusal), std::string::npos) << r.err;
  // Comparing the whole tree, unfiltered, also shows that no new program was started and that no
  // journal folder was left.
  EXPECT_EQ(snapshot(install_), before) << describe(snapshot(install_));
  const auto failed = events("apply_fail");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["error"], refusal);
  const auto reports = pending_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports.begin()->second["details"]["stage"], "apply");
}

#ifdef ZELVO_UPDATER_FAULTS_PROGRAM
TEST_F(UpdaterApplyProgram, ACrashAfterTheSecondRenameIsUndoneBeforeTheNextRunDownloads) {
  const std::string body = package();
  serve("/pkg/zelvo.zip", body);
  const Tree before = snapshot(install_);
  const std::vector<std::string> args = request_args(url("/pkg/zelvo.zip"), "", sha256_of(body));
  // The copy goes into helper_ because that is where SetUp() put the trusted key.
  fs::copy_file(ZELVO_UPDATER_FAULTS_PROGRAM, helper_ / "zelvo_updater_faults");
  // The rename index counts from 0: after_rename:1 stops after the second rename, which matches
  // the "2" files that the recovery reports below.
  const ToolResult crashed =
      run_with(args, {{"ZELVO_FAULT_CRASH_POINT", "after_rename:1"}}, helper_ / "zelvo_updater_faults");
  ASSERT_EQ(crashed.exit_code, 86) << crashed.err;
  EXPECT_NE(snapshot(install_), before) << "two files were already replaced";

  std::mutex lock;
  std::optional<Tree> at_download;
  // The server calls this while run() is waiting, so the lock guards the snapshot. Only the first
  // request under /pkg/ is kept, because a later one could see a tree that is already being
  // changed.
  on_request_ = [&](const ServedRequest& request) {
    std::lock_guard<std::mutex> hold(lock);
    if (!at_download && request.target.rfind("/pkg/", 0) == 0) at_download = snapshot(install_);
  };
  const ToolResult r = run(args);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  {
    std::lock_guard<std::mutex> hold(lock);
    ASSERT_TRUE(at_download.has_value());
    EXPECT_EQ(*at_download, before) << describe(*at_download);
  }
  const auto recovery = events("apply_recovery_rollback");
  ASSERT_EQ(recovery.size(), 1u);
  EXPECT_EQ(recovery[0]["files"], "2");
  bool logged = false;
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    // The log is looked for by extension anywhere below root_, so the test does not depend on its
    // file name.
    if (entry.is_regular_file() && entry.path().extension() == ".log" &&
        read_text(entry.path()).find("Updater rolled back an interrupted update: target='" + install_.string() +
                                     "', files=2") != std::string::npos) {
      logged = true;
    }
  }
  EXPECT_TRUE(logged);
  EXPECT_EQ(installed(), installed_payload(before)) << describe(installed());
}
#endif

TEST_F(UpdaterApplyProgram, AMainProgramStillRunningIsAskedToCloseFirst) {
  // With a copy of sleep under the installed name, the running process really has the file to be
  // replaced as its executable.
  fs::copy_file("/bin/sleep", install_ / "zelvo_gui", fs::copy_options::overwrite_existing);
  ChildProcess gui({(install_ / "zelvo_gui").string(), "600"}, {});
  // Until the child has called exec, /proc/<pid>/exe still names the test program. The error code
  // overload returns an empty path on failure, so a failed read just means another poll.
  ASSERT_TRUE(wait_until([&] {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(gui.pid()) + "/exe", ec) == install_ / "zelvo_gui";
  }, 10s));
  const std::string body = package();
  serve("/pkg/zelvo.zip", body);
  const Tree before = snapshot(install_);
  // pid 0: the updater waits for nobody and meets the program at the lock step.
  const ToolResult r = run(request_args(url("/pkg/zelvo.zip"), "", sha256_of(body)));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A child ended by a signal is reported as 128 plus the signal number, here 128 + 15 = 143, so
  // the program was asked with SIGTERM and not killed.
  EXPECT_EQ(gui.wait_exit(10s), 128 + SIGTERM);
  const auto requests = events("apply_request_close_locking_qor_process");
  // The request can be repeated while the program is closing, so only the first event is checked
  // in detail.
  ASSERT_GE(requests.size(), 1u);
  EXPECT_EQ(requests[0]["wm_close_messages"], "1");
  EXPECT_EQ(requests[0]["pids"], std::to_string(gui.pid()));
  EXPECT_NE(r.err.find("Waiting for ZELVO to close..."), std::string::npos) << r.err;
  EXPECT_EQ(installed(), installed_payload(before)) << describe(installed());
}

}  // namespace
}  // namespace qor::test
