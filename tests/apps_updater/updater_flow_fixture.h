/*
 * Runs the real updater program as a child process and gives tests the means to see what it did.
 * SetUp lays out the folders and starts the server; a test then registers replies, builds a
 * command line with request_args and passes it to run. Afterwards it reads the trace log, the
 * pending reports and the requests the server saw. Replies must be registered before the run,
 * since an unknown path gets a 503. Trace and reports pile up under root_/config, so a test with
 * several runs removes that folder in between.
 */
#pragma once

// A private installation, a helper folder outside it with its own copy of
// zelvo_updater, and a loopback HTTPS server both trust through the
// update_trust.json beside them.

#include "support/https_server.h"
#include "support/tls_fixtures.h"
#include "support/zip_fixtures.h"
#include "update/file_checks.h"
#include "updater_program_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sys/stat.h>

namespace qor::test {

namespace updater_program {

using nlohmann::json;

// Requests ask for a signed payload, as the GUI's always do; a package
// without a signed payload manifest stops at the apply's signature check,
// before the installation is touched.
inline constexpr const char* kApplyStop =
    "Automatic update failed during apply stage.\n\nCannot apply update safely: Staged update binary is not signed by "
    "a trusted publisher: '";

// Built from a range, so zero bytes inside the archive are kept.
inline std::string zip_text(const ZipFixture& fixture) {
  const ZipBytes bytes = build_zip(fixture);
  return std::string(bytes.begin(), bytes.end());
}

// Has the three required files at its root and so passes the layout check; the library needs no
// execute bit. readme.txt is not part of the test installation, so finding it there would mean
// that the package had been applied.
inline std::string good_package() {
  ZipFixture zip;
  zip.entries.push_back(zip_unix_entry("zelvo_gui", "#!/bin/sh\nexit 0\n", 0100755));
  zip.entries.push_back(zip_unix_entry("libzelvo_gui_app.so", "library\n", 0100644));
  zip.entries.push_back(zip_unix_entry("zelvo_updater", "#!/bin/sh\nexit 0\n", 0100755));
  zip.entries.push_back(zip_unix_entry("readme.txt", "new version\n", 0100644));
  return zip_text(zip);
}

inline std::string sha256_of(const std::string& bytes) {
  const fs::path file = make_temp_dir("sha") / "blob";
  // The stream is a temporary, closed at the end of this statement, so the bytes are on file
  // before the digest is taken.
  std::ofstream(file, std::ios::binary) << bytes;
  std::string digest;
  update::file_sha256_hex(file.string(), digest);
  return digest;
}

// Gives 0 for a missing file instead of failing the test, so compare the result with a mode other
// than 0.
inline mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class UpdaterFlowProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir("flow");
    install_ = root_ / "install";
    helper_ = root_ / "helper";
    fs::create_directories(install_);
    fs::create_directories(helper_);
    // Marks the folder as an installation that can be updated in place. Without this file the
    // updater asks for the installer instead.
    write_text(install_ / "zelvo_installation.json", "{}");
    write_stand_in(install_ / "zelvo_gui");
    fs::copy_file(ZELVO_UPDATER_PROGRAM, install_ / "zelvo_updater");
    fs::copy_file(ZELVO_UPDATER_PROGRAM, helper_ / "zelvo_updater");
    // Replies are looked up without the query, so "/download?id=7" finds "/download". An answer
    // from serve_with wins over a fixed reply from serve for the same path. The handler reads the
    // maps on the server's thread without a lock, so do not change them while an updater is
    // running.
    server_ = std::make_unique<LoopbackHttpsServer>(loopback_pki().server, [this](const ServedRequest& request) {
      if (on_request_) on_request_(request);
      std::string path = request.target.substr(0, request.target.find('?'));
      const auto answer = answers_.find(path);
      if (answer != answers_.end()) return answer->second(request);
      const auto found = replies_.find(path);
      if (found != replies_.end()) return found->second;
      ServedReply reply;
      reply.status = 503;  // diagnostics uploads stay pending
      return reply;
    });
    // Comes after the server's start because the trust file names the server's origin.
    for (const fs::path& dir : {install_, helper_}) write_trust(dir);
  }

  // `signing_key`: the Base64 SPKI the signed answers and payload manifests
  // are checked against (empty: the built-in key); `mirror`: a second
  // trusted origin after the server's.
  void write_trust(const fs::path& dir, const std::string& signing_key = {}, const std::string& mirror = {}) const {
    // Overwriting lets a test call this again for the same folder with another key or mirror.
    fs::copy_file(loopback_pki().ca_file, dir / "update_ca.pem", fs::copy_options::overwrite_existing);
    // Set explicitly, so that the mode does not follow the source file or the umask.
    fs::permissions(dir / "update_ca.pem", fs::perms(0644));
    json origins = json::array({server_->origin()});
    if (!mirror.empty()) origins.push_back(mirror);
    json trust = {{"trusted_origins", origins},
                  {"allowed_download_hosts", {"127.0.0.1"}},
                  {"tls_ca_file", "update_ca.pem"}};
    // Left out altogether when empty, not written as an empty string.
    if (!signing_key.empty()) trust["signing_public_key_spki_base64"] = signing_key;
    write_text(dir / "update_trust.json", trust.dump());
    fs::permissions(dir / "update_trust.json", fs::perms(0644));
  }

  void serve(const std::string& path, const std::string& body, int status = 200) {
    ServedReply reply;
    reply.status = status;
    reply.body = body;
    // A second call for the same path replaces the first reply.
    replies_[path] = reply;
  }

  // A reply made from each request, for answers bound to it (a nonce).
  void serve_with(const std::string& path, std::function<ServedReply(const ServedRequest&)> answer) {
    answers_[path] = std::move(answer);
  }

  std::string url(const std::string& path) const { return server_->origin() + path; }

  std::vector<std::string> request_args(const std::string& download, const std::string& fallback,
                                        const std::string& sha256, pid_t pid = 0) const {
    std::vector<std::string> args = {"--pid=" + std::to_string(pid), "--download-url=" + download};
    // Without a fallback the option is missing from the command line, not passed empty.
    if (!fallback.empty()) args.push_back("--fallback-download-url=" + fallback);
    args.push_back("--sha256=" + sha256);
    args.push_back("--target-dir=" + install_.string());
    args.push_back("--restart-exe=" + (install_ / "zelvo_gui").string());
    args.push_back("--require-signed-payload-binaries=1");
    return args;
  }

  // The helper's updater on `display`, left running.
  std::unique_ptr<ChildProcess> start_on_display(std::vector<std::string> args, const std::string& display) const {
    // The loop changes a DISPLAY that child_env already lists; it does not add one.
    EnvChanges env = child_env(root_);
    for (auto& [name, value] : env) {
      if (name == "DISPLAY") value = display;
    }
    args.insert(args.begin(), (helper_ / "zelvo_updater").string());
    return std::make_unique<ChildProcess>(args, env);
  }

  ToolResult run(const std::vector<std::string>& args, const fs::path& program = {}) const {
    return run_updater_program(program.empty() ? helper_ / "zelvo_updater" : program, root_, args);
  }

  std::vector<json> trace() const {
    std::vector<json> lines;
    // A log that was never written gives an empty list, which tests use to show that a run stopped
    // before tracing. A line that is not JSON throws and fails the test.
    std::ifstream in(root_ / "config" / "ZELVO" / "logs" / "update_trace.log");
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }
  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (const json& line : trace()) out.push_back(line.value("stage", ""));
    return out;
  }
  std::vector<json> events(const std::string& stage) const {
    std::vector<json> out;
    for (json& line : trace()) {
      if (line.value("stage", "") == stage) out.push_back(std::move(line));
    }
    return out;
  }

  // The pending report files the child left, by name.
  std::map<std::string, json> pending_reports() const {
    std::map<std::string, json> out;
    // Throws if the config folder does not exist, so call this after a run that left something
    // there. Reports are found at any depth by the name of their parent folder.
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "config")) {
      if (entry.path().parent_path().filename() != "pending_reports") continue;
      std::ifstream in(entry.path());
      out[entry.path().filename().string()] = json::parse(in);
    }
    return out;
  }

  std::size_t requests_for(const std::string& path) const {
    std::size_t n = 0;
    // The query is cut off as in the server's handler, so both agree on what a path is.
    for (const ServedRequest& r : server_->requests()) n += r.target.substr(0, r.target.find('?')) == path ? 1 : 0;
    return n;
  }

  fs::path root_, install_, helper_;
  std::map<std::string, ServedReply> replies_;
  std::map<std::string, std::function<ServedReply(const ServedRequest&)>> answers_;
  std::function<void(const ServedRequest&)> on_request_;  // on the server's thread, before the reply
  // Declared last and so destroyed first, while the maps and the callback its handler uses still
  // exist.
  std::unique_ptr<LoopbackHttpsServer> server_;
};

}  // namespace updater_program

}  // namespace qor::test
