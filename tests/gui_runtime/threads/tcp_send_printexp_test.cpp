/*
 * Tests how a TCP send reacts to the PrintExp capture check: a mismatch fails the send, a match
 * marks the row, and an empty capture folder leaves the check out. Each test goes through
 * send_checked, which installs the delivery operations, builds a service, sends one 3000-byte file
 * and drives it to idle before returning. FakeCaptureCheck plays the check and records its calls,
 * while the expectations read the row, the messages, the notice and the queued reports. The fake
 * must outlive the service, so tests declare it first.
 */
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "tcp_send_fixture.h"

#include <gtest/gtest.h>

namespace qor::test {
namespace {

using namespace std::chrono_literals;
using gui::runtime::PrintExpCaptureEntry;
using gui::runtime::PrintExpCaptureOptions;
using gui::runtime::PrintExpCaptureSnapshot;
using gui::runtime::PrintExpCaptureVerification;

// The capture check at the seam: snapshots that gain one session after the
// first, and a verification chosen by the test; every call recorded.
struct FakeCaptureCheck {
  // Both callbacks lock this; the tests read the fields without it, which relies on the send being
  // idle by then.
  std::mutex mutex;
  int snapshots = 0;
  std::vector<PrintExpCaptureOptions> verified_with;
  PrintExpCaptureVerification answer;

  // The callbacks hold a pointer to this fake, so it must neither move nor be destroyed while a
  // send can still call them.
  void bind(gui::runtime::TcpDeliveryOperations& ops) {
    ops.snapshot_capture = [this](const PrintExpCaptureOptions& options) {
      const std::lock_guard lock(mutex);
      PrintExpCaptureSnapshot snapshot;
      snapshot.enabled = options.enabled;
      snapshot.ok = true;
      snapshot.entries.push_back(PrintExpCaptureEntry{"session_1", 100, 7, 1, "folder", ""});
      // The post-increment makes the first call see 0 and return session_1 alone; the second sees
      // 1 and adds session_2, the one root that differs between the two.
      if (snapshots++ > 0) snapshot.entries.push_back(PrintExpCaptureEntry{"session_2", 5, 9, 1, "folder", ""});
      return snapshot;
    };
    ops.verify_capture = [this](const std::string&, const PrintExpCaptureOptions& options) {
      const std::lock_guard lock(mutex);
      // Keeps a copy, so the options can still be examined after the send has ended.
      verified_with.push_back(options);
      return answer;
    };
  }
};

// A failed verification whose candidate stops 10 bytes short of the 3000-byte source, so the
// mismatch offset equals the candidate's size, 2990. The match flags keep their defaults, which
// the report is expected to show as false.
PrintExpCaptureVerification mismatch(std::string result) {
  PrintExpCaptureVerification v;
  v.enabled = true;
  v.result = std::move(result);
  v.source_name = "T.prt";
  v.candidate_name = "capture_0001.prn";
  v.candidate_kind = "file";
  v.session_name = "S1";
  v.source_size = 3000;
  v.candidate_size = 2990;
  v.mismatch_offset = 2990;
  v.section_count = 2;
  v.found_candidate = true;
  return v;
}

class TcpSendPrintExpTest : public TcpSendTest {
 protected:
  // One output "T" with "T.prt" sent to a controller that closes, with the
  // check on and `check` at the seam (none: the program's own).
  std::unique_ptr<RuntimeUnderTest> send_checked(FakeCaptureCheck* check,
                                                                      const std::string& folder = "/captures") {
    gui::runtime::TcpDeliveryOperations ops;
    ops.send_file = quick_sender(std::chrono::seconds(20));
    if (check != nullptr) check->bind(ops);
    install_delivery(std::move(ops));
    auto service = make_service(controller_.port());
    // Set before the output is queued, so the send runs with the check on; an empty folder is
    // passed through as it is.
    service->settings().update_rip_settings([&](RipSettings& s) {
      s.output_tcp_printexp_diagnostics_enabled = true;
      s.output_tcp_printexp_folder = folder;
    });
    t_ = add_output(*service, "T", {{"T.prt", 3000}});
    enqueue_rip_output_for_print(*service, {t_.id}, 0);
    // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function that has
    // a return value.
    EXPECT_TRUE(drive_until_idle(*service));
    return service;
  }

  FakePrinterController controller_;
  // Each send_checked call overwrites this, so a row must be read before the next call.
  SendableOutput t_;
};

TEST_F(TcpSendPrintExpTest, MismatchesFailTheSendAndQueueOneReportWithTheirDetails) {
  struct Case {
    std::string result;
    std::string reason;
    std::string report_reason;
  };
  // With an empty result the two fallback texts differ: the message says "capture verification
  // failed", the report "printexp_capture_verify_failed".
  const Case cases[] = {{"size_mismatch", "size_mismatch", "size_mismatch"},
                        {"", "capture verification failed", "printexp_capture_verify_failed"}};
  // Each case runs in its own lambda, so a failed ASSERT leaves that case only and the next one
  // still runs.
  for (const Case& c : cases) [&] {
    SCOPED_TRACE(c.result);
    // The reports outlast a case; without this the second case would count two.
    diagnostics_->reports.clear();
    FakeCaptureCheck check;
    check.answer = mismatch(c.result);
    const auto service = send_checked(&check);

    EXPECT_EQ(row(*service, t_.id).status, "Verify failed");
    EXPECT_EQ(row(*service, t_.id).progress_percent, 0);
    const std::string details =
        c.reason + " session=S1 source_size=3000 candidate_size=2990 mismatch_offset=2990 sections=2";
    EXPECT_TRUE(has_message(*service, "[ERROR] PrintExp receive verification failed for T (T.prt): " + details));
    EXPECT_EQ(service->runtime_state().status_text(), "RIP output send failed.");
    EXPECT_EQ(service->runtime_state().notice.message, "TCP/IP output send failed for T (T.prt): " + details);

    ASSERT_EQ(diagnostics_->reports.size(), 1u);
    const auto& report = diagnostics_->reports[0];
    EXPECT_EQ(report.kind, "tcp_print_diagnostic");
    EXPECT_EQ(report.reason, c.report_reason);
    // Compared as a vector, so the order of the pairs matters as well as their values.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"endpoint", controller_.endpoint_text()},
        {"job_title", "T"},
        {"source_name", "T.prt"},
        {"candidate_name", "capture_0001.prn"},
        {"candidate_kind", "file"},
        {"session_name", "S1"},
        {"source_size", "3000"},
        {"candidate_size", "2990"},
        {"mismatch_offset", "2990"},
        {"section_count", "2"},
        {"found_candidate", "true"},
        {"exact_match", "false"},
        {"size_match", "false"}};
    EXPECT_EQ(report.details, expected);

    // The check saw the snapshot from before the send and what the early
    // snapshot (here at the whole file) found changed.
    ASSERT_EQ(check.verified_with.size(), 1u);
    EXPECT_EQ(check.snapshots, 2);
    EXPECT_EQ(check.verified_with[0].before_send.entries.size(), 1u);
    EXPECT_EQ(check.verified_with[0].changed_roots, std::vector<std::string>{"session_2"});
    EXPECT_EQ(check.verified_with[0].capture_folder, "/captures");
  }();
  const auto early = trace_lines("printexp_capture_snapshot");
  ASSERT_FALSE(early.empty());
  EXPECT_EQ(early.back(),
            "event=printexp_capture_snapshot stage=early_send ok=1 entries=2 changed_roots=1 bytes=3000 reason= "
            "name=T.prt");
}

TEST_F(TcpSendPrintExpTest, AMatchShowsTheCheckMark) {
  FakeCaptureCheck check;
  check.answer.enabled = true;
  check.answer.ok = true;
  check.answer.exact_match = true;
  check.answer.result = "exact_match";
  const auto service = send_checked(&check);
  // The mark sets a verified send apart from an unchecked one, which reads plain "Sent".
  EXPECT_EQ(row(*service, t_.id).status, "Sent \xE2\x9C\x93");
  EXPECT_EQ(row(*service, t_.id).progress_percent, 100);
  EXPECT_TRUE(has_message(*service, "[OK] PrintExp received file verified: T (T.prt)"));
  EXPECT_EQ(service->runtime_state().status_text(), "RIP output sent to printer.");
  EXPECT_TRUE(diagnostics_->reports.empty());
}

TEST_F(TcpSendPrintExpTest, WithoutAFolderNoSnapshotIsTakenAndTheProgramsOwnCheckFailsOnAMissingFolder) {
  FakeCaptureCheck check;
  const auto unchecked = send_checked(&check, "");
  // The diagnostics setting is still on here; the empty folder alone keeps both callbacks from
  // being called.
  EXPECT_EQ(check.snapshots, 0);
  EXPECT_TRUE(check.verified_with.empty());
  EXPECT_EQ(row(*unchecked, t_.id).status, "Sent");

  // The program's own check, given a capture folder that does not exist.
  const auto own = send_checked(nullptr, (std::filesystem::path(make_temp_dir("captures")) / "missing").string());
  EXPECT_EQ(row(*own, t_.id).status, "Verify failed");
  // Nothing cleared the reports between the two sends, so a count of one also shows that the
  // unchecked send queued none.
  ASSERT_EQ(diagnostics_->reports.size(), 1u);
  EXPECT_EQ(diagnostics_->reports[0].reason, "folder_not_found");
}

}  // namespace
}  // namespace qor::test
