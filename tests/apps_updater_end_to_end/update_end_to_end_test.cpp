// The whole update as an operator meets it: the real zelvo_gui runs from a
// private installation and its start-up check accepts the loopback HTTPS
// server's signed mandatory answer, "Update now" hands that update to the
// real zelvo_updater, the GUI closes, and the updater downloads the package
// signed by the test key, verifies, extracts, checks the signed payload
// manifest, applies and starts the new GUI. A package whose manifest does
// not vouch for the new GUI leaves the installation as it was.

#include "updater_apply_fixture.h"
#include "updater_flow_fixture.h"

#include "platform/process_handle.h"
#include "support/payload_manifest_fixtures.h"
#include "support/update_answer_fixtures.h"
#include "update/payload_manifest.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>

#include <dirent.h>
#include <openssl/sha.h>

namespace qor::test {
namespace {

using namespace updater_program;
using updater::apply_test::describe;
using updater::apply_test::snapshot;
using updater::apply_test::Tree;

// Processes other than `except` whose program is `exe`.
std::vector<pid_t> processes_running(const fs::path& exe, pid_t except = -1) {
  std::vector<pid_t> found;
  DIR* procs = ::opendir("/proc");
  if (procs == nullptr) return found;
  while (const dirent* e = ::readdir(procs)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0 || pid == except) continue;
    std::string image;
    if (process_image_path(static_cast<std::uint32_t>(pid), image) && image == exe.string()) found.push_back(pid);
  }
  ::closedir(procs);
  return found;
}

std::string digest_of(const fs::path& path) {
  std::string digest;
  update::file_sha256_hex(path.string(), digest);
  return digest;
}

// The answer's "issued_at": the GUI checks it against its own clock.
std::string utc_now_text() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// `from` copied to `to` without its debug information and symbol table: the
// same program, but fewer bytes for the update to download, hash, extract and
// copy (the size of the package is not what these cases test).
bool copy_program(const fs::path& from, const fs::path& to) {
  const ToolResult stripped = run_tool({"/usr/bin/strip", "--strip-all", "-o", to.string(), from.string()}, {}, 120s);
  EXPECT_EQ(stripped.exit_code, 0) << stripped.err;
  if (stripped.exit_code != 0) return false;
  fs::permissions(to, fs::perms(0755));
  return true;
}

// The programs of both versions, prepared once for every case: stripping,
// hashing and compressing them is most of the work of a case otherwise.
// `current` holds the installed version's zelvo_gui and library; `next`
// the new version's programs (zelvo_gui with 16 bytes appended: another
// digest, still runnable), with their manifest listing and zip entries.
std::string hex_of(const unsigned char* bytes, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < n; ++i) hex += {kHex[bytes[i] >> 4], kHex[bytes[i] & 15]};
  return hex;
}

struct PreparedPrograms {
  fs::path current, next;
  json listing = json::array();
  std::vector<ZipFixtureEntry> entries;
};

const PreparedPrograms& prepared_programs() {
  static const PreparedPrograms* const prepared = [] {
    auto* p = new PreparedPrograms;
    p->current = make_temp_dir("current_version");
    p->next = make_temp_dir("next_version");
    const std::string library = fs::path(ZELVO_GUI_LIBRARY).filename().string();
    if (!copy_program(ZELVO_GUI_PROGRAM, p->current / "zelvo_gui") ||
        !copy_program(ZELVO_GUI_LIBRARY, p->current / library)) {
      return p;
    }
    fs::copy_file(p->current / "zelvo_gui", p->next / "zelvo_gui");
    { std::ofstream(p->next / "zelvo_gui", std::ios::binary | std::ios::app) << std::string(16, '\x5a'); }
    fs::copy_file(p->current / library, p->next / library);
    if (!copy_program(ZELVO_UPDATER_PROGRAM, p->next / "zelvo_updater")) return p;
    // Each program read once, for its digest and its zip entry.
    for (const std::string& name : {std::string("zelvo_gui"), library, std::string("zelvo_updater")}) {
      const fs::path path = p->next / name;
      const std::string bytes = read_text(path);
      unsigned char digest[SHA256_DIGEST_LENGTH];
      SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
      p->listing.push_back({{"path", name}, {"sha256", hex_of(digest, sizeof digest)}, {"size_bytes", bytes.size()}});
      ZipBytes data(bytes.size());
      std::memcpy(data.data(), bytes.data(), bytes.size());
      ZipFixtureEntry entry = zip_unix_entry(name, {}, 0100000 | mode_of(path));
      entry.crc = zip_crc32(data);
      entry.uncompressed_size = static_cast<std::uint32_t>(data.size());
      entry.payload = deflate_raw_bytes(data, 1);
      p->entries.push_back(std::move(entry));
    }
    return p;
  }();
  return *prepared;
}

// Ends a process this test's update started (not a child of the test).
void end_process(pid_t pid) {
  int error = 0;
  const ProcessHandle handle = ProcessHandle::open(static_cast<std::uint32_t>(pid), error);
  if (!handle.valid()) return;
  handle.send_signal(SIGTERM);
  if (!handle.wait_exit(10000)) handle.send_signal(SIGKILL);
}

class UpdateEndToEnd : public UpdaterFlowProgram {
 protected:
  void SetUp() override {
    UpdaterFlowProgram::SetUp();
    const PreparedPrograms& programs = prepared_programs();
    ASSERT_EQ(programs.entries.size(), 3u) << "the programs could not be prepared";
    for (const auto& entry : fs::directory_iterator(programs.current)) {
      fs::copy_file(entry.path(), install_ / entry.path().filename(), fs::copy_options::overwrite_existing);
    }
    // Both origins on the loopback; the mirror refuses connections, so an
    // answer the GUI accepts came from the primary.
    const std::string mirror = "https://127.0.0.1:" + std::to_string(mirror_.port());
    write_trust(install_, shared_test_signer().spki_base64(), mirror);
    launcher_ = root_ / "launcher";
    fs::create_directories(launcher_);
    fs::copy_file(ZELVO_UPDATE_LAUNCHER_PROGRAM, launcher_ / "zelvo_update_launcher");
    write_trust(launcher_, shared_test_signer().spki_base64(), mirror);

    // This case's own files of the new version; its programs are the
    // prepared ones.
    payload_ = root_ / "payload";
    fs::create_directories(payload_);
    write_text(payload_ / "payload_marker.txt", "new version\n");
    fs::copy_file(install_ / "update_trust.json", payload_ / "update_trust.json");
    fs::copy_file(install_ / "update_ca.pem", payload_ / "update_ca.pem");
    make_package();
    serve_with("/v1/update/check", [this](const ServedRequest& request) { return answer_check(request); });
  }
  void TearDown() override {
    // The updater first, so it starts no GUI after the GUIs are ended.
    for (const json& launched : events("launch_isolated_updater_helper")) {
      for (pid_t pid : processes_running(launched.value("isolated_helper", ""))) end_process(pid);
    }
    for (pid_t pid : processes_running(install_ / "zelvo_gui")) end_process(pid);
  }

  // The manifest listing of the new version: its programs and this case's
  // own files, by path.
  json listing() const {
    json files = prepared_programs().listing;
    for (auto& file : payload_manifest_for_folder(payload_.string())["files"]) files.push_back(std::move(file));
    std::sort(files.begin(), files.end(), [](const json& a, const json& b) { return a["path"] < b["path"]; });
    return {{"version", 1}, {"issuer", "zelvo-update-service"}, {"files", files}};
  }

  // The new version as the package served for download, with its own
  // signed manifest unless `manifest` is given.
  void make_package(const std::string& manifest = {}) {
    write_text(payload_ / update::kPayloadManifestFileName,
               manifest.empty() ? signed_payload_manifest(listing(), shared_test_signer()) : manifest);
    ZipFixture zip;
    zip.entries = prepared_programs().entries;
    for (const auto& entry : fs::directory_iterator(payload_)) {
      zip.entries.push_back(zip_unix_entry(entry.path().filename().string(), read_text(entry.path()),
                                           0100000 | mode_of(entry.path())));
    }
    package_ = zip_text(zip);
    package_sha256_ = sha256_of(package_);
    serve("/pkg/zelvo-2.0.zip", package_);
  }

  // The update check's answer: a mandatory 2.0.0 offering this case's
  // package, bound to the request's nonce and platform and signed by the
  // test key. Runs on the server's thread.
  ServedReply answer_check(const ServedRequest& request) {
    const json asked = json::parse(request.body, nullptr, false);
    ServedReply reply;
    if (!asked.is_object()) {
      reply.status = 400;
      return reply;
    }
    json payload = valid_update_payload(asked.value("client_nonce", ""), utc_now_text());
    payload["mandatory"] = true;
    payload["download_url"] = url("/pkg/zelvo-2.0.zip");
    payload["fallback_download_url"] = nullptr;
    payload["sha256"] = package_sha256_;
    payload["size_bytes"] = package_.size();
    payload["required_files"] = json::array({"zelvo_gui", "libzelvo_gui_app.so", "zelvo_updater"});
    for (const char* key : {"channel", "platform", "arch"}) payload[key] = asked.value(key, "");
    reply.body = signed_update_answer(payload, shared_test_signer());
    std::lock_guard<std::mutex> hold(answers_lock_);
    answered_.push_back(std::move(payload));
    return reply;
  }
  // The first answer the server gave (null before any).
  json first_answer() const {
    std::lock_guard<std::mutex> hold(answers_lock_);
    return answered_.empty() ? json() : answered_.front();
  }

  EnvChanges gui_env() const {
    EnvChanges env = child_env(root_);
    env.emplace_back("QT_QPA_PLATFORM", "offscreen");
    return env;
  }
  // True once a start-up check has ended, well or not.
  bool check_ended() const {
    for (const std::string& stage : stages()) {
      if (stage.rfind("update_check_", 0) == 0 && stage != "update_check_start") return true;
    }
    return false;
  }
  // The real GUI from the installation, returned once its start-up check
  // has ended, it has ended, or a minute has passed.
  std::unique_ptr<ChildProcess> start_gui_through_its_check() const {
    auto gui = std::make_unique<ChildProcess>(std::vector<std::string>{(install_ / "zelvo_gui").string()}, gui_env());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!check_ended() && std::chrono::steady_clock::now() < deadline) {
      if (!gui->running_after(20ms)) break;
    }
    return gui;
  }
  std::string trace_text() const { return read_text(root_ / "config" / "ZELVO" / "logs" / "update_trace.log"); }
  // The GUI checked with the server and took the mandatory answer; it
  // still runs (over the update dialog the answer opened).
  void expect_checked(ChildProcess& gui) const {
    const auto checked = events("update_check_primary_ok");
    ASSERT_EQ(checked.size(), 1u) << gui.err() << trace_text();
    EXPECT_EQ(checked[0]["origin"], server_->origin());
    EXPECT_EQ(checked[0]["latest_version"], "2.0.0");
    EXPECT_EQ(checked[0]["effective_url"], url("/v1/update/check"));
    EXPECT_EQ(requests_for("/v1/update/check"), 1u);
    EXPECT_TRUE(events("update_check_fallback_ok").empty());
    ASSERT_FALSE(first_answer().is_null());
    EXPECT_TRUE(gui.running_after(0ms)) << gui.err();
  }
  // What "Update now" does with the answer the GUI accepted.
  ToolResult launch(pid_t gui_pid) const {
    const json answer = first_answer();
    std::vector<std::string> argv = {(launcher_ / "zelvo_update_launcher").string(),
                                     std::to_string(gui_pid),
                                     answer.value("download_url", ""),
                                     answer.value("sha256", ""),
                                     install_.string(),
                                     (install_ / "zelvo_gui").string()};
    for (const json& name : answer.value("required_files", json::array())) argv.push_back(name.get<std::string>());
    return run_tool(argv, gui_env());
  }
  // "Update now" in the checked GUI, which then closes; the GUI closes
  // itself after a launch, here the test does it for it.
  void update_now_and_close(ChildProcess& gui) const {
    const ToolResult launched = launch(gui.pid());
    ASSERT_EQ(launched.exit_code, 0) << read_text(launcher_ / "launch_error.txt");
    ::kill(gui.pid(), SIGTERM);
    ASSERT_TRUE(gui.wait_exit(30s).has_value());
  }
  // True once no updater this case launched still runs.
  bool updaters_ended() const {
    for (const json& launched : events("launch_isolated_updater_helper")) {
      if (!processes_running(launched.value("isolated_helper", "")).empty()) return false;
    }
    return true;
  }
  // The installation holds exactly the payload (and the marker beside it).
  void expect_installed() const {
    for (const fs::path& dir : {prepared_programs().next, payload_}) {
      for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(digest_of(install_ / name), digest_of(entry.path())) << name;
      }
    }
    EXPECT_EQ(run_tool({"stat", "-c", "%a", (install_ / "zelvo_gui").string()}, {}).out, "755\n");
    EXPECT_FALSE(fs::exists(install_ / update::kInstallJournalDirName));
  }
  // The installation's files, without the log folder the running GUI
  // keeps beside itself.
  Tree installation() const {
    Tree tree = snapshot(install_);
    for (auto it = tree.begin(); it != tree.end();) {
      it = it->first == "logs" || it->first.rfind("logs/", 0) == 0 ? tree.erase(it) : std::next(it);
    }
    return tree;
  }
  std::vector<std::string> last_stages(std::size_t n) const {
    std::vector<std::string> all = stages();
    return std::vector<std::string>(all.size() > n ? all.end() - static_cast<std::ptrdiff_t>(n) : all.begin(),
                                    all.end());
  }

  RefusedPort mirror_;
  fs::path launcher_, payload_;
  std::string package_, package_sha256_;
  mutable std::mutex answers_lock_;
  std::vector<json> answered_;
};

TEST_F(UpdateEndToEnd, UpdateNowThenTheGuiClosesAndTheNewGuiRuns) {
  auto gui = start_gui_through_its_check();
  ASSERT_NO_FATAL_FAILURE(expect_checked(*gui));
  ASSERT_NO_FATAL_FAILURE(update_now_and_close(*gui));
  ASSERT_TRUE(wait_until([this] { return !events("restart_ok").empty() || !events("apply_fail").empty(); }, 180s))
      << trace_text();
  EXPECT_EQ(last_stages(3), (std::vector<std::string>{"apply_ok", "restart_start", "restart_ok"}));
  expect_installed();
  std::vector<pid_t> running;
  ASSERT_TRUE(wait_until([&] { return !(running = processes_running(install_ / "zelvo_gui")).empty(); }, 30s));
  EXPECT_EQ(digest_of("/proc/" + std::to_string(running[0]) + "/exe"), digest_of(prepared_programs().next / "zelvo_gui"));
  // The new GUI makes its own start-up check, through the trust file the
  // payload brought.
  EXPECT_TRUE(wait_until([this] { return events("update_check_primary_ok").size() == 2; }, 60s))
      << trace_text();
  for (pid_t pid : running) end_process(pid);
}

TEST_F(UpdateEndToEnd, WithoutAPidTheRunningGuiIsAskedToCloseFirst) {
  auto gui = start_gui_through_its_check();
  ASSERT_NO_FATAL_FAILURE(expect_checked(*gui));
  const ToolResult launched = launch(0);
  ASSERT_EQ(launched.exit_code, 0) << read_text(launcher_ / "launch_error.txt");
  const auto code = gui->wait_exit(120s);
  ASSERT_TRUE(code.has_value()) << "the updater's close request did not end the GUI";
  EXPECT_EQ(*code, 0) << gui->err();
  ASSERT_TRUE(wait_until([this] { return !events("restart_ok").empty() || !events("apply_fail").empty(); }, 180s));
  const auto requests = events("apply_request_close_locking_qor_process");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0]["pids"], std::to_string(gui->pid()));
  EXPECT_EQ(requests[0]["wm_close_messages"], "1");
  EXPECT_FALSE(events("apply_ok").empty());
  expect_installed();
}

TEST_F(UpdateEndToEnd, AManifestThatDoesNotVouchForTheNewGuiLeavesTheInstallationAsItWas) {
  json vouched = listing();
  for (auto& file : vouched["files"]) {
    if (file["path"] == "zelvo_gui") file["sha256"] = std::string(64, '0');
  }
  make_package(signed_payload_manifest(vouched, shared_test_signer()));
  const Tree before = installation();
  auto gui = start_gui_through_its_check();
  ASSERT_NO_FATAL_FAILURE(expect_checked(*gui));
  ASSERT_NO_FATAL_FAILURE(update_now_and_close(*gui));
  ASSERT_TRUE(wait_until([this] { return !events("apply_fail").empty() && updaters_ended(); }, 180s))
      << trace_text();

  const auto failed = events("apply_fail");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["error"],
            "Staged update binary is not signed by a trusted publisher: 'zelvo_gui' (invalid: sha256 mismatch).");
  EXPECT_TRUE(events("apply_ok").empty());
  EXPECT_TRUE(events("restart_start").empty());
  EXPECT_EQ(installation(), before) << describe(installation());
  const auto reports = pending_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports.begin()->second["kind"], "updater_error");
  EXPECT_EQ(reports.begin()->second["details"]["stage"], "apply");
}

}  // namespace
}  // namespace qor::test
