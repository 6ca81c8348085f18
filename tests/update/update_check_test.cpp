/*
 * Runs UpdateApiClient against loopback HTTPS servers and refused ports, and compares what it
 * returns with what the servers received and what the trace log recorded. The trust passed to the
 * client lists the primary origin first and the mirror second, and a test decides how each
 * behaves. Server replies are signed on the spot with the nonce from the request, using the key
 * that the trust names. The trace log is a file shared by the tests, so it is removed before each
 * run whose stages are compared.
 */
#include "update/update_check.h"

#include "support/log_capture.h"
#include "support/https_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/tls_fixtures.h"
#include "support/update_answer_fixtures.h"
#include "update/update_trace.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace qor::update {
namespace {

namespace fs = std::filesystem;

// Same instant as the text below. The client's clock and the replies' issue time both use it, so
// replies are never stale however late the test runs.
constexpr std::int64_t kCheckNow = 1780000000;
constexpr const char* kCheckNowText = "2026-05-28T20:26:40Z";

// The certificate and CA path are references into the shared loopback PKI; the signer is owned
// here.
struct Keys {
  const test::TestCertificate& server = test::loopback_pki().server;
  const std::string& ca_file = test::loopback_pki().ca_file;
  test::TestRsaSigner signer;
};

// Built on first use and never deleted, so it stays valid until the process ends. Sharing one
// signer is essential: signed_reply() signs with it and trust_for() publishes its public key, and
// two different keys would fail every signature.
Keys& check_keys() {
  static Keys* k = new Keys;
  return *k;
}

// A handler answering a signed answer bound to the request's nonce.
test::ServedReply signed_reply(const test::ServedRequest& req, int status = 200) {
  // The nonce has to be echoed from this very request, since the client refuses an answer that
  // carries another one.
  const auto body = nlohmann::json::parse(req.body);
  test::ServedReply reply;
  // The status is set apart from the signed body, which lets a test send a correctly signed answer
  // with an HTTP error.
  reply.status = status;
  reply.body = test::signed_update_answer(test::valid_update_payload(body["client_nonce"], kCheckNowText), check_keys().signer);
  return reply;
}

class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy configured on the machine could draw the loopback requests away from the test
    // servers.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) env_.set(name, std::nullopt);
    // Lines left by an earlier test would shift the stages. Removing a file that does not exist is
    // not an error.
    fs::remove(update_trace_log_path());
  }
  net::UpdateTrust trust_for(const std::string& primary, const std::string& mirror) const {
    net::UpdateTrust t = net::builtin_update_trust();
    // Order matters: the first origin is tried first and the second is the fallback.
    t.trusted_origins = {primary, mirror};
    t.tls_ca_file = check_keys().ca_file;
    t.signing_public_key_spki_base64 = check_keys().signer.spki_base64();
    return t;
  }
  UnixSecondsClock clock() const {
    return [](std::int64_t& now) {
      now = kCheckNow;
      return true;
    };
  }
  static UpdateCheckRequest request() { return {"1.0.0", "stable", "linux", "x64", "", ""}; }
  // Expects one JSON object per line. A missing file gives an empty list, while a malformed line
  // throws and fails the test.
  static std::vector<nlohmann::json> trace() {
    std::vector<nlohmann::json> lines;
    std::ifstream in(update_trace_log_path());
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }
  static std::vector<std::string> stages() {
    std::vector<std::string> out;
    for (const auto& line : trace()) out.push_back(line["stage"]);
    return out;
  }

  test::ScopedEnv env_;
};

// The primary refuses the connection, so no answer exists to judge and the mirror is asked. The
// test then inspects the request that reached the mirror.
TEST_F(UpdateCheck, FallsBackToTheMirrorOnlyOnTransportFailure) {
  test::RefusedPort refused;
  test::LoopbackHttpsServer mirror(check_keys().server, [](const test::ServedRequest& r) { return signed_reply(r); });
  const std::string primary = "https://localhost:" + std::to_string(refused.port());
  // The empty first argument means no override, so the origins come from the trust.
  const UpdateApiClient client("", trust_for(primary, mirror.origin("localhost")), clock());
  test::LogCapture log;
  const UpdateCheckResult r = client.check_for_update(request());
  EXPECT_TRUE(r.check_ok) << r.error;
  EXPECT_TRUE(r.reachable);
  EXPECT_TRUE(r.signature_verified);
  EXPECT_EQ(r.http_status, 200);
  EXPECT_EQ(r.origin, mirror.origin("localhost"));
  EXPECT_EQ(r.latest_version, "2.0.0");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(stages(), (std::vector<std::string>{"update_check_start", "update_check_primary_fail",
                                                "update_check_fallback_ok"}));
  bool fallback_line = false;
  for (const auto& m : log.messages()) fallback_line |= m == "Update check fallback origin succeeded: " + mirror.origin("localhost");
  EXPECT_TRUE(fallback_line);

  // The request as the service sees it.
  const auto reqs = mirror.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/update/check");
  EXPECT_EQ(reqs[0].header("User-Agent"), "zelvo_update/1.0");
  std::vector<std::string> ours;
  // Keeps just the two headers under test, because the HTTP stack may add its own. A repeated
  // header or a changed order would still show.
  for (const auto& [name, value] : reqs[0].headers) {
    if (name == "Content-Type" || name == "Accept") ours.push_back(name + ": " + value);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"Content-Type: application/json", "Accept: application/json"}));
  const auto body = nlohmann::json::parse(reqs[0].body);
  EXPECT_EQ(reqs[0].body, body.dump());  // compact, check_keys sorted
  EXPECT_EQ(body.size(), 5u);
  const std::string nonce = body["client_nonce"];
  // 32 lower-case hex digits, which is 16 bytes.
  EXPECT_EQ(nonce.size(), 32u);
  EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);

  // A new nonce per call; build id and distribution mode when given.
  UpdateCheckRequest full = request();
  full.build_id = "100";
  full.distribution_mode = "archive";
  EXPECT_TRUE(client.check_for_update(full).check_ok);
  const auto second = nlohmann::json::parse(mirror.requests().at(1).body);
  // The five basic fields plus build id and distribution mode; when those two are empty they are
  // left out instead of being sent as empty strings.
  EXPECT_EQ(second.size(), 7u);
  EXPECT_NE(second["client_nonce"], nonce);
}

// A reply that arrives settles the check even when it is unusable, and the mirror is not asked.
// The oversized reply is the exception: it is given up as a failed transfer and the mirror then
// succeeds.
TEST_F(UpdateCheck, AnAnswerIsJudgedWithoutFallback) {
  test::LoopbackHttpsServer mirror(check_keys().server, [](const test::ServedRequest& r) { return signed_reply(r); });
  struct Case {
    const char* name;
    test::ServeHandler primary;
    bool check_ok;
    const char* error;
    const char* reason;  // of the primary's fail event, empty: none
    std::size_t mirror_requests;
  };
  // The unsigned 503 is reported for its missing payload and not for its status, whereas the
  // signed 500 passes verification and then fails on the status. Neither one reaches the mirror.
  const Case cases[] = {
      {"unsigned 503",
       [](const test::ServedRequest&) {
         test::ServedReply r;
         r.status = 503;
         r.body = R"({"error":"busy"})";
         return r;
       },
       false, "Missing payload in signed update manifest", "parse_error", 0},
      {"verified 500", [](const test::ServedRequest& r) { return signed_reply(r, 500); }, false, "HTTP 500",
       "http_status", 0},
      {"too large",
       [](const test::ServedRequest&) {
         test::ServedReply r;
         r.body = std::string(300000, ' ');
         return r;
       },
       true, "", "", 1},
  };
  // The lambda is called at once for each case, so a failed ASSERT leaves that case only and the
  // loop goes on.
  for (const Case& c : cases) [&] {
    fs::remove(update_trace_log_path());
    test::LoopbackHttpsServer primary(check_keys().server, c.primary);
    // One mirror serves all the cases, so its requests are counted as a difference.
    const std::size_t before = mirror.requests().size();
    const UpdateApiClient client("", trust_for(primary.origin("localhost"), mirror.origin("localhost")), clock());
    const UpdateCheckResult r = client.check_for_update(request());
    EXPECT_EQ(r.check_ok, c.check_ok) << c.name;
    EXPECT_TRUE(r.reachable) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
    EXPECT_EQ(mirror.requests().size() - before, c.mirror_requests) << c.name;
    const auto lines = trace();
    // Guards the access to lines[1], the event that follows the start event.
    ASSERT_GE(lines.size(), 2u) << c.name;
    EXPECT_EQ(lines[1]["stage"], "update_check_primary_fail") << c.name;
    if (*c.reason != '\0') {
      EXPECT_EQ(lines[1]["reason"], c.reason) << c.name;
    } else {
      EXPECT_EQ(lines[1]["error"], "Update response exceeds maximum allowed size") << c.name;
    }
  }();
}

TEST_F(UpdateCheck, OverrideAndTotalFailure) {
  test::RefusedPort a;
  test::RefusedPort b;
  const std::string primary = "https://localhost:" + std::to_string(a.port());
  const std::string mirror = "https://localhost:" + std::to_string(b.port());
  const net::UpdateTrust trust = trust_for(primary, mirror);
  // Blanks, upper case and the trailing slash are normalized before the override is compared with
  // the trusted origins. It then matches the mirror and becomes the sole origin.
  const UpdateApiClient pinned("  HTTPS://LOCALHOST:" + std::to_string(b.port()) + "/ ", trust);
  EXPECT_EQ(pinned.origins(), std::vector<std::string>{mirror});
  EXPECT_EQ(pinned.base_url(), mirror);
  test::LogCapture log;
  const UpdateApiClient untrusted(" https://evil.example ", trust);
  // An override outside the trusted origins is logged and dropped, and the client keeps both
  // trusted origins instead of ending up with none.
  EXPECT_EQ(untrusted.origins(), (std::vector<std::string>{primary, mirror}));
  ASSERT_FALSE(log.messages().empty());
  EXPECT_EQ(log.messages()[0], "Rejected untrusted update API origin: https://evil.example");

  const UpdateCheckResult r = untrusted.check_for_update(request());
  EXPECT_FALSE(r.reachable);
  EXPECT_FALSE(r.check_ok);
  // After a total failure the result names the origin tried last.
  EXPECT_EQ(r.origin, mirror);
  EXPECT_EQ(r.error, "HTTP send/receive failed");
  EXPECT_EQ(stages(), (std::vector<std::string>{"update_check_start", "update_check_primary_fail",
                                                "update_check_fallback_fail"}));
  EXPECT_NE(trace()[2]["transport_error_code"], "0");
}

// The built-in origins lie under .invalid until a real service is set: the
// check says so at once and tries nothing; a real origin beside them is still
// tried.
TEST_F(UpdateCheck, OriginsUnderTheReservedInvalidDomainAreNeverTried) {
  const UpdateApiClient none("", trust_for("https://update.zelvo.invalid", "https://mirror.zelvo.invalid"));
  const UpdateCheckResult r = none.check_for_update(request());
  EXPECT_FALSE(r.reachable);
  EXPECT_FALSE(r.check_ok);
  EXPECT_EQ(r.error, "no update service is configured");
  // The start event stands alone: no failure is recorded, because no origin was tried.
  EXPECT_EQ(stages(), std::vector<std::string>{"update_check_start"});

  fs::remove(update_trace_log_path());
  test::RefusedPort refused;
  const std::string mirror = "https://localhost:" + std::to_string(refused.port());
  // The skipped origin does not count as an attempt, so the mirror takes the first place and its
  // failure is traced below as the primary's.
  const UpdateApiClient mixed("", trust_for("https://update.zelvo.invalid", mirror));
  const UpdateCheckResult m = mixed.check_for_update(request());
  EXPECT_EQ(m.origin, mirror);
  EXPECT_EQ(m.error, "HTTP send/receive failed");
  EXPECT_EQ(stages(), (std::vector<std::string>{"update_check_start", "update_check_primary_fail"}));
}

}  // namespace
}  // namespace qor::update
