/*
 * Runs the HTTP client against HTTPS servers on the loopback interface and checks what it sends,
 * what it refuses and how it reports failures. The fixture clears the proxy variables and trusts
 * only the test CA, and each test starts its own servers with certificates from one shared set.
 * Results are read from both ends: the response's status, error text, transport code and flags,
 * and the connections and requests that the server counted.
 */
#include "update/net/http_client.h"

#include "support/https_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/tls_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

namespace qor::net {
namespace {

namespace fs = std::filesystem;

// One CA and server identity for the whole suite: key generation is the slow part.
struct Pki {
  test::TestCa ca{"Loopback Test CA"};
  test::TestCa other_ca{"Unrelated Test CA"};
  // Members are initialised in declaration order, so both CAs must stay above the certificates
  // they issue.
  test::TestCertificate server = ca.issue_server_certificate(test::kLoopbackSubjectAltNames);
  test::TestCertificate foreign_server = other_ca.issue_server_certificate(test::kLoopbackSubjectAltNames);
  // Signed by the trusted CA but for other names, so only the host name check can reject it.
  test::TestCertificate other_host = ca.issue_server_certificate("DNS:elsewhere.example,IP:127.0.0.2");
  std::string ca_file;
};

Pki& pki() {
  // Built on first use and never deleted, so the returned reference stays valid until the process
  // ends.
  static Pki* p = [] {
    auto* made = new Pki;
    made->ca_file = (test::make_temp_dir("ca") / "ca.pem").string();
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // a client reads it.
    std::ofstream(made->ca_file) << made->ca.pem();
    return made;
  }();
  return *p;
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy set in the surrounding environment could take the requests away from the loopback
    // servers.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      env_.set(name, std::nullopt);
    }
    trust_ = builtin_update_trust();
    trust_.tls_ca_file = pki().ca_file;
  }
  HttpResponse send(const HttpRequest& request) { return send_http_request(request, trust_); }
  HttpRequest get(const std::string& url) {
    HttpRequest r;
    r.url = url;
    return r;
  }

  test::ScopedEnv env_;
  UpdateTrust trust_;
};

TEST_F(HttpClientTest, RefusedBeforeAnyConnection) {
  test::LoopbackHttpsServer server(pki().server, nullptr);
  const std::string base = server.origin();
  struct Case {
    std::string url;
    HttpHeaders headers;
    const char* error;
  };
  // The plain HTTP row names a port that is really listening, so zero connections below means that
  // the URL was refused. The explicit lengths keep the NUL in the strings; without them "\0X"
  // would become an empty name, and such a pair is dropped instead of refused.
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(server.port()) + "/", {}, "URL must use HTTPS"},
      {base + "/", {{"X-A", "one\ntwo"}}, "Invalid HTTP header"},
      {base + "/", {{"X-A", "one\rtwo"}}, "Invalid HTTP header"},
      {base + "/", {{"X-A:", "v"}}, "Invalid HTTP header"},
      {base + "/", {{std::string("\0X", 2), "v"}}, "Invalid HTTP header"},
      {base + "/", {{"X-A", std::string("\0v", 2)}}, "Invalid HTTP header"},
      {"https://127.0.0.1:0/", {}, "URL port is out of range"},
  };
  for (const Case& c : cases) {
    HttpRequest r = get(c.url);
    r.headers = c.headers;
    const HttpResponse resp = send(r);
    EXPECT_EQ(resp.error, c.error) << c.url;
    EXPECT_EQ(resp.status_code, 0);
    // Refusing a malformed request leaves this code at 0, unlike the reserved-name refusal in the
    // next test.
    EXPECT_EQ(resp.transport_error_code, 0u);
    EXPECT_FALSE(resp.timed_out || resp.tls_failure || resp.too_large);
  }
  EXPECT_EQ(server.connections(), 0u);
}

// A name under .invalid cannot exist: the request ends before any look-up or
// connection, even one through a proxy that would resolve the name for us.
TEST_F(HttpClientTest, NamesUnderTheReservedInvalidDomainAreNeverLookedUp) {
  test::LoopbackHttpsServer proxy(pki().server, nullptr);
  env_.set("https_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
  for (const char* url : {"https://update.zelvo.invalid/v1/update/check", "https://INVALID./", "https://a.b.Invalid:8443/x"}) {
    SCOPED_TRACE(url);
    const HttpResponse resp = send(get(url));
    EXPECT_NE(resp.error.find("is under the reserved .invalid domain and is never looked up"), std::string::npos)
        << resp.error;
    EXPECT_NE(resp.transport_error_code, 0u);
    EXPECT_EQ(resp.status_code, 0);
  }
  EXPECT_EQ(proxy.connections(), 0u);

  // The same proxy is used for a name that may exist, so the count above
  // means something.
  (void)send(get("https://update.zelvo.example/"));
  // The listener speaks TLS while the proxy URL says http, so the reply is ignored and only the
  // connection matters.
  EXPECT_GT(proxy.connections(), 0u);
}

TEST_F(HttpClientTest, SendsTheRequestAsGiven) {
  test::LoopbackHttpsServer server(pki().server, [](const test::ServedRequest& req) {
    test::ServedReply reply;
    reply.body = "echo:" + req.body;
    return reply;
  });
  HttpRequest r = get(server.origin() + "/v1/x?q=1");
  r.headers = {{"Content-Type", "application/json"}, {"", "dropped"}, {"Accept", "application/json"}, {"X-Empty", ""}};
  r.method = kHttpPost;
  r.body = R"({"a":1})";
  const HttpResponse resp = send(r);
  ASSERT_EQ(resp.error, "");
  EXPECT_EQ(resp.status_code, 200);
  EXPECT_EQ(resp.body, R"(echo:{"a":1})");
  EXPECT_EQ(resp.effective_url, server.origin() + "/v1/x?q=1");
  EXPECT_EQ(resp.transport_error_code, 0u);

  r = get(server.origin("localhost") + "/plain");
  r.user_agent = "zelvo_update/1.0";
  EXPECT_EQ(send(r).status_code, 200);
  r.method = kHttpHead;
  EXPECT_EQ(send(r).status_code, 200);

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/x?q=1");
  EXPECT_EQ(reqs[0].header("User-Agent"), "zelvo_http/1.0");
  EXPECT_FALSE(reqs[0].header("Expect").has_value());
  // header() yields an optional, so this shows that the header was sent with an empty value and
  // not left out.
  EXPECT_EQ(reqs[0].header("X-Empty"), "");
  // Our headers arrive in the order given, the empty-named pair is not sent.
  std::vector<std::string> ours;
  for (const auto& [name, value] : reqs[0].headers) {
    if (name == "Content-Type" || name == "Accept" || name == "X-Empty") ours.push_back(name);
    EXPECT_NE(value, "dropped");
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"Content-Type", "Accept", "X-Empty"}));
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].header("User-Agent"), "zelvo_update/1.0");
  EXPECT_EQ(reqs[2].method, "HEAD");
}

TEST_F(HttpClientTest, BodyCapAndBrokenBodies) {
  struct Case {
    const char* name;
    test::ServedReply reply;
    std::uint64_t cap;
    bool too_large;
    std::size_t bytes;
    const char* error;
  };
  test::ServedReply ten;
  ten.body = "0123456789";
  test::ServedReply eleven;
  eleven.body = "0123456789A";
  test::ServedReply short_body = ten;
  short_body.content_length = 20;
  test::ServedReply headers_only = ten;
  headers_only.close_after_headers = true;
  const auto streamed = [] {
    test::ServedReply s;
    // Copies of a reply share this counter through the pointer. Each streamed() call makes a new
    // one; a reply reused for a second case would start at 64 and send no body.
    auto sent = std::make_shared<int>(0);
    s.stream = [sent](std::string& chunk) {
      if (*sent == 64) return false;
      ++*sent;
      chunk.assign(16384, 'z');
      return true;
    };
    return s;
  };
  // A cap of 0 means no limit. The streamed body is 64 * 16384 = 1,048,576 bytes, and the cap of
  // 100000 is passed by the seventh chunk, at 114,688. The byte count is not compared in the rows
  // that go over the cap.
  const Case cases[] = {
      {"exactly the cap", ten, 10, false, 10, ""},
      {"one byte over", eleven, 10, true, 0, ""},
      {"no cap", eleven, 0, false, 11, ""},
      {"streamed whole", streamed(), 0, false, 64 * 16384, ""},
      {"streamed over the cap", streamed(), 100000, true, 0, ""},
      {"shorter than announced", short_body, 0, false, 10, "HTTP read data failed"},
      {"closed after headers", headers_only, 0, false, 0, "HTTP read data failed"},
  };
  for (const Case& c : cases) {
    test::LoopbackHttpsServer server(pki().server, [&c](const test::ServedRequest&) { return c.reply; });
    HttpRequest r = get(server.origin() + "/");
    r.max_response_bytes = c.cap;
    const HttpResponse resp = send(r);
    EXPECT_EQ(resp.status_code, 200) << c.name;
    EXPECT_EQ(resp.too_large, c.too_large) << c.name;
    EXPECT_EQ(resp.error, c.error) << c.name;
    // Passing the cap is reported by the flag alone, with no error text and no transport code. A
    // body cut short by the server keeps what arrived, 10 of the announced 20 bytes, and sets
    // both.
    if (c.too_large) {
      EXPECT_LE(resp.body.size(), c.cap) << c.name;
      EXPECT_EQ(resp.transport_error_code, 0u) << c.name;
    } else {
      EXPECT_EQ(resp.body.size(), c.bytes) << c.name;
      EXPECT_EQ(resp.transport_error_code != 0, *c.error != '\0') << c.name;
    }
  }
}

TEST_F(HttpClientTest, RedirectsStayOnHttps) {
  test::LoopbackHttpsServer target(pki().server, [](const test::ServedRequest&) {
    test::ServedReply r;
    r.body = "moved here";
    return r;
  });
  std::string location = target.origin() + "/there";
  // The handler reads location by reference, so assigning it between requests changes where the
  // next redirect points.
  test::LoopbackHttpsServer server(pki().server, [&location](const test::ServedRequest&) {
    return test::ServedReply::redirect(302, location);
  });
  HttpRequest r = get(server.origin() + "/here");
  HttpResponse resp = send(r);
  EXPECT_EQ(resp.status_code, 302);
  EXPECT_EQ(resp.error, "");
  EXPECT_EQ(target.connections(), 0u);

  r.follow_redirects = true;
  resp = send(r);
  EXPECT_EQ(resp.status_code, 200);
  EXPECT_EQ(resp.body, "moved here");
  EXPECT_EQ(resp.effective_url, target.origin() + "/there");

  // Never leaves HTTPS, even when redirects are followed.
  location = "http://127.0.0.1:" + std::to_string(target.port()) + "/plain";
  resp = send(r);
  EXPECT_EQ(resp.error, "HTTP send/receive failed");
  EXPECT_NE(resp.transport_error_code, 0u);
  // This is still the one connection of the followed HTTPS redirect, so the plain HTTP target was
  // not even contacted.
  EXPECT_EQ(target.connections(), 1u);
}

TEST_F(HttpClientTest, TlsAndConnectFailures) {
  test::LoopbackHttpsServer foreign(pki().foreign_server, nullptr);
  test::LoopbackHttpsServer wrong_name(pki().other_host, nullptr);
  test::LoopbackHttpsServer good(pki().server, nullptr);
  test::RefusedPort refused;
  struct Case {
    const char* name;
    std::string url;
    bool system_store;
    bool tls;
  };
  // Each row breaks one thing. The foreign server has the right names but an unknown CA, the
  // wrong-name server has the right CA, and the third row clears the CA file so that the system
  // store is used. The refused port fails before TLS begins, so tls_failure stays false.
  const Case cases[] = {
      {"unrelated CA", foreign.origin() + "/", false, true},
      {"name not in the SAN", wrong_name.origin() + "/", false, true},
      {"test CA not in the system store", good.origin() + "/", true, true},
      {"refused port", "https://127.0.0.1:" + std::to_string(refused.port()) + "/", false, false},
  };
  for (const Case& c : cases) {
    UpdateTrust trust = trust_;
    if (c.system_store) trust.tls_ca_file.clear();
    const HttpResponse resp = send_http_request(get(c.url), trust);
    EXPECT_EQ(resp.error, "HTTP send/receive failed") << c.name;
    EXPECT_EQ(resp.status_code, 0) << c.name;
    EXPECT_NE(resp.transport_error_code, 0u) << c.name;
    EXPECT_EQ(resp.tls_failure, c.tls) << c.name;
    EXPECT_FALSE(resp.timed_out) << c.name;
  }
  // TLS runs over an open TCP connection, so requests are checked here and not connections: none
  // may be sent before the certificate is accepted.
  EXPECT_TRUE(good.requests().empty());
  EXPECT_TRUE(foreign.requests().empty());
}

TEST_F(HttpClientTest, SilentServerTimesOut) {
  test::ServedReply hang;
  hang.hang_before_headers = true;
  test::LoopbackHttpsServer server(pki().server, [&hang](const test::ServedRequest&) { return hang; });
  HttpRequest r = get(server.origin() + "/");
  r.receive_timeout_ms = 300;
  HttpResponse resp = send(r);
  EXPECT_TRUE(resp.timed_out);
  EXPECT_FALSE(resp.tls_failure);
  EXPECT_EQ(resp.status_code, 0);
  EXPECT_EQ(resp.error, "HTTP send/receive failed");
  EXPECT_NE(resp.transport_error_code, 0u);

  // The idle time-out is read on the injected clock: here every look at it
  // moves a minute on, so the default 15 s passes at the second look.
  std::atomic<std::int64_t> now{0};
  // The first two looks return 60000 and 120000, a gap four times the limit of 15000 ms, so the
  // test does not wait in real time.
  auto client = make_winhttp_client(trust_, [&now] { return now += 60000; });
  ASSERT_TRUE(client);
  resp = client->request(get(server.origin() + "/"));
  EXPECT_TRUE(resp.timed_out);
  EXPECT_EQ(resp.error, "HTTP send/receive failed");
}

}  // namespace
}  // namespace qor::net
