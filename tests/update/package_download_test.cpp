/*
 * Runs the package download against HTTPS servers on the loopback address, with trust narrowed to
 * that address and a test certificate authority. Most tests call one attempt through the fixture
 * and then compare four things: the attempt's result, the file on disk, what the server saw, and
 * the events in the trace log. The later ones go through the primary and fallback pair, where the
 * kind of failure decides whether the mirror is asked. The trace log is shared between tests, so
 * it is removed in SetUp and again wherever events are counted afresh.
 */
#include "update/package_download.h"

#include "support/hotfolder_fixtures.h"
#include "support/https_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/tls_fixtures.h"
#include "support/update_trace_lines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace qor::update {
namespace {

namespace fs = std::filesystem;

const test::LoopbackPki& keys() { return test::loopback_pki(); }

// The bytes vary (0, 16, 32, 49 for the first four), so a lost, repeated or shifted piece of the
// body shows in the comparison.
std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) >> 3);
  return bytes;
}

test::ServedReply body_reply(std::string body, int status = 200) {
  test::ServedReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

class PackageDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy set in the environment could otherwise take the requests meant for the loopback
    // server.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) env_.set(name, std::nullopt);
    // Events left by an earlier test would spoil the counts below.
    fs::remove(update_trace_log_path());
    trust_ = net::builtin_update_trust();
    // The port is not part of the entry, which matters because each server picks its own.
    trust_.allowed_download_hosts = {"127.0.0.1"};
    trust_.tls_ca_file = keys().ca_file;
  }
  // A server answering every request with `reply`.
  static std::unique_ptr<test::LoopbackHttpsServer> serve(test::ServedReply reply) {
    // The reply is captured by copy, since the handler runs long after this function's argument is
    // gone.
    return std::make_unique<test::LoopbackHttpsServer>(keys().server,
                                                       [reply](const test::ServedRequest&) { return reply; });
  }
  bool download(const std::string& url, DownloadAttemptResult& attempt, std::string* error_out = nullptr,
                const DownloadCancelCallback& cancel = {}, const DownloadProgressCallback& progress = {},
                UpdaterProgressWindow* window = nullptr) {
    // The window, progress and cancel arguments are in another order here than in the helper's own
    // list.
    return download_update_file(url, output_.string(), "primary", attempt, error_out, window, progress, cancel,
                                trust_);
  }
  FallbackDownloadResult with_fallback(const std::string& primary, const std::string& fallback,
                                       const DownloadCancelCallback& cancel = {}) {
    FallbackDownloadRequest request;
    request.primary_url = primary;
    request.fallback_url = fallback;
    request.output_path = output_.string();
    request.is_cancelled = cancel;
    // The request holds only a pointer, so trust_ has to outlive the call.
    request.trust = &trust_;
    return download_with_fallback(request);
  }
  static std::vector<nlohmann::json> events(const char* stage) { return test::update_trace_events(stage); }

  // The folder "sub" does not exist yet; a successful download has to create it.
  fs::path output_ = test::make_temp_dir("download") / "sub" / "package.zip";
  net::UpdateTrust trust_;
  test::ScopedEnv env_;
};

TEST_F(PackageDownload, StreamsTheBodyWithProgressMarksEveryMebibyte) {
  // The size passes 1 MiB and 2 MiB but not 3 MiB, which is why exactly two progress marks are
  // expected below.
  const std::string body = pattern_bytes(2621440);  // 2.5 MiB
  const auto server = serve(body_reply(body));
  std::vector<std::uint64_t> reported;
  std::uint64_t last_total = 0;
  UpdaterProgressWindow window;
  DownloadAttemptResult attempt;
  // The query stands for a secret that the server needs but results and trace must not show. The
  // fragment must not leave the client at all.
  const std::string url = server->origin() + "/pkg/zelvo.zip?token=secret#frag";
  ASSERT_TRUE(download(url, attempt, nullptr, {}, [&](const std::string& role, std::uint64_t got, std::uint64_t total,
                                                       std::uint64_t) {
    EXPECT_EQ(role, "primary");
    reported.push_back(got);
    last_total = total;
  }, &window)) << attempt.error;

  EXPECT_EQ(test::read_whole_file(output_.string()), body);
  struct stat st{};
  ASSERT_EQ(::stat(output_.c_str(), &st), 0);
  // Only the owner may read or write the package.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(attempt.failure_kind, 0);
  EXPECT_EQ(attempt.http_status, 200);
  EXPECT_EQ(attempt.bytes_downloaded, body.size());
  EXPECT_EQ(attempt.declared_size, body.size());
  EXPECT_EQ(attempt.requested_url, server->origin() + "/pkg/zelvo.zip");
  EXPECT_EQ(attempt.effective_url, server->origin() + "/pkg/zelvo.zip");
  EXPECT_TRUE(attempt.error.empty());
  ASSERT_EQ(server->requests().size(), 1u);
  // The request keeps the query, while the URLs in the attempt above have lost it.
  EXPECT_EQ(server->requests()[0].target, "/pkg/zelvo.zip?token=secret");
  EXPECT_EQ(server->requests()[0].header("User-Agent"), "qor_updater/1.0");

  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), body.size()) << "the completion is reported too";
  EXPECT_EQ(last_total, body.size());
  EXPECT_EQ(window.percent, 100);
  EXPECT_EQ(window.headline, u"Downloading update...");

  const auto marks = events("download_progress");
  // A mark is written by the first piece of data that reaches the next MiB, so its count is tested
  // as a range, not an exact number. The trace stores numbers as text, hence the conversion.
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_GE(std::stoull(marks[0]["bytes_downloaded"].get<std::string>()), 1048576u);
  EXPECT_LT(std::stoull(marks[0]["bytes_downloaded"].get<std::string>()), 2097152u);
  EXPECT_GE(std::stoull(marks[1]["bytes_downloaded"].get<std::string>()), 2097152u);
  const auto start = events("download_start");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0]["url"], attempt.requested_url) << "no query in the trace";
  ASSERT_EQ(events("download_redirect_resolution").size(), 1u);
  const auto complete = events("download_complete");
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0]["bytes_downloaded"], std::to_string(body.size()));
  EXPECT_EQ(complete[0]["effective_url"], attempt.effective_url);
}

TEST_F(PackageDownload, RefusalsBeforeAnyByteIsWritten) {
  struct Row {
    const char* name;
    std::string url_path;
    test::ServedReply reply;
    DownloadFailureKind kind;
    std::string error;
    std::string reason;
  };
  // The body is five bytes, but the header declares one byte more than 1 GiB. The declared length
  // alone is enough for the refusal.
  test::ServedReply too_big = body_reply("short");
  too_big.content_length = 1073741825;
  std::vector<Row> rows;
  rows.push_back({"404", "/p", body_reply("missing", 404), 4, "Update download HTTP status 404", "http_status"});
  rows.push_back({"cap", "/p", too_big, 4, "Update package exceeds maximum allowed size", "content_length_cap"});
  // The redirect target is a loopback address too, but not the one in the allowed list, so the
  // list is compared by exact host.
  rows.push_back({"other host", "/p", test::ServedReply::redirect(302, "https://127.0.0.2:1/elsewhere"), 1,
                  "Update download host is not allowed: 127.0.0.2", "effective_url_host_allowlist"});
  rows.push_back({"to http", "/p", test::ServedReply::redirect(302, "http://127.0.0.1/plain"), 1,
                  "Update URL must use HTTPS", "effective_url_validation"});
  // Each row runs in a lambda called at once. A failed ASSERT returns from that lambda only, and
  // the remaining rows still run.
  for (const Row& row : rows) [&] {
    // Removing the whole folder makes the later check for the output file belong to this row
    // alone.
    fs::remove_all(output_.parent_path());
    fs::remove(update_trace_log_path());
    const auto server = serve(row.reply);
    DownloadAttemptResult attempt;
    std::string error_out;
    EXPECT_FALSE(download(server->origin() + row.url_path, attempt, &error_out)) << row.name;
    EXPECT_EQ(attempt.failure_kind, row.kind) << row.name;
    EXPECT_EQ(attempt.error, row.error) << row.name;
    EXPECT_EQ(error_out, row.error) << row.name;
    EXPECT_FALSE(fs::exists(output_)) << row.name;
    EXPECT_EQ(server->connections(), 1u) << row.name << ": a refused redirect is never followed";
    const auto fail = events("download_fail");
    ASSERT_EQ(fail.size(), 1u) << row.name;
    EXPECT_EQ(fail[0]["reason"], row.reason) << row.name;
    EXPECT_EQ(fail[0]["failure_kind"], download_failure_kind_name(row.kind));
    EXPECT_EQ(fail[0]["origin_role"], "primary");
  }();
}

// The destination is opened only once the reply has been accepted, so a 404 cannot cost the user
// the earlier package.
TEST_F(PackageDownload, ExistingFileSurvivesARefusalAndLinksAreNotFollowed) {
  fs::create_directories(output_.parent_path());
  std::ofstream(output_) << "previous package";
  {
    const auto server = serve(body_reply("gone", 404));
    DownloadAttemptResult attempt;
    EXPECT_FALSE(download(server->origin() + "/p", attempt));
  }
  EXPECT_EQ(test::read_whole_file(output_.string()), "previous package");

  const fs::path elsewhere = output_.parent_path() / "elsewhere";
  std::ofstream(elsewhere) << "keep";
  fs::remove(output_);
  // The output name is now a link to another file. Following it would overwrite that file with the
  // download.
  fs::create_symlink(elsewhere, output_);
  const auto server = serve(body_reply("new"));
  DownloadAttemptResult attempt;
  EXPECT_FALSE(download(server->origin() + "/p", attempt));
  // The server's answer was fine this time; the failure is of the file kind, not of the transport.
  EXPECT_EQ(attempt.failure_kind, 5);
  EXPECT_EQ(attempt.error, "Cannot open update package destination file");
  EXPECT_EQ(test::read_whole_file(elsewhere.string()), "keep");
}

TEST_F(PackageDownload, RedirectOnTheAllowedHostsIsFollowed) {
  test::LoopbackHttpsServer server(keys().server, [](const test::ServedRequest& req) {
    // The Location has no host, so it is resolved against the server's own origin.
    if (req.target == "/start") return test::ServedReply::redirect(302, "/final/pkg.zip?sig=1");
    return body_reply("payload");
  });
  DownloadAttemptResult attempt;
  ASSERT_TRUE(download(server.origin() + "/start", attempt)) << attempt.error;
  // The final URL is reported without its query, just like the requested one.
  EXPECT_EQ(attempt.effective_url, server.origin() + "/final/pkg.zip");
  EXPECT_EQ(test::read_whole_file(output_.string()), "payload") << "the redirect's own body is not kept";
  const auto resolved = events("download_redirect_resolution");
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0]["requested_url"], server.origin() + "/start");
  EXPECT_EQ(resolved[0]["effective_url"], server.origin() + "/final/pkg.zip");
}

TEST_F(PackageDownload, TransportFailuresAndShortBodies) {
  // http: refused before any network activity.
  {
    const auto server = serve(body_reply("x"));
    DownloadAttemptResult attempt;
    // The port belongs to a running server, so the zero connections below prove that the scheme
    // alone stopped the attempt.
    EXPECT_FALSE(download("http://127.0.0.1:" + std::to_string(server->port()) + "/p", attempt));
    EXPECT_EQ(attempt.failure_kind, 1);
    EXPECT_EQ(attempt.error, "Update URL must use HTTPS");
    EXPECT_EQ(server->connections(), 0u);
    EXPECT_EQ(events("download_fail").at(0)["reason"], "url_parse");
  }
  // A refused connection is the send/receive step; error_out carries the code.
  {
    const test::RefusedPort refused;
    DownloadAttemptResult attempt;
    std::string error_out;
    EXPECT_FALSE(download("https://127.0.0.1:" + std::to_string(refused.port()) + "/p", attempt, &error_out));
    EXPECT_EQ(attempt.failure_kind, 1);
    EXPECT_EQ(attempt.error, "HTTP send/receive failed");
    EXPECT_EQ(error_out, "HTTP send/receive failed (code=7)");
    // The same code that error_out shows in brackets, kept as a number.
    EXPECT_EQ(attempt.winhttp_error_code, 7u);
  }
  // A declared length of exactly 1 GiB is accepted (the file is opened); the
  // body that then ends early is a failure, never a complete package.
  {
    test::ServedReply reply = body_reply("only a little");
    // The server sends 13 bytes of a declared 1 GiB and then the body ends.
    reply.content_length = 1073741824;
    const auto server = serve(reply);
    DownloadAttemptResult attempt;
    EXPECT_FALSE(download(server->origin() + "/p", attempt));
    EXPECT_EQ(attempt.declared_size, 1073741824u);
    EXPECT_EQ(attempt.failure_kind, 1);
    EXPECT_EQ(attempt.error, "HTTP read data failed");
    // The partial file stays on disk. Its presence says nothing about success; callers have to go
    // by the return value.
    EXPECT_TRUE(fs::exists(output_));
    // The log also holds the failures of the blocks above, so the last event is the one to look
    // at.
    EXPECT_EQ(events("download_fail").back()["reason"], "read_data");
  }
  // Headers and then nothing.
  {
    test::ServedReply reply = body_reply("never sent");
    // The status arrives but no body follows, which counts as a transport failure even though the
    // reply was a 200.
    reply.close_after_headers = true;
    const auto server = serve(reply);
    DownloadAttemptResult attempt;
    EXPECT_FALSE(download(server->origin() + "/p", attempt));
    EXPECT_EQ(attempt.failure_kind, 1);
  }
}

TEST_F(PackageDownload, CancellingStopsWithoutTheMirror) {
  // Lives through both parts, so its connection count at the end covers the whole test.
  const auto mirror = serve(body_reply("mirror"));
  {
    const auto primary = serve(body_reply("x"));
    DownloadAttemptResult attempt;
    // The callback says yes from the start, so the attempt ends before it connects.
    EXPECT_FALSE(download(primary->origin() + "/p", attempt, nullptr, [] { return true; }));
    EXPECT_EQ(attempt.failure_kind, 2);
    EXPECT_EQ(attempt.error, "Download cancelled.");
    EXPECT_EQ(primary->connections(), 0u);
    EXPECT_EQ(events("download_fail").at(0)["reason"], "cancelled_before_connect");
  }
  // A cancel during an endless body ends the attempt, and the mirror is not asked.
  test::ServedReply endless;
  // Returning true promises another chunk each time, so this body has no end and only the client
  // can stop it.
  endless.stream = [](std::string& chunk) {
    chunk.assign(65536, 'z');
    return true;
  };
  const auto primary = serve(endless);
  // Written by the progress callback and read by the cancel callback; atomic keeps that well
  // defined if they should run on different threads.
  std::atomic<bool> cancel{false};
  FallbackDownloadRequest request;
  request.primary_url = primary->origin() + "/p";
  request.fallback_url = mirror->origin() + "/p";
  request.output_path = output_.string();
  request.trust = &trust_;
  request.progress = [&](const std::string&, std::uint64_t got, std::uint64_t, std::uint64_t) {
    // The limit lies above four chunks of 65,536 bytes (262,144), so the cancel comes while data
    // is flowing, not at the start.
    if (got > 300000) cancel = true;
  };
  request.is_cancelled = [&] { return cancel.load(); };
  const FallbackDownloadResult result = download_with_fallback(request);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "Download cancelled.");
  // A cancel is the user's decision, not a fault of the primary, so it must not lead to a second
  // download.
  EXPECT_EQ(mirror->connections(), 0u);
  const auto fail = events("download_fail");
  EXPECT_EQ(fail.back()["reason"], "cancelled_during_download");
  EXPECT_TRUE(fail.back().contains("bytes_downloaded"));
}

// A 503 or a refused connection sends the download to the mirror, while a 404 is final.
TEST_F(PackageDownload, FallbackRule) {
  const auto mirror = serve(body_reply("from the mirror"));
  const std::string mirror_url = mirror->origin() + "/m.zip";

  // 404: no fallback.
  {
    const auto primary = serve(body_reply("no", 404));
    const FallbackDownloadResult r = with_fallback(primary->origin() + "/p", mirror_url);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Update download HTTP status 404");
    EXPECT_EQ(mirror->requests().size(), 0u);
  }
  // 503: the mirror, with its role in the trace.
  {
    const auto primary = serve(body_reply("busy", 503));
    // Drops the events of the 404 block, so that the two starts counted below are both from this
    // download.
    fs::remove(update_trace_log_path());
    const FallbackDownloadResult r = with_fallback(primary->origin() + "/p", mirror_url);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.used_fallback);
    EXPECT_EQ(r.selected_url, mirror_url);
    // The 15 bytes are the mirror's text; nothing of the primary's "busy" body is counted.
    EXPECT_EQ(r.bytes_downloaded, 15u);
    EXPECT_EQ(test::read_whole_file(output_.string()), "from the mirror");
    const auto starts = events("download_start");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0]["origin_role"], "primary");
    EXPECT_EQ(starts[1]["origin_role"], "rf_fallback");
    EXPECT_EQ(mirror->requests().size(), 1u);
  }
  // A refused primary whose fallback is the same URL: one attempt only.
  {
    const test::RefusedPort refused;
    const std::string url = "https://127.0.0.1:" + std::to_string(refused.port()) + "/p";
    fs::remove(update_trace_log_path());
    // A refused connection would normally lead to the fallback. Asking the same address twice
    // would gain nothing, so the first error stands, with its code.
    const FallbackDownloadResult r = with_fallback(url, url);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "HTTP send/receive failed (code=7)");
    EXPECT_EQ(events("download_start").size(), 1u);
  }
  // Both failing: the second attempt's text.
  {
    const test::RefusedPort refused;
    const auto failing_mirror = serve(body_reply("x", 500));
    // The primary's connection error is dropped in favour of the mirror's status, so the text
    // describes the last thing tried.
    const FallbackDownloadResult r =
        with_fallback("https://127.0.0.1:" + std::to_string(refused.port()) + "/p", failing_mirror->origin() + "/m");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Update download HTTP status 500");
  }
  // A usable fallback does not make up for an empty primary; the request is refused as it stands.
  EXPECT_EQ(with_fallback("", mirror_url).error, "Download primary URL is empty.");
  FallbackDownloadRequest no_output;
  no_output.primary_url = mirror_url;
  EXPECT_EQ(download_with_fallback(no_output).error, "Download output path is empty.");
}

TEST(DownloadFailureKind, Names) {
  // Numbers outside the known kinds, negative ones included, give "unknown", so the name can go
  // into the trace without a check first.
  const std::pair<int, const char*> rows[] = {{0, "none"},        {1, "transport"}, {2, "timeout"}, {3, "stall"},
                                              {4, "http_status"}, {5, "file_io"},   {6, "unknown"}, {-1, "unknown"}};
  for (const auto& [kind, name] : rows) EXPECT_STREQ(download_failure_kind_name(kind), name);
  // An empty callback reads as not cancelled, which lets callers leave it out.
  EXPECT_FALSE(download_cancel_requested({}));
  EXPECT_TRUE(download_cancel_requested([] { return true; }));
}

}  // namespace
}  // namespace qor::update
