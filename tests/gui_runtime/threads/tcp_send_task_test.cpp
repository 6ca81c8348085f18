// The send task body with a sender at the seam that plays a script per file.

#include "gui/runtime/rip_jobs/tcp_send/tcp_send_task.h"

#include "gui/runtime/rip_jobs/delivery/tcp_output.h"
#include "rip/stream/stream_rip.h"
#include "support/fake_printer_controller.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>

namespace qor::gui::runtime {
namespace {

using Script = std::function<void(const TcpOutputProgressCallback&, const TcpOutputDiagnosticSink&)>;

TcpOutputDiagnostic stage(const char* name) {
  TcpOutputDiagnostic d;
  d.stage = name;
  return d;
}

// Every file gets an entry of its own in `file_output_ids`, here the item's own id, so the two
// lists stay the same length. `total_bytes` is taken as given and not measured, which lets a test
// pass 0 for an unknown total.
TcpOutputSendItem item_of(const std::string& id, std::vector<std::string> files, std::uint64_t total_bytes) {
  TcpOutputSendItem item;
  item.id = id;
  item.output_ids = {id};
  item.title = id;
  item.files = std::move(files);
  for (std::size_t k = 0; k < item.files.size(); ++k) item.file_output_ids.push_back({id});
  item.total_bytes = total_bytes;
  return item;
}

// Runs the task body without a network: the scripts stand in for the sender, and what the task did
// is kept in `attempted`, `snapshots` and `records`. The operations capture `this`, so a harness
// has to outlive each run that uses them.
struct Harness {
  std::map<std::string, Script> scripts;  // by path; a path without one is sent whole
  std::vector<std::string> attempted;
  int snapshots = 0;
  std::vector<RuntimeTcpOutputSendProgress> records;

  // The job shares the harness's own progress state, which is how `ops()` can read what the task
  // published after each report.
  TcpOutputSendJob job(std::vector<TcpOutputSendItem> items) {
    TcpOutputSendJob j;
    j.endpoint_text = "127.0.0.1:9";
    j.items = std::move(items);
    j.cancel_state = std::make_shared<RuntimeTcpOutputSendCancelState>();
    j.progress_state = progress;
    return j;
  }
  TcpDeliveryOperations ops() {
    TcpDeliveryOperations o = completed_tcp_delivery_operations({});
    o.send_file = [this](const std::string& path, const TcpOutputEndpoint&, const TcpOutputProgressCallback& report,
                         const TcpOutputCancelCheck&, const TcpOutputDiagnosticSink& sink) {
      attempted.push_back(path);
      // The report goes to the task first and the shared state is copied after it, under its
      // mutex. Copied the other way round, each record would show the state before its own report.
      const auto recorded = [&](const TcpOutputProgress& p) {
        report(p);
        const std::lock_guard lock(progress->mutex);
        records.push_back(progress->progress);
      };
      const auto it = scripts.find(path);
      if (it != scripts.end()) return it->second(recorded, sink);
      // 100 of 100 is reported whatever the item's total says. The two stages then make the file
      // count as sent (`send_complete`) and as confirmed (`printer_eof`).
      recorded({100, 100, 100.0f});
      sink(stage("send_complete"));
      sink(stage("printer_eof"));
    };
    o.snapshot_capture = [this](const PrintExpCaptureOptions&) {
      ++snapshots;
      PrintExpCaptureSnapshot s;
      s.ok = true;
      return s;
    };
    return o;
  }
  std::shared_ptr<RuntimeTcpOutputSendProgressState> progress = std::make_shared<RuntimeTcpOutputSendProgressState>();
};

TEST(TcpSendTaskTest, AFailedFileEndsTheSendWhileCancelledFilesAreSkipped) {
  Harness h;
  h.scripts["a2"] = [](auto&, auto&) { throw std::runtime_error("TCP output send failed: connection closed"); };
  // Cancelled at 10 of 100 bytes with no `send_complete`, so the file counts as cancelled and not
  // as sent.
  h.scripts["b1"] = [](auto& report, auto&) {
    report({10, 100, 10.0f});
    throw RipCancelledError("TCP output cancelled");
  };
  h.scripts["c1"] = [](auto& report, auto& sink) {
    report({100, 100, 100.0f});  // all written: a cancel now counts the file as sent
    sink(stage("send_complete"));
    throw RipCancelledError("TCP output cancelled");
  };
  // An int passes by any handler for `std::exception`; the task still has to turn it into an error
  // text instead of letting it out.
  h.scripts["d1"] = [](auto&, auto&) { throw 7; };

  // b1 is cancelled while it is written, c1 while the controller is awaited,
  // then d1 fails with something that is not an exception.
  const auto mixed = run_tcp_output_send_task(
      h.job({item_of("B", {"b1"}, 100), item_of("C", {"c1"}, 100), item_of("D", {"d1", "d2"}, 0)}), h.ops());
  // Three results show that the cancels in B and C did not end the send: the task went on until D
  // failed.
  ASSERT_EQ(mixed.results.size(), 3u);
  // A cancelled file leaves its item ok; the cancel shows in `file_cancelled` and in the error
  // text.
  EXPECT_TRUE(mixed.results[0].ok);
  EXPECT_TRUE(mixed.results[0].file_cancelled[0]);
  EXPECT_EQ(mixed.results[0].error, "TCP output cancelled");
  EXPECT_TRUE(mixed.results[1].file_sent[0]);
  // C's script ended before any stage told of the controller's answer, so the file is sent but
  // unconfirmed.
  EXPECT_FALSE(mixed.results[1].file_confirmed[0]);
  EXPECT_EQ(mixed.results[2].error, "Unknown TCP/IP output send error.");
  // Both flags hold together: D's failure clears `ok`, the cancels in B and C set `cancelled`.
  EXPECT_FALSE(mixed.ok);
  EXPECT_TRUE(mixed.cancelled);

  // The harness is used for a second run, so the paths tried by the first are dropped.
  h.attempted.clear();
  const auto failing = run_tcp_output_send_task(
      h.job({item_of("A", {"a1", "a2", "a3"}, 300), item_of("Z", {"z1"}, 100)}), h.ops());
  EXPECT_EQ(h.attempted, (std::vector<std::string>{"a1", "a2"}));
  // a2 fails, so a3 is not tried, and item Z is not even begun: it has no result at all.
  ASSERT_EQ(failing.results.size(), 1u);
  const auto& a = failing.results[0];
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.failed_file, "a2");
  // The index counts from 0: a2 is the second of three files, after one sent file.
  EXPECT_EQ(a.failed_file_index, 1u);
  EXPECT_EQ(a.sent_files, 1u);
  EXPECT_EQ(a.file_sent, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(a.file_confirmed, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(a.error, "TCP output send failed: connection closed");
  EXPECT_FALSE(failing.cancelled);
}

TEST(TcpSendTaskTest, PercentsFollowTheSenderWhenTotalsAreUnknown) {
  Harness h;
  // A file whose size reads as 0, in an item whose total is 0.
  h.scripts["/missing/unknown.prt"] = [](auto& report, auto& sink) {
    report({0, 0, 0.0f});
    report({4u << 20, 0, 42.4f});
    report({8u << 20, 0, 87.5f});
    sink(stage("send_complete"));
    sink(stage("printer_reset"));
  };
  TcpOutputSendJob job = h.job({item_of("U", {"/missing/unknown.prt"}, 0)});
  // With capture on, the task takes snapshots and leaves a verification for the sent file; both
  // are checked below.
  job.capture.enabled = true;
  const auto done = run_tcp_output_send_task(std::move(job), h.ops());
  ASSERT_EQ(h.records.size(), 3u);
  EXPECT_EQ(h.records[0].item_percent, 0);   // nothing sent: the sender's percent
  // With a total of 0 the 4 MiB sent serve as the total too, giving 100 % for the item, while the
  // file keeps the sender's own 42.4, rounded to 42.
  EXPECT_EQ(h.records[1].item_percent, 100);  // the total becomes what was sent
  EXPECT_EQ(h.records[1].file_percent, 42);
  // 87.5 rounds up to 88.
  EXPECT_EQ(h.records[2].file_percent, 88);
  // The revision rises by one with each report, so the third record carries 3.
  EXPECT_EQ(h.records[2].revision, 3u);
  EXPECT_FALSE(h.records[2].waiting);
  // Before the send, and the early snapshot once 8 MiB went out.
  EXPECT_EQ(h.snapshots, 2);
  EXPECT_TRUE(done.results[0].file_confirmed[0]);
  ASSERT_EQ(done.verifications.size(), 1u);
  // The real check, which finds the sent file gone.
  EXPECT_EQ(done.verifications[0].verification.result, "source_missing");
  EXPECT_EQ(done.verifications[0].verification.source_name, "unknown.prt");
}

TEST(TcpSendTaskTest, OverLoopbackOnlyAClosedOrResetConnectionConfirmsAFile) {
  using test::ControllerEnding;
  // `sent` and `confirmed` differ only for the silent controller, which takes every byte but never
  // ends the connection.
  struct Case {
    const char* name;
    ControllerEnding ending;
    bool sent;
    bool confirmed;
  };
  const Case cases[] = {{"closes", ControllerEnding::close_after_reading, true, true},
                        {"resets", ControllerEnding::reset_after_reading, true, true},
                        {"stays silent", ControllerEnding::stay_silent, true, false},
                        {"drops after 64 KiB", ControllerEnding::drop, false, false}};
  const auto folder = test::make_temp_dir("task_files");
  const std::string path = (folder / "T.prt").string();
  // 16 MiB is far more than the 64 KiB after which the dropping controller leaves, so that send is
  // cut while most of the file is still to go.
  std::string bytes(16u << 20, '\0');
  // The value moves on slightly faster than the index: byte 256 is 262 cut to 8 bits, which is 6
  // and not 0. Neighbouring 256-byte blocks therefore differ, and a lost or swapped one shows in
  // the comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) >> 7);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  // Each case runs in a lambda, so a failed ASSERT leaves only that case and the next ones still
  // run.
  for (const Case& c : cases) [&] {
    SCOPED_TRACE(c.name);
    test::FakePrinterController controller({}, {c.ending, 64 * 1024});
    TcpOutputSendJob job;
    job.endpoint.host = "127.0.0.1";
    job.endpoint.port = controller.port();
    job.endpoint_text = controller.endpoint_text();
    job.items = {item_of("ripout:1", {path}, bytes.size())};
    job.progress_state = std::make_shared<RuntimeTcpOutputSendProgressState>();
    TcpDeliveryOperations ops = completed_tcp_delivery_operations({});
    // The real sender; only the silent controller's case waits less than 90 s,
    // but long enough (3 s) for the controller to read every byte on a loaded
    // machine: bytes still unacknowledged at the end would fail the send.
    const bool silent = c.ending == ControllerEnding::stay_silent;
    ops.send_file = [silent](const std::string& file, const TcpOutputEndpoint& endpoint,
                             const TcpOutputProgressCallback& progress, const TcpOutputCancelCheck& cancelled,
                             const TcpOutputDiagnosticSink& diagnostics) {
      TcpOutputSendSeams seams;
      if (silent) {
        // 300 silent waits of 10 ms make up the 3 s.
        seams.timing.response_wait = std::chrono::milliseconds(10);
        seams.timing.silent_waits = 300;
      }
      tcp_output_send_file(file, endpoint, progress, cancelled, diagnostics, seams);
    };

    // The job is copied in, but the copy points to the same progress state, which is read again
    // below.
    const auto done = run_tcp_output_send_task(job, ops);
    ASSERT_EQ(done.results.size(), 1u);
    EXPECT_EQ(done.ok, c.sent) << done.results[0].error;
    EXPECT_EQ(done.results[0].file_sent[0], c.sent);
    EXPECT_EQ(done.results[0].file_confirmed[0], c.confirmed);
    if (c.sent) {
      controller.stop();
      EXPECT_EQ(controller.connection_bytes().at(0), bytes);
      const std::lock_guard lock(job.progress_state->mutex);
      // The last progress published is the wait for the controller's answer, with the item already
      // at 100 %.
      EXPECT_TRUE(job.progress_state->progress.waiting);
      EXPECT_EQ(job.progress_state->progress.item_percent, 100);
    } else {
      // `rfind` with position 0 looks only at the start of the text, so 0 means that the error
      // begins with this prefix.
      EXPECT_EQ(done.results[0].error.rfind("TCP output", 0), 0u) << done.results[0].error;
    }
  }();
}

}  // namespace
}  // namespace qor::gui::runtime
