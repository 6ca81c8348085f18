/*
 * Runs the diagnostics uploader against two loopback HTTPS servers and checks what is posted, what
 * stays on disk and what is logged. A test sets the servers' answers, writes pending reports with
 * the real report writer, then uploads one file or starts a whole run. An accepted report's file
 * is deleted, while a refused one is rewritten with a record of its attempts, which the tests read
 * back as JSON. The origins reach the uploader through a scoped seam pointing at trust_, so
 * use_origins() has to come before the upload.
 */
#include "diagnostics/diagnostics_upload.h"

#include "diagnostics_fixture.h"
#include "platform/file_ops.h"

#include <cerrno>

namespace qor::test {
namespace {

using nlohmann::json;

ServedReply status_reply(int status, std::string body = "{}") {
  ServedReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

ServeHandler answer(int status) {
  // The status is captured by value because the handler outlives this call.
  return [status](const ServedRequest&) { return status_reply(status); };
}

// Two loopback origins: the primary on 127.0.0.1, the mirror under the name
// "localhost", so the two role hosts differ.
class DiagnosticsUpload : public DiagnosticsTest {
 protected:
  void SetUp() override {
    DiagnosticsTest::SetUp();
    start();
    primary_ = std::make_unique<LoopbackHttpsServer>(loopback_pki().server, answer(200));
    mirror_ = std::make_unique<LoopbackHttpsServer>(loopback_pki().server, answer(200));
    // The origins carry the servers' ports, so both servers have to exist by now.
    use_origins({primary_->origin(), mirror_->origin("localhost")});
  }
  void use_origins(std::vector<std::string> origins) {
    // The old seam points at trust_, so it goes before trust_ changes. Plain assignment would also
    // construct the new seam before destroying the old one.
    seam_.reset();
    trust_ = trust_for(std::move(origins));
    seam_ = std::make_unique<ScopedDiagnosticsUploadSeam>(DiagnosticsUploadSeam{&trust_, {}});
  }
  fs::path make_pending(const std::string& kind = "hang") {
    DiagnosticsReportRequest r;
    r.kind = kind;
    r.reason = "incident";
    r.details = {{"stalled_ms", "46000"}};
    fs::path written;
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a path cannot do.
    EXPECT_TRUE(write_diagnostics_report_file(build_diagnostics_report(r), written));
    return written;
  }
  std::size_t posts() const { return primary_->requests().size() + mirror_->requests().size(); }

  std::unique_ptr<LoopbackHttpsServer> primary_;
  std::unique_ptr<LoopbackHttpsServer> mirror_;
  net::UpdateTrust trust_;
  // Declared after trust_, so it is destroyed first and does not outlive what it points at.
  std::unique_ptr<ScopedDiagnosticsUploadSeam> seam_;
};

TEST_F(DiagnosticsUpload, PrimaryRejectsMirrorAcceptsAndTheFileGoes) {
  primary_->set_handler(answer(503));
  const fs::path file = make_pending();
  LogCapture log;

  upload_pending_diagnostics_reports();

  EXPECT_FALSE(fs::exists(file));
  ASSERT_EQ(primary_->requests().size(), 1u);
  ASSERT_EQ(mirror_->requests().size(), 1u);
  // The mirror's body already holds the primary's failure, because the attempt is added to the
  // report before the next origin is tried.
  const ServedRequest sent = mirror_->requests()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v1/diagnostics/report");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.header("User-Agent"), "ZELVO Diagnostics/1.0");

  const json body = json::parse(sent.body);
  EXPECT_EQ(body.dump(), sent.body);  // compact form
  ASSERT_EQ(body["upload_attempts"].size(), 1u);
  const json& attempt = body["upload_attempts"][0];
  EXPECT_EQ(attempt["ok"], false);
  EXPECT_EQ(attempt["http_status"], 503);
  // A 503 is a complete HTTP exchange, so the attempt fails without a transport error.
  EXPECT_EQ(attempt["transport_error"], 0);
  EXPECT_EQ(attempt["chain_event"], "failure");
  EXPECT_EQ(attempt["result"], "failed");
  EXPECT_EQ(attempt["origin_role"], "primary");
  EXPECT_EQ(attempt["user_error_id"], "ZELVO-DIAGNOSTICS-UPLOAD-FAILED");
  EXPECT_EQ(attempt["payload_size_bytes"], primary_->requests()[0].body.size());
  EXPECT_EQ(body["last_upload_status"], "failed");
  EXPECT_EQ(body["last_upload_origin_role"], "primary");
  EXPECT_EQ(body["last_upload_http_status"], 503);
  EXPECT_EQ(body["upload_contract"]["result"], "attempting");
  // The size counts the body that contains it, its own digits included. With 998 other bytes,
  // three digits would make 1001, which needs four digits, so the value that fits is 1002.
  EXPECT_EQ(body["upload_contract"]["payload_size_bytes"], sent.body.size());
  // One correlation id covers the whole upload, tying the failed attempt to the body sent next.
  EXPECT_EQ(body["upload_contract"]["correlation_id"], attempt["correlation_id"]);
  EXPECT_TRUE(has_message(log, "Diagnostics uploader: pending reports=1"));
  EXPECT_TRUE(has_message(log, "Diagnostics upload succeeded: " + file.string() + " -> " + mirror_->origin("localhost")));
}

TEST_F(DiagnosticsUpload, RejectedEverywhereKeepsTheEvidenceAcrossRuns) {
  primary_->set_handler(answer(500));
  mirror_->set_handler(answer(503));
  const fs::path file = make_pending();

  upload_pending_diagnostics_reports();
  json kept = read_json(file);
  ASSERT_EQ(kept["upload_attempts"].size(), 2u);
  EXPECT_EQ(kept["upload_attempts"][1]["origin_role"], "rf");
  // The last_ fields describe the final origin tried, here the mirror, while the array keeps both
  // attempts.
  EXPECT_EQ(kept["last_upload_status"], "failed");
  EXPECT_EQ(kept["last_upload_origin_role"], "rf");
  EXPECT_EQ(kept["last_upload_error_id"], "ZELVO-DIAGNOSTICS-UPLOAD-FAILED");
  EXPECT_EQ(kept["upload_contract"]["result"], "failed");
  EXPECT_TRUE(kept.contains("upload_attempted_at_local"));
  EXPECT_EQ(read_whole_file(file.string()).back(), '}');

  upload_pending_diagnostics_reports();
  // The second run appends to the stored evidence: 2 + 2 = 4 attempts.
  EXPECT_EQ(read_json(file)["upload_attempts"].size(), 4u);
  EXPECT_EQ(posts(), 4u);
}

TEST_F(DiagnosticsUpload, AcceptanceFollowsTheStatusAndTheAnswerSize) {
  // With a single origin, one answer decides the outcome and no second server can accept the
  // report.
  use_origins({primary_->origin()});
  // The 302 counts as a refusal and is recorded as such, not followed. The last row has a good
  // status but an answer of 70000 bytes, so the size alone turns it down, and the evidence still
  // says 200.
  const struct {
    int status;
    std::size_t body_bytes;
    bool accepted;
  } cases[] = {
      {200, 2, true}, {204, 0, true}, {302, 0, false}, {404, 2, false}, {200, 70000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " / " + std::to_string(c.body_bytes));
    primary_->set_handler([&c](const ServedRequest&) {
      return c.status == 302 ? ServedReply::redirect(302, "https://127.0.0.1:1/elsewhere")
                             : status_reply(c.status, std::string(c.body_bytes, ' '));
    });
    const fs::path file = make_pending();
    EXPECT_EQ(upload_diagnostics_report(file, {}, nullptr), c.accepted);
    EXPECT_EQ(fs::exists(file), !c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(read_json(file)["upload_attempts"][0]["http_status"], c.status);
    }
    // Clears a refused report before the next row; for an accepted one the file is already gone
    // and remove() just returns false.
    fs::remove(file);
  }
}

TEST_F(DiagnosticsUpload, OriginTextsFormTheUrlAndPlainHttpIsNeverPosted) {
  primary_->set_handler(answer(500));
  // Using the mirror's real port means that a post let through by mistake would reach a listener
  // and be noticed.
  const std::string http_origin = "http://127.0.0.1:" + std::to_string(mirror_->port());
  use_origins({primary_->origin() + "//", http_origin});
  const fs::path file = make_pending();

  EXPECT_FALSE(upload_diagnostics_report(file, {}, nullptr));

  ASSERT_EQ(primary_->requests().size(), 1u);
  EXPECT_EQ(primary_->requests()[0].target, "/v1/diagnostics/report");
  // Connections are checked rather than requests, since plain HTTP sent to a TLS server would fail
  // before it became a request.
  EXPECT_EQ(mirror_->connections(), 0u);
  const json kept = read_json(file);
  EXPECT_EQ(kept["upload_attempts"][0]["url"], primary_->origin() + "/v1/diagnostics/report");
  // The skipped origin is still recorded as an attempt, with both codes at zero.
  EXPECT_EQ(kept["upload_attempts"][1]["http_status"], 0);
  EXPECT_EQ(kept["upload_attempts"][1]["transport_error"], 0);

  // Starting from 7 shows that the call itself sets both outputs to zero.
  std::uint32_t status = 7;
  std::uint32_t transport = 7;
  EXPECT_FALSE(post_diagnostics_report("", "{}", status, transport));
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(transport, 0u);
}

TEST_F(DiagnosticsUpload, ARunTakesTheFirst25InPathOrder) {
  std::vector<std::string> names;
  for (int i = 0; i < 30; ++i) names.push_back(make_pending(i % 2 ? "hang" : "crash").filename().string());
  std::sort(names.begin(), names.end());
  LogCapture log;

  upload_pending_diagnostics_reports();

  EXPECT_TRUE(has_message(log, "Diagnostics uploader: pending reports=25"));
  // Indexes 0 to 24 of the sorted names are sent, which leaves 25 to 29, five files.
  EXPECT_EQ(folder_names(pending_dir()), std::vector<std::string>(names.begin() + 25, names.end()));
  EXPECT_EQ(posts(), 25u);
}

TEST_F(DiagnosticsUpload, OnlyRegularJsonFilesOfAPlainFolderAreTaken) {
  const fs::path good = make_pending();
  // The copies hold a valid report, so the extension's case and the link are what rule them out,
  // not the content.
  write_text_file((pending_dir() / "SHOUT.JSON").string(), read_whole_file(good.string()));
  write_text_file((root_ / "elsewhere.json").string(), read_whole_file(good.string()));
  fs::create_symlink(root_ / "elsewhere.json", pending_dir() / "link.json");
  fs::create_directories(pending_dir() / "sub.json");

  upload_pending_diagnostics_reports();
  EXPECT_EQ(posts(), 1u);
  EXPECT_EQ(folder_names(pending_dir()), (std::vector<std::string>{"SHOUT.JSON", "link.json", "sub.json"}));

  // A pending folder that is a link to a real folder is not uploaded from.
  const fs::path real = root_ / "real_pending";
  fs::rename(pending_dir(), real);
  // A valid name and report in the real folder would raise the post count if the linked folder
  // were followed.
  write_text_file((real / "zelvo_hang_1.json").string(), read_whole_file((real / "SHOUT.JSON").string()));
  fs::create_directory_symlink(real, pending_dir());
  LogCapture log;
  upload_pending_diagnostics_reports();
  EXPECT_EQ(posts(), 1u);
  EXPECT_TRUE(log.messages().empty());
}

// One bad file among the first 25 used to end every run before the files
// behind it, so those were never sent.
TEST_F(DiagnosticsUpload, ABadFileNoLongerStopsTheRun) {
  json bad = read_json(make_pending());
  fs::remove_all(pending_dir());
  fs::create_directories(pending_dir());
  // Still valid JSON, but with text where a number belongs, so it fails at a later step than
  // broken syntax would.
  bad["upload_contract"]["payload_size_bytes"] = "not a number";
  write_text_file((pending_dir() / "zelvo_aaa_bad.json").string(), bad.dump(2));
  // 2 << 20 is 2,097,152 letters; the 8 characters around them make a file of 2,097,160 bytes.
  write_text_file((pending_dir() / "zelvo_aab_big.json").string(), "{\"x\":\"" + std::string(2 << 20, 'a') + "\"}");
  write_text_file((pending_dir() / "zelvo_aac_empty.json").string(), "");
  // 3 + 22 = 25 files fit one run's limit, and the "zelvo_aa" names sort ahead of these reports,
  // so the bad ones are met first.
  for (int i = 0; i < 22; ++i) make_pending();
  LogCapture log;

  upload_pending_diagnostics_reports();

  EXPECT_EQ(posts(), 22u);
  EXPECT_EQ(folder_names(pending_dir()),
            (std::vector<std::string>{"zelvo_aaa_bad.json", "zelvo_aab_big.json", "zelvo_aac_empty.json"}));
  int parse_failures = 0;
  for (const auto& m : log.messages()) parse_failures += m.find("Diagnostics upload manifest parse failed: ") != std::string::npos;
  EXPECT_EQ(parse_failures, 2);  // the empty file is skipped silently
}

TEST_F(DiagnosticsUpload, CancellationStopsBeforeTheNextOriginAndTheNextFile) {
  const fs::path file = make_pending();
  // Already set before the call, so the upload stops ahead of the first origin, yet the report is
  // still rewritten as cancelled.
  const std::atomic<bool> cancel{true};
  LogCapture log;
  EXPECT_FALSE(upload_diagnostics_report(file, {}, &cancel));
  const json kept = read_json(file);
  EXPECT_EQ(kept["last_upload_status"], "cancelled");
  EXPECT_EQ(kept["last_upload_error_id"], "ZELVO-DIAGNOSTICS-UPLOAD-CANCELLED");
  EXPECT_EQ(kept["upload_contract"]["result"], "cancelled");
  EXPECT_TRUE(has_message(log, "Diagnostics upload cancelled before next origin: " + file.string()));

  diagnostics_uploader_state().cancel_requested = true;
  upload_pending_diagnostics_reports();
  // The uploader state is shared across tests; a flag left set would cancel later runs.
  diagnostics_uploader_state().cancel_requested = false;
  EXPECT_TRUE(has_message(log, "Diagnostics uploader cancelled before next queued report."));
  EXPECT_EQ(posts(), 0u);
  EXPECT_TRUE(fs::exists(file));
}

// The evidence rewrite replaces the file atomically: a failed write keeps the
// report as it was instead of leaving it truncated.
TEST_F(DiagnosticsUpload, FailedEvidenceRewriteKeepsThePreviousReport) {
  const fs::path file = make_pending();
  const std::string before = read_whole_file(file.string());
  json changed = json::parse(before);
  changed["last_upload_status"] = "failed";
  LogCapture log;
  {
    // Makes the write report a full disk until the block ends, so the same rewrite can succeed
    // further down.
    ScopedFileOpsSeam fail({[](const std::string&, const std::string&) { return ENOSPC; }, {}});
    EXPECT_FALSE(rewrite_report_with_upload_evidence(file, changed));
  }
  EXPECT_EQ(read_whole_file(file.string()), before);
  // A single name means the failed write left no temporary file behind.
  EXPECT_EQ(folder_names(pending_dir()).size(), 1u);
  EXPECT_TRUE(has_message(log, "Diagnostics upload evidence rewrite write failed: stream write failed"));
  EXPECT_TRUE(rewrite_report_with_upload_evidence(file, changed));
  EXPECT_EQ(read_json(file)["last_upload_status"], "failed");
}

TEST_F(DiagnosticsUpload, OriginRolesAndCorrelationIds) {
  use_origins({"https://update.zelvo.example", "https://mirror.zelvo.example"});
  // Roles follow the position in the origin list and compare the host, so the mirror on port 8443
  // is still "rf". The two worker hosts are recognised without being listed.
  const struct {
    std::string origin, role;
  } cases[] = {
      {"https://update.zelvo.example", "primary"},
      {"https://mirror.zelvo.example:8443", "rf"},
      {"https://legacy-worker.zelvo.invalid", "legacy_worker"},
      {"https://rf-worker.zelvo.invalid", "rf_worker"},
      {"https://elsewhere.example", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(diagnostics_origin_role(c.origin), c.role) << c.origin;
  use_origins({});
  EXPECT_EQ(diagnostics_origin_role("https://anything.example"), "unknown");

  const std::string a = make_diagnostics_correlation_id();
  const std::string b = make_diagnostics_correlation_id();
  EXPECT_EQ(a.rfind("diagnostics-upload-", 0), 0u);
  EXPECT_NE(a, b);
  // Takes the number after the last hyphen: an id ending in "-7" gives 7, and the next id must
  // give 8.
  const auto counter = [](const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1)); };
  EXPECT_EQ(counter(b), counter(a) + 1);
}

}  // namespace
}  // namespace qor::test
