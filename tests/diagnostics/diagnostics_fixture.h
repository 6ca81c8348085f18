#pragma once

// Shared set-up of the diagnostics tests: a private configuration root
// (ZELVO_CONFIG_HOME, with an XDG_CONFIG_HOME beside it that must stay unused)
// and log folder (ZELVO_LOG_HOME) per test, diagnostics
// started over them, pending report files made of real files, and a loopback
// HTTPS origin pair trusted through an injected trust record.

#include "diagnostics/diagnostics_queue.h"
#include "diagnostics/diagnostics_report.h"
#include "diagnostics/diagnostics_startup.h"
#include "diagnostics/diagnostics_upload.h"
#include "diagnostics/diagnostics_uploader.h"
#include "support/hotfolder_fixtures.h"
#include "support/https_server.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/tls_fixtures.h"
#include "update/net/update_trust.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qor::test {

namespace fs = std::filesystem;

inline nlohmann::json read_json(const fs::path& path) { return nlohmann::json::parse(read_whole_file(path.string())); }

// The names in a folder, sorted; empty when it does not exist.
inline std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline bool has_message(const LogCapture& log, const std::string& text) {
  for (const std::string& m : log.messages()) {
    if (m.find(text) != std::string::npos) return true;
  }
  return false;
}

// Diagnostics started over a private per-user folder; the uploader is drained
// when the test ends, so no worker outlives it.
class DiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      env_.set(name, std::nullopt);
    }
    root_ = make_temp_dir("diagnostics");
    env_.set("ZELVO_CONFIG_HOME", (root_ / "config").string());
    env_.set("XDG_CONFIG_HOME", (root_ / "xdg").string());
    env_.set("ZELVO_LOG_HOME", (root_ / "logs").string());
  }
  void TearDown() override { drain_diagnostics_uploader(60000); }

  DiagnosticsState start(const DiagnosticsOptions& options = {"ZELVO GUI", "zelvo_gui"}) {
    return init_diagnostics(options);
  }
  // The program's per-user folder under the configuration root.
  fs::path user_root() const { return root_ / "config" / "ZELVO"; }
  fs::path crash_dir() const { return user_root() / "crashes"; }
  fs::path pending_dir() const { return crash_dir() / "pending_reports"; }

  // The trust record of a test: the given origins and the suite's CA.
  net::UpdateTrust trust_for(std::vector<std::string> origins) const {
    net::UpdateTrust t = net::builtin_update_trust();
    t.trusted_origins = std::move(origins);
    t.tls_ca_file = loopback_pki().ca_file;
    return t;
  }

  ScopedEnv env_;
  fs::path root_;
};

}  // namespace qor::test
