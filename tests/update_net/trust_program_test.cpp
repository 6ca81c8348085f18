// The trust record as a running program sees it: a copy of a small program in
// a private folder, with or without an "update_trust.json" beside it.

#include "support/child_process.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "support/tls_fixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace qor::net {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder holding the probe, a CA certificate and a trust file that names
// server_ as the one origin. Tests then spoil or move the trust file before calling run, and judge
// by the probe's output and by what server_ saw.
class TrustProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::make_temp_dir("probe");
    fs::copy_file(UPDATE_TRUST_PROBE, dir_ / "update_trust_probe");
    std::ofstream(dir_ / "ca.pem") << ca_.pem();
    const nlohmann::json doc = {{"trusted_origins", {server_.origin()}},
                                {"allowed_download_hosts", {"127.0.0.1"}},
                                {"tls_ca_file", "ca.pem"}};
    // The stream is a temporary that closes at the end of its statement, so the text is on disk
    // before the probe starts. The modes are then set outright, because a umask of 002 would leave
    // 0664, which the group-writable test expects to be ignored.
    std::ofstream(trust_file()) << doc.dump();
    ::chmod(trust_file().c_str(), 0644);
    ::chmod((dir_ / "ca.pem").c_str(), 0644);
  }
  fs::path trust_file() const { return dir_ / "update_trust.json"; }
  // Proxy variables are listed in both spellings so that a proxy configured on the test machine
  // does not come between the probe and server_.
  test::ToolResult run(const test::EnvChanges& extra = {}) {
    test::EnvChanges env = {{"https_proxy", std::nullopt}, {"HTTPS_PROXY", std::nullopt},
                            {"all_proxy", std::nullopt},   {"ALL_PROXY", std::nullopt}};
    env.insert(env.end(), extra.begin(), extra.end());
    return test::run_tool({(dir_ / "update_trust_probe").string()}, env);
  }
  // Counts lines, not occurrences: a line holding the needle twice adds one.
  static std::size_t count_lines_with(const std::string& text, const std::string& needle) {
    std::istringstream in(text);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(needle) != std::string::npos ? 1 : 0;
    return n;
  }

  // Must stay above server_, whose initialiser asks ca_ for a certificate; members are built in
  // declaration order.
  test::TestCa ca_{"Probe Test CA"};
  test::LoopbackHttpsServer server_{ca_.issue_server_certificate(test::kLoopbackSubjectAltNames), nullptr};
  fs::path dir_;
};

TEST_F(TrustProgram, TrustFileBesideTheProgramIsFollowed) {
  const test::ToolResult r = run();
  // The probe also exits with 0 when it skips the request or the request fails, so the output
  // checks below carry the proof.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("origin " + server_.origin() + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("status 200\n"), std::string::npos) << r.out;
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].target, "/probe");
}

TEST_F(TrustProgram, GroupWritableTrustFileIsIgnored) {
  ::chmod(trust_file().c_str(), 0664);
  const test::ToolResult r = run();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(count_lines_with(r.out, "UpdateTrust: ignoring '" + trust_file().string() + "': "), 1u) << r.out;
  EXPECT_NE(r.out.find("origin https://update.zelvo.invalid\n"), std::string::npos) << r.out;
  EXPECT_EQ(server_.connections(), 0u);
}

TEST_F(TrustProgram, TrustFileInTheConfigFolderChangesNothing) {
  const fs::path config = test::make_temp_dir("config");
  fs::create_directories(config / "ZELVO");
  // Moved rather than copied, so no trust file is left beside the program; had the moved one been
  // followed, the origin line would name server_.
  fs::rename(trust_file(), config / "ZELVO" / "update_trust.json");
  const test::ToolResult r = run({{"ZELVO_CONFIG_HOME", config.string()}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("origin https://update.zelvo.invalid\n"), std::string::npos) << r.out;
  EXPECT_EQ(count_lines_with(r.out, "UpdateTrust"), 0u) << r.out;
  EXPECT_EQ(server_.connections(), 0u);
}

}  // namespace
}  // namespace qor::net
