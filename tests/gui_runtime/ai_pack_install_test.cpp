// The AI pack install: its helpers, and the whole task through the runtime
// with the real download over the loopback HTTPS server, the real installer
// run of the platform layer and a stand-in installer script.

#include "ai/background/ai_pack.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/update/ai_pack_install.h"
#include "gui/runtime/update_operations.h"
#include "gui/runtime/update_runtime.h"
#include "platform/crypto.h"
#include "runtime_service_fixture.h"
#include "support/hotfolder_fixtures.h"
#include "support/https_server.h"
#include "support/text_file.h"
#include "support/tls_fixtures.h"
#include "update_client_fakes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
namespace rt = gui::runtime;

// Checks the naming, path and folder helpers on plain values first, then drives whole installs
// from start to clean-up. In the fixture tests a scripted metadata answer names the download
// addresses, the loopback server serves either the right script or one of the same size with
// another digest, and the fake platform records what it was asked to run. The start call only sets
// the work going: a test waits until the install is finished and then polls, and that poll brings
// the result into the runtime state. Holding the scripted check stops an install at a known point,
// so a second start or a cancel can be placed there without a race.
TEST(AiPackHelpers, InstallerNameHostLabelAndModelEntry) {
  update::UpdateComponentInfo component;
  component.version = "1 2/3";
  // The space and the slash in the version each become an underscore, so "1 2/3" ends the name as
  // "1_2_3". A slash left in place would turn the rest of the version into a file inside another
  // folder.
  EXPECT_EQ(rt::ai_pack_installer_path(component, "/tmp/x"), "/tmp/x/zelvo_background-removal.ben2-winml_1_2_3");
  component.version.clear();
  // An empty version gives the word "current", so the name does not end in a bare underscore.
  EXPECT_EQ(fs::path(rt::ai_pack_installer_path(component, "/tmp/x")).filename(),
            "zelvo_background-removal.ben2-winml_current");

  const struct {
    const char* url;
    const char* host;
  } hosts[] = {{"", "unknown-host"},
               {"https://user:pw@cdn.example:8443/a/b?q#f", "cdn.example:8443"},
               {"https://a@b@host.example/x", "host.example"},
               {"https://host.example?x", "host.example"},
               {"host.example/path", "host.example"},
               {"https:///path", "unknown-host"},
               {"ab", "ab"}};
  for (const auto& h : hosts) EXPECT_EQ(rt::download_host_label(h.url), h.host) << h.url;

  // Both slash kinds count as separators, so Windows forms are judged on every platform. Absolute
  // paths, server shares and drive letters are refused, and so is any segment that is empty, "."
  // or "..". That is why "a/b/" fails: its last segment is empty.
  const struct {
    const char* path;
    bool safe;
  } paths[] = {{"a/b.onnx", true},   {"a\\b.onnx", true},  {"", false},       {"/abs", false},
               {"\\\\server\\x", false}, {"C:\\x", false}, {"C:/x", false},   {"a//b", false},
               {"a/./b", false},     {"../b", false},      {"a/..", false},   {"a/b/", false}};
  for (const auto& p : paths) {
    update::UpdateComponentFile file;
    file.path = p.path;
    EXPECT_EQ(file.has_safe_relative_path(), p.safe) << p.path;
  }

  const auto entry = [](const char* path, std::uint64_t size) {
    update::UpdateComponentFile f;
    f.path = path;
    f.size_bytes = size;
    return f;
  };
  update::UpdateComponentInfo pack;
  // Only the last entry may match. The first has no size, the second reaches the right name
  // through "..", and the third differs in the case of one letter.
  pack.files = {entry("background_removal_models/ben2_base_fp16.onnx", 0),
                entry("background_removal_models/../ben2_base_fp16.onnx", 5),
                entry("Background_removal_models/ben2_base_fp16.onnx", 5),
                entry("background_removal_models\\ben2_base_fp16.onnx", 7)};
  const auto found = rt::find_ai_pack_model_file(pack);
  ASSERT_TRUE(found.has_value());
  // The path comes back as the metadata wrote it, with backslashes, although the comparison treats
  // them as slashes.
  EXPECT_EQ(found->path, "background_removal_models\\ben2_base_fp16.onnx");
  EXPECT_EQ(found->size_bytes, 7u);
  // With the good entry gone, the three near misses must give nothing rather than the closest one.
  pack.files.pop_back();
  EXPECT_FALSE(rt::find_ai_pack_model_file(pack).has_value());

  const fs::path folder = rt::make_private_ai_pack_folder();
  ASSERT_FALSE(folder.empty());
  struct stat st {};
  // lstat does not follow links, so a link to a folder would fail the directory check below.
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A second call must make a folder of its own, so two attempts never share one.
  EXPECT_NE(rt::make_private_ai_pack_folder(), folder.string());
  fs::remove_all(folder);
}

// The stand-in installer: checks its switches, then leaves a pack (model and
// runtime library) in the folder the pack lookup is pointed at.
std::string installer_script(const fs::path& pack_dir, const fs::path& record) {
  // The arguments are recorded one per line before the first is checked, so the record exists even
  // when the script stops with exit code 3. The text "model" is 5 bytes long, the size that the
  // fixture's component declares for the model file.
  return "#!/bin/sh\n"
         "printf '%s\\n' \"$@\" > '" + record.string() + "'\n"
         "[ \"$1\" = /VERYSILENT ] || exit 3\n"
         "mkdir -p '" + (pack_dir / "background_removal_models").string() + "' '" +
         (pack_dir / "winml_runtime").string() + "'\n"
         "printf model > '" + (pack_dir / "background_removal_models" / "ben2_base_fp16.onnx").string() + "'\n"
         "printf lib > '" + (pack_dir / "winml_runtime" / "libonnxruntime.so.1").string() + "'\n";
}

class AiPackInstallTest : public RuntimeServiceTest {
 protected:
  // The environment, both script bodies and the server must be in place before a test builds its
  // runtime, because the update client is handed over through the seams at the end of this method.
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    // A proxy set on the developer's machine could otherwise take the requests meant for the
    // loopback server.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) env_.set(name, std::nullopt);
    pack_dir_ = make_temp_dir("pack");
    tmp_ = make_temp_dir("tmp");
    // The private download folders are made under TMPDIR, so pointing it at a folder of this test
    // lets the tests list what an attempt left behind.
    env_.set("TMPDIR", tmp_.string());
    env_.set(kAiPackDirVariable, (pack_dir_ / "installed").string());
    script_ = installer_script(pack_dir_ / "installed", pack_dir_ / "args.txt");
    corrupt_ = script_;
    // The script ends in a newline, and replacing it with a space keeps the length. The download
    // therefore passes a size check and can fail on the digest alone.
    corrupt_.back() = ' ';  // same size, other digest
    server_ = std::make_unique<LoopbackHttpsServer>(loopback_pki().server, [this](const ServedRequest& r) {
      ServedReply reply;
      // Two targets serve the right script; any other target, such as /bad/pack, gets the altered
      // one.
      reply.body = r.target == "/mirror/pack" || r.target == "/good/pack" ? script_ : corrupt_;
      return reply;
    });
    net::UpdateTrust trust = net::builtin_update_trust();
    // The built-in trust is narrowed to the loopback address and the test's own certificate
    // authority, so the download code runs with its host and TLS checks on.
    trust.allowed_download_hosts = {"127.0.0.1"};
    trust.tls_ca_file = loopback_pki().ca_file;
    rt::RuntimeUpdateClientOptions options;
    options.trust = trust;
    options.check_function = check.function();
    options.latch_path = (config_home_ / "latch.json").string();
    // The client gets only a pointer, so the fake has to stay alive as long as the client uses it;
    // as a fixture member it lasts for the whole test.
    options.platform = &platform;
    platform.components = pack_dir_ / "components";
    rt::RuntimeSeams seams;
    seams.update_client = std::make_shared<rt::RuntimeUpdateClient>(options);
    rt::install_runtime_seams(std::move(seams));
  }

  // Size and digest describe the right script whatever the addresses serve, which is what makes
  // /bad/pack a checksum failure. An empty mirror leaves the fallback address unset.
  update::UpdateComponentInfo component(const std::string& primary, const std::string& mirror) const {
    update::UpdateComponentInfo c;
    c.id = "background-removal.ben2-winml";
    c.version = "1 2/3";
    c.download_url = server_->origin() + primary;
    if (!mirror.empty()) c.fallback_download_url = server_->origin() + mirror;
    c.size_bytes = script_.size();
    c.sha256 = sha256_hex(script_);
    update::UpdateComponentFile model;
    model.path = "background_removal_models\\ben2_base_fp16.onnx";
    model.size_bytes = 5;
    c.files = {model};
    return c;
  }
  void answer_with(std::vector<update::UpdateComponentInfo> components) {
    update::UpdateCheckResult result;
    result.check_ok = true;
    result.components = std::move(components);
    check.set(result);
  }
  // The private download folders in `dir`.
  static std::vector<std::string> ai_pack_folders_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      // The prefix must stand at the start of the name; entries of any type count, not only
      // folders.
      const std::string name = entry.path().filename().string();
      if (name.rfind("zelvo_ai_pack_", 0) == 0) names.push_back(name);
    }
    return names;
  }
  static bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  ScriptedUpdateCheck check;
  FakeUpdatePlatform platform;
  fs::path pack_dir_;
  fs::path tmp_;
  std::string script_;
  std::string corrupt_;
  // Declared after the two script bodies, so it is destroyed before them; its handler reads both
  // through the captured fixture.
  std::unique_ptr<LoopbackHttpsServer> server_;
};

// The two addresses serve different bodies, so the final message, the request list and the
// recorded installer together show which download was run.
TEST_F(AiPackInstallTest, APrimaryThatFailsItsCheckIsFetchedAgainFromTheMirrorAndRunInAPrivateFolder) {
  answer_with({component("/bad/pack", "/mirror/pack")});
  check.hold();  // keeps the first install running for the second start
  RuntimeUnderTest service;
  const auto started = start_background_ai_pack_install_with_result(service, {});
  EXPECT_EQ(started.key, "product_gui_runtime.background_ai_pack_install");
  EXPECT_EQ(started.message, "AI pack install started.");
  EXPECT_TRUE(service.runtime_state().ai_pack_install_inflight);
  ASSERT_TRUE(check.wait_started(1));
  const auto again = start_background_ai_pack_install_with_result(service, {});
  EXPECT_EQ(again.message, "AI pack install is already running.");
  poll_background_ai_pack_install(service);
  EXPECT_EQ(service.runtime_state().status_text(), "Checking AI pack metadata...");
  check.release();

  // Finished means that the work is over, not that it has been shown: the state changes only with
  // the poll that follows.
  ASSERT_TRUE(wait_until([&] { return service.updates().ai_pack_install_finished(); }, std::chrono::seconds(60)));
  poll_background_ai_pack_install(service);
  EXPECT_FALSE(service.updates().ai_pack_install_pending());
  EXPECT_FALSE(service.runtime_state().ai_pack_install_inflight);
  // One call in all: the second start was turned away before it asked for metadata.
  EXPECT_EQ(check.calls(), 1);
  EXPECT_EQ(service.runtime_state().status_text(), "AI pack installed. Downloaded from mirror.");
  EXPECT_TRUE(has(service.runtime_state().messages(),
                  "[INFO] Background removal AI pack install complete: AI pack installed. Downloaded from mirror."));

  // Primary, mirror: two fetches; the installer came to a private folder
  // under its fixed name, executable for this user only, and ran with its switches.
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/bad/pack");
  EXPECT_EQ(requests[1].target, "/mirror/pack");
  const fs::path installer = platform.seen_installer.installer_path;
  EXPECT_EQ(installer.filename(), "zelvo_background-removal.ben2-winml_1_2_3");
  // The installer lies exactly two levels below TMPDIR's folder: the private folder, then the
  // file.
  EXPECT_EQ(installer.parent_path().parent_path(), tmp_);
  // The modes were recorded by the fake while the installer was there; the folder is gone by now
  // and can no longer be examined.
  EXPECT_TRUE(S_ISDIR(platform.seen_folder_mode));
  EXPECT_EQ(platform.seen_folder_mode & 0777, 0700u);
  EXPECT_TRUE(S_ISREG(platform.seen_installer_mode));
  EXPECT_EQ(platform.seen_installer_mode & 0777, 0700u);
  // The attempt is over: its folder and the installer in it are gone.
  EXPECT_FALSE(fs::exists(installer.parent_path()));
  EXPECT_TRUE(ai_pack_folders_in(tmp_).empty());
  // The switch and its newline are 12 characters, so this compares the whole first line of the
  // record and leaves any further switches open.
  EXPECT_EQ(read_text(pack_dir_ / "args.txt").substr(0, 12), "/VERYSILENT\n");
  // The model is not in the components folder yet: its growth is watched.
  EXPECT_EQ(platform.seen_installer.model_path,
            pack_dir_ / "components" / "background-removal.ben2-winml" / "background_removal_models" /
                "ben2_base_fp16.onnx");
  EXPECT_EQ(platform.seen_installer.expected_model_bytes, 5u);
}

TEST_F(AiPackInstallTest, FailuresBecomeTheMessageTheLogLineAndANotice) {
  const struct {
    std::vector<update::UpdateComponentInfo> components;
    std::string message;
  } cases[] = {
      {{}, "AI pack component is not available in update metadata: background-removal.ben2-winml. Fallback: " +
               ai_pack_download_page_url()},
      {{component("/bad/pack", "")}, "AI pack checksum validation failed: Downloaded package checksum mismatch."},
      {{component("/bad/pack", "/bad/pack")},
       "AI pack checksum validation failed: Downloaded package checksum mismatch."},
  };
  // Each case runs in a lambda called on the spot, because a failed ASSERT returns from the
  // enclosing function; this way it ends one case and the others still run.
  for (const auto& c : cases) [&] {
    SCOPED_TRACE(c.message);
    answer_with(c.components);
    RuntimeUnderTest service;
    // The server goes on counting across cases, so each case measures its own requests as a
    // difference.
    const std::size_t before = server_->requests().size();
    (void)start_background_ai_pack_install_with_result(service, {});
    ASSERT_TRUE(wait_until([&] { return service.updates().ai_pack_install_finished(); }, std::chrono::seconds(60)));
    poll_background_ai_pack_install(service);
    EXPECT_EQ(service.runtime_state().status_text(), c.message);
    EXPECT_TRUE(has(service.runtime_state().messages(), "[ERROR] Background removal AI pack install failed: " + c.message));
    EXPECT_EQ(service.runtime_state().notice.code, "product_gui_runtime.background_ai_pack_install_failed");
    EXPECT_EQ(service.runtime_state().notice.title, "AI Background Removal Pack");
    EXPECT_EQ(service.runtime_state().notice.message, c.message);
    // Never retried from the same address.
    EXPECT_LE(server_->requests().size() - before, 1u);
    // A failed attempt keeps no installer behind.
    EXPECT_TRUE(ai_pack_folders_in(tmp_).empty());
  }();
  update::UpdateCheckResult down;
  // The error text of a failed metadata check is carried to the user after a fixed prefix.
  down.error = "Cannot connect";
  check.set(down);
  RuntimeUnderTest service;
  (void)start_background_ai_pack_install_with_result(service, {});
  ASSERT_TRUE(wait_until([&] { return service.updates().ai_pack_install_finished(); }, std::chrono::seconds(60)));
  poll_background_ai_pack_install(service);
  EXPECT_EQ(service.runtime_state().status_text(), "AI pack metadata unavailable: Cannot connect");
}

TEST_F(AiPackInstallTest, TeardownCancelsAPendingInstall) {
  answer_with({component("/good/pack", "")});
  check.hold();
  auto service = std::make_unique<RuntimeUnderTest>();
  (void)start_background_ai_pack_install_with_result(*service, {});
  ASSERT_TRUE(check.wait_started(1));
  // The flag has to be fetched before the teardown starts, since the service pointer is emptied on
  // the other thread.
  const auto cancel = service->updates().ai_pack_install_cancel_flag();
  auto teardown = std::async(std::launch::async, [&] { service.reset(); });
  // Teardown waits for the held check, so the release comes only after the flag is seen set.
  // Released earlier, the install could go on to its download before it was cancelled.
  ASSERT_TRUE(wait_until([&] { return cancel->load(); }));
  check.release();
  ASSERT_EQ(teardown.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(server_->requests().empty()) << "a cancelled install downloads nothing";
}

TEST_F(AiPackInstallTest, AnInstallCancelledWhileItsInstallerRunsLeavesNoFolder) {
  answer_with({component("/good/pack", "")});
  check.hold();
  auto service = std::make_unique<RuntimeUnderTest>();
  (void)start_background_ai_pack_install_with_result(*service, {});
  ASSERT_TRUE(check.wait_started(1));
  // What teardown does, at the moment the installer is about to run.
  platform.during_install = [cancel = service->updates().ai_pack_install_cancel_flag()] { cancel->store(true); };
  check.release();
  ASSERT_TRUE(wait_until([&] { return service->updates().ai_pack_install_finished(); }, std::chrono::seconds(60)));
  poll_background_ai_pack_install(*service);
  EXPECT_EQ(service->runtime_state().notice.code, "product_gui_runtime.background_ai_pack_cancelled");
  // A recorded path proves that the cancel came at the installer step and not earlier, where there
  // would have been no installer to clear away.
  EXPECT_FALSE(platform.seen_installer.installer_path.empty());
  EXPECT_TRUE(ai_pack_folders_in(tmp_).empty());
}

// What a killed attempt left goes at the next start; a folder an attempt
// still holds, a link of that name and other folders stay.
TEST_F(AiPackInstallTest, TheNextStartRemovesTheFoldersOfInterruptedAttempts) {
  const fs::path left = tmp_ / "zelvo_ai_pack_a1b2c3";
  fs::create_directories(left);
  write_text(left / "zelvo_background-removal.ben2-winml_1", "a whole installer");
  const fs::path held = tmp_ / "zelvo_ai_pack_d4e5f6";
  fs::create_directories(held);
  // The lock belongs to this open descriptor, not to the process, so an attempt to lock the folder
  // through another descriptor fails even within the same program. That lets the test play a
  // second running copy.
  const int held_fd = ::open(held.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held_fd, 0);
  ASSERT_EQ(::flock(held_fd, LOCK_EX), 0);
  const fs::path elsewhere = make_temp_dir("elsewhere");
  write_text(elsewhere / "keep", "keep");
  // The name has the same form as a real private folder, so only its being a link can spare it.
  // Following the link would delete the file in the folder behind it.
  fs::create_directory_symlink(elsewhere, tmp_ / "zelvo_ai_pack_link00");
  // This shares the prefix, but its ending is longer than the six characters that the other names
  // have.
  fs::create_directories(tmp_ / "zelvo_ai_pack_other_name");
  {
    // Building the runtime is enough to trigger the removal. The lock is closed only after this
    // block, so the folder counts as held throughout.
    RuntimeUnderTest service;
  }
  ::close(held_fd);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::is_directory(held));
  EXPECT_TRUE(fs::is_symlink(tmp_ / "zelvo_ai_pack_link00"));
  EXPECT_TRUE(fs::exists(elsewhere / "keep"));
  EXPECT_TRUE(fs::is_directory(tmp_ / "zelvo_ai_pack_other_name"));
}

}  // namespace
}  // namespace qor::test
