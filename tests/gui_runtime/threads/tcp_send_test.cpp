/*
 * Sends RIP outputs through the whole runtime to a fake printer controller on the loopback and
 * checks what the operator would see: rows, queue, status text, messages and notices, besides the
 * bytes that arrived. A sending test installs its sender before it makes the service, and gives
 * the service the controller's port once the controller exists. It then adds outputs, enqueues
 * them and polls the service, because a send runs on its own task and its progress and completion
 * reach the rows only through a poll. Checks placed before `drive_until_idle` see a send in
 * flight, those after it the final state. The controller plays one script per connection, and each
 * file takes one connection.
 */
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "tcp_send_fixture.h"

#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "platform/crypto.h"
#include "recording_link.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>

namespace qor::test {
namespace {

using namespace std::chrono_literals;
using Scripts = std::vector<ControllerScript>;

std::string file_bytes(const std::string& path) { return read_text(path); }

// What a row should show. `in_flight` is compared with the row's `in_progress`. Status and flags
// vary separately: a file already sent inside a running group reads "Sent" at 100, yet is still in
// flight and not sendable.
struct RowState {
  std::string status;
  std::int32_t progress;
  bool in_flight;
  bool sendable;
};

// Uses EXPECT throughout, so one wrong row shows all its wrong fields, each with the row's id.
void expect_row(const qtui::QueueRow& row, const RowState& want) {
  EXPECT_EQ(row.status, want.status) << row.id;
  EXPECT_EQ(row.progress_percent, want.progress) << row.id;
  EXPECT_EQ(row.in_progress, want.in_flight) << row.id;
  EXPECT_EQ(row.sendable, want.sendable) << row.id;
}

// The rows' states and the queue, for a wait that ran out: "Big: Sending 40% in flight; queued: 1; a send runs".
std::string send_state(gui::runtime::RuntimeAreas& areas, const std::vector<std::string>& ids) {
  std::string text;
  for (const std::string& id : ids) {
    const qtui::QueueRow* r = areas.rip_outputs().find_row(id);
    // A missing row is written into the text instead of being followed, since this runs just when
    // something has gone wrong.
    if (r == nullptr) {
      text += id + ": no row; ";
      continue;
    }
    text += r->title + ": " + r->status + " " + std::to_string(r->progress_percent) + "%" +
            (r->in_progress ? " in flight" : "") + "; ";
  }
  text += "queued: " + std::to_string(areas.rip_outputs().send_queue().size());
  if (areas.rip_outputs().send_in_slot()) text += "; a send runs";
  return text;
}

TEST_F(TcpSendTest, GroupOfThreeFilesReachesTheControllerInOrderAndEndsSent) {
  install_quick_sender();
  // Port 0 only fills the setting until the controller has a port of its own, which is set two
  // lines on.
  const auto service = make_service(0);
  FakePrinterController controller;
  service->settings().update_rip_settings([&](RipSettings& s) { s.output_tcp_port = controller.port(); });
  RecordingLink* link = nullptr;
  auto shared_link = std::make_shared<RecordingLink>();
  // The raw pointer names the link when it is removed. `shared_link` keeps the object alive after
  // that, so its recorded calls can be read at the end of the test.
  link = shared_link.get();
  qtui::install_main_window_link(shared_link);
  const auto t = add_output(*service, "T", {{"T_S1.prt", 1000}, {"T_S2.prt", 300000}, {"T_S3.prt", 49}});

  enqueue_rip_output_for_print(*service, {t.id}, 0);
  EXPECT_EQ(service->runtime_state().status_text(), "Sending RIP output to printer...");
  for (const auto& id : {t.id, t.child_ids[0], t.child_ids[2]}) {
    EXPECT_TRUE(row(*service, id).in_progress) << id;
    EXPECT_FALSE(row(*service, id).sendable) << id;
    // Nothing has gone out yet: the RIP's 100 % is not the send's.
    EXPECT_EQ(row(*service, id).status, "Sending") << id;
    EXPECT_EQ(row(*service, id).progress_percent, 0) << id;
  }
  // Up to here nothing has driven the send to its end; these polls carry its progress and its
  // completion into the rows.
  ASSERT_TRUE(drive_until_idle(*service));
  qtui::remove_main_window_link(link);

  const auto received = controller.connection_bytes();
  // A group goes out as one connection per file, in the order of its paths, so `received[k]`
  // belongs to `t.paths[k]`.
  ASSERT_EQ(received.size(), 3u);
  std::uint64_t sum = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    const std::string sent = file_bytes(t.paths[k]);
    sum += sent.size();
    // Digests are compared so that a mismatch prints two short texts and not up to 300000 raw
    // bytes.
    EXPECT_EQ(sha256_hex(received[k]), sha256_hex(sent)) << k;
  }
  for (const auto& id : {t.id, t.child_ids[0], t.child_ids[1], t.child_ids[2]}) {
    expect_row(row(*service, id), {"Sent", 100, false, true});
  }
  EXPECT_EQ(service->runtime_state().status_text(), "RIP output sent to printer.");
  const std::string endpoint = controller.endpoint_text();
  // The line names the job.
  EXPECT_TRUE(has_message(*service, "[OK] RIP output sent to printer: " + endpoint + " (T)"));

  // The whole list is compared, so a second start line would fail too. The sum is 1000 + 300000 +
  // 49 = 301049 bytes.
  EXPECT_EQ(trace_lines("tcp_output_send_start"),
            std::vector<std::string>{"event=tcp_output_send_start items=1 files=3 bytes=" + std::to_string(sum) +
                                     " endpoint=" + endpoint});
  EXPECT_EQ(trace_lines("tcp_output_send_item_done"),
            std::vector<std::string>{"event=tcp_output_send_item_done item=1 items=1 ok=1 cancelled=0 title=T"});
  EXPECT_EQ(trace_lines("tcp_output_send_done"),
            std::vector<std::string>{"event=tcp_output_send_done ok=1 cancelled=0 results=1 endpoint=" + endpoint});
  const auto progress = trace_lines("tcp_output_send_progress");
  ASSERT_FALSE(progress.empty());
  // The first line comes at 0 % of the first file, but its `total` is that of the whole item, all
  // three files together.
  EXPECT_EQ(progress.front(), "event=tcp_output_send_progress item=1 items=1 file=1 files=3 pct=0 bytes=0 total=" +
                                  std::to_string(sum) + " waiting=0 name=T_S1.prt");
  // One line per 10 % step of a file, never two for the same step.
  for (std::size_t k = 1; k < progress.size(); ++k) EXPECT_NE(progress[k], progress[k - 1]);
  const auto socket = trace_lines("tcp_output_send_socket");
  ASSERT_FALSE(socket.empty());
  // Every stage of the sender, file by file.
  std::vector<std::string> first_file;
  for (const auto& line : socket) {
    if (line.find("item=1 items=1 file=1 files=3 stage=") == std::string::npos) continue;
    // 6 is the length of "stage="; the stage's name runs from there to the next space.
    const auto at = line.find("stage=") + 6;
    first_file.push_back(line.substr(at, line.find(' ', at) - at));
  }
  // The order matters as much as the names: the sender closes its own half after the last byte,
  // and only then can the controller's end of stream be taken as its answer.
  EXPECT_EQ(first_file, (std::vector<std::string>{"stat", "open_ok", "connect_ok", "safe_transfer_speed",
                                                  "initial_header_split", "send_complete", "half_close_ok",
                                                  "printer_eof", "done"}));
  // The last socket line belongs to the third file, whose 49 bytes all went to the socket.
  EXPECT_NE(socket.back().find("file=3 files=3 stage=done bytes=49 socket_bytes=49 total=49"), std::string::npos);
  EXPECT_NE(socket.back().find(" name=T_S3.prt"), std::string::npos);
  // Progress reaches the window only as coalesced refreshes 250 ms later.
  const std::lock_guard lock(link->mutex);
  // One refresh asked for with a delay of 250 is enough; how many there are depends on the timing
  // of the run.
  EXPECT_NE(std::find(link->delays.begin(), link->delays.end(), 250), link->delays.end());
  EXPECT_GT(link->notified, 0);
}

TEST_F(TcpSendTest, StalledFileShowsItsProgressAndCancellingItSkipsOnlyThatOutput) {
  install_quick_sender();
  const auto service = make_service(0);
  // The first connection is read in full, the second stalls after 64 KiB, and the third, beyond
  // the list, is read in full again.
  FakePrinterController controller(Scripts{{}, {ControllerEnding::stall, 64 * 1024}});
  service->settings().update_rip_settings([&](RipSettings& s) { s.output_tcp_port = controller.port(); });
  // The second file's 8 MiB are far more than the 64 KiB the controller reads, so its send hangs
  // partway and the states in between can be checked at leisure.
  const auto t = add_output(*service, "T", {{"T_S1.prt", 5000}, {"T_S2.prt", 8u << 20}, {"T_S3.prt", 7000}});

  enqueue_rip_output_for_print(*service, {t.id}, 0);
  // Connections count from 0, so this waits for the second one to have played its script, which is
  // the stall.
  ASSERT_TRUE(controller.wait_for_finished(1, 10s));
  // The stall alone does not change the rows: polling goes on until the progress of the second
  // file has been applied to them.
  ASSERT_TRUE(poll_until(*service, [&] {
    const auto& group = row(*service, t.id);
    return group.status == "Sending 2/3" && row(*service, t.child_ids[1]).progress_percent > 0;
  }));
  const auto& group = row(*service, t.id);
  EXPECT_GT(group.progress_percent, 0);
  EXPECT_LT(group.progress_percent, 100);
  // The first file is through, but its row stays in flight and cannot be sent again until the send
  // of the whole group has ended.
  expect_row(row(*service, t.child_ids[0]), {"Sent", 100, true, false});
  EXPECT_EQ(row(*service, t.child_ids[1]).status, "Sending");
  EXPECT_LT(row(*service, t.child_ids[1]).progress_percent, 100);
  expect_row(row(*service, t.child_ids[2]), {"Waiting", 0, true, false});
  EXPECT_EQ(service->runtime_state().status_text(),
            "Sending RIP output T file 2/3 " + std::to_string(group.progress_percent) + "%...");

  std::uint64_t count = 0;
  // Only the second child is named, so one output is counted and the group's third file still goes
  // out.
  ASSERT_TRUE(cancel_active_output_send(*service, {t.child_ids[1]}, count));
  EXPECT_EQ(count, 1u);
  // The row changes within the cancel call itself, before the send task has answered; "Ready"
  // comes with the completion.
  EXPECT_EQ(row(*service, t.child_ids[1]).status, "Cancelling send");
  EXPECT_FALSE(row(*service, t.child_ids[1]).in_progress);
  EXPECT_EQ(service->runtime_state().status_text(), "Cancelling RIP output send...");

  ASSERT_TRUE(drive_until_idle(*service));
  expect_row(row(*service, t.child_ids[0]), {"Sent", 100, false, true});
  expect_row(row(*service, t.child_ids[1]), {"Ready", 0, false, true});
  expect_row(row(*service, t.child_ids[2]), {"Sent", 100, false, true});
  // Two of three files were sent: 66.7 %, rounded to 67.
  expect_row(row(*service, t.id), {"Partially sent", 67, false, true});
  EXPECT_EQ(service->runtime_state().status_text(), "RIP output send cancellation applied.");
  // A cancel the operator asked for ends in a status text and raises no notice.
  EXPECT_FALSE(service->runtime_state().notice_pending);
  // The cancelled file had opened its connection too, so the third file's bytes are at index 2.
  ASSERT_EQ(controller.connection_count(), 3u);
  EXPECT_EQ(controller.connection_bytes()[2], file_bytes(t.paths[2]));
}

TEST_F(TcpSendTest, DroppedFileFailsTheItemWithItsNoticeAndLeavesLaterFilesReady) {
  install_quick_sender();
  const auto service = make_service(0);
  // The second connection is dropped after 1 MiB of the file's 16 MiB, so the failure comes in the
  // middle of the write.
  FakePrinterController controller(Scripts{{}, {ControllerEnding::drop, 1u << 20}});
  service->settings().update_rip_settings([&](RipSettings& s) { s.output_tcp_port = controller.port(); });
  const auto t = add_output(*service, "T", {{"T_S1.prt", 3000}, {"T_S2.prt", 16u << 20}, {"T_S3.prt", 3000}});
  const auto later = add_output(*service, "L", {{"L.prt", 100}});

  // Both outputs go in one request and so form one send with two items. The failure in T ends that
  // send, and L is left as it was.
  enqueue_rip_output_for_print(*service, {t.id, later.id}, 0);
  ASSERT_TRUE(drive_until_idle(*service));

  expect_row(row(*service, t.child_ids[0]), {"Sent", 100, false, true});
  expect_row(row(*service, t.child_ids[1]), {"Send failed", 0, false, true});
  expect_row(row(*service, t.child_ids[2]), {"Ready", 0, false, true});
  // One of three files was sent, hence 33 %.
  expect_row(row(*service, t.id), {"Partially sent", 33, false, true});
  expect_row(row(*service, later.id), {"Ready", 0, false, true});
  // Only T_S1 and T_S2 reached the controller; neither T_S3 nor L opened a connection.
  EXPECT_EQ(controller.connection_count(), 2u);

  EXPECT_EQ(service->runtime_state().status_text(), "RIP output send failed.");
  ASSERT_TRUE(service->runtime_state().notice_pending);
  const auto& notice = service->runtime_state().notice;
  EXPECT_EQ(notice.title, "Cannot send RIP output");
  EXPECT_EQ(notice.code, "product_gui_runtime.output_send_failed");
  const std::string prefix = "TCP/IP output send failed for T (T_S2.prt): ";
  // This has to be an ASSERT, as the next line cuts the prefix off by its length.
  ASSERT_EQ(notice.message.rfind(prefix, 0), 0u) << notice.message;
  // The sender's own error, taken out of the notice, is looked for again in the message and in the
  // rows below, so all of them must carry the same text.
  const std::string error = notice.message.substr(prefix.size());
  EXPECT_EQ(error.rfind("TCP output", 0), 0u) << error;
  EXPECT_TRUE(has_message(*service, "[ERROR] RIP output send failed for T (T_S2.prt) to " +
                                        controller.endpoint_text() + ": " + error));
  // How far the file got, and the reason in the rows of the failed file and
  // its item, which their tool tips show; the rows that did not fail have none.
  EXPECT_NE(error.find(" of " + std::to_string(16u << 20) + " bytes: "), std::string::npos) << error;
  EXPECT_EQ(row(*service, t.child_ids[1]).status_reason, "T_S2.prt: " + error);
  EXPECT_EQ(row(*service, t.id).status_reason, "T_S2.prt: " + error);
  EXPECT_EQ(row(*service, t.child_ids[0]).status_reason, "");
  EXPECT_EQ(row(*service, later.id).status_reason, "");
  // There is one line although the send had two items: L was never begun and so was never done.
  EXPECT_EQ(trace_lines("tcp_output_send_item_done"),
            std::vector<std::string>{"event=tcp_output_send_item_done item=1 items=2 ok=0 cancelled=0 title=T"});
}

// A controller that stops reading halfway fails its send after the stall
// limit, with how far it got; the output stays for a resend and the send
// queued behind it goes.
TEST_F(TcpSendTest, AControllerThatStopsReadingFailsTheSendAndTheQueueBehindItGoesOn) {
  install_quick_sender(300ms);
  const auto service = make_service(0);
  // Only the first connection has a script, so the one for Next is read in full.
  FakePrinterController controller(Scripts{{ControllerEnding::stall, 1u << 20}});
  service->settings().update_rip_settings([&](RipSettings& s) { s.output_tcp_port = controller.port(); });
  // 24 MiB against the 1 MiB that is read, so the sender is surely left with unsent bytes when the
  // controller stops.
  const auto big = add_output(*service, "Big", {{"Big.prt", 24u << 20}});
  const auto next = add_output(*service, "Next", {{"Next.prt", 5000}});

  // Two separate requests: Next waits in the queue while Big is sent. As a second item of Big's
  // own request it would stay "Ready" after the failure instead of being sent.
  enqueue_rip_output_for_print(*service, {big.id}, 0);
  enqueue_rip_output_for_print(*service, {next.id}, 0);
  ASSERT_TRUE(drive_until_idle(*service, 30s))
      << "waited 30 s for both sends to end and the queue to empty; now " << send_state(*service, {big.id, next.id})
      << ", the controller saw " << controller.connection_count() << " connections";

  expect_row(row(*service, big.id), {"Send failed", 0, false, true});
  expect_row(row(*service, next.id), {"Sent", 100, false, true});
  EXPECT_EQ(controller.connection_count(), 2u);
  // The count above is only an EXPECT, so the size is checked again before index 1 is read.
  if (controller.connection_bytes().size() >= 2) {
    EXPECT_EQ(controller.connection_bytes()[1], file_bytes(next.paths[0]));
  }
  // A failed send leaves both the print file and a sendable record behind, which a resend needs.
  EXPECT_TRUE(std::filesystem::exists(big.paths[0]));
  ASSERT_NE(service->rip_outputs().records().count(big.id), 0u);
  EXPECT_TRUE(service->rip_outputs().records().at(big.id).sendable);
  const std::string prefix = "TCP/IP output send failed for Big (Big.prt): TCP output: printer stopped reading after ";
  // The notice still tells of Big although Next was sent after it: a later success does not
  // replace the failure's notice.
  EXPECT_EQ(service->runtime_state().notice.message.rfind(prefix, 0), 0u) << service->runtime_state().notice.message;
  EXPECT_NE(service->runtime_state().notice.message.find(" of " + std::to_string(24u << 20) + " bytes"),
            std::string::npos);
}

TEST_F(TcpSendTest, FirstFileRefusedOrUndeliverableFailsItsItemAndLaterItemsStayReady) {
  struct Case {
    const char* name;
    bool quick_sender;
    std::string error_start;
  };
  const Case cases[] = {
      {"closed port", true, "TCP output: cannot connect to 127.0.0.1:"},
      {"program's own sender", false, "TCP output: cannot connect to 127.0.0.1:"},
  };
  // The lambda keeps a failed ASSERT inside its case, so the second sender is tried even when the
  // first case fails.
  for (const Case& c : cases) [&] {
    SCOPED_TRACE(c.name);
    if (c.quick_sender) {
      install_quick_sender();
    } else {
      // With no operations given, the runtime sends with its own sender; the refusal must read the
      // same as with the quick one.
      install_delivery({});
    }
    // Nothing listens on this port, so the first connection is already refused and no byte goes
    // out.
    const auto service = make_service(closed_loopback_port());
    const auto t = add_output(*service, "T", {{"T.prt", 500}});
    const auto later = add_output(*service, "L", {{"L.prt", 500}});
    enqueue_rip_output_for_print(*service, {t.id, later.id}, 0);
    ASSERT_TRUE(drive_until_idle(*service));
    expect_row(row(*service, t.id), {"Send failed", 0, false, true});
    expect_row(row(*service, later.id), {"Ready", 0, false, true});
    const std::string prefix = "TCP/IP output send failed for T (T.prt): " + c.error_start;
    EXPECT_EQ(service->runtime_state().notice.message.rfind(prefix, 0), 0u) << service->runtime_state().notice.message;
    EXPECT_EQ(service->runtime_state().status_text(), "RIP output send failed.");
  }();
}

TEST_F(TcpSendTest, SendItemsTakeTheRowTitleAndEachPrintFileOnceWithItsFirstOutput) {
  // The items are only built here and nothing is enqueued, so no connection is made to this port.
  const auto service = make_service(9100);
  const auto g = add_output(*service, "G", {{"G_S1.prt", 100}, {"G_S2.prt", 200}});
  const auto a = add_output(*service, "A", {{"A.prt", 30}});
  const auto b = add_output(*service, "B", {{"B.prt", 40}});
  const auto c = add_output(*service, "C", {{"C.prt", 50}});
  const auto m = add_output(*service, "M", {{"M.prt", 60}});
  // The row's title is what the window shows; the record's may be older.
  service->rip_outputs().set_row_title(g.id, "G renamed");
  // An empty row title makes the item fall back to the output's id, as checked for M at the end.
  service->rip_outputs().set_row_title(m.id, "");
  // B also lists A's file; C lists only A's file; M's file is gone.
  service->rip_outputs().edit_record(b.id)->output_paths.push_back(a.paths[0]);
  service->rip_outputs().edit_record(c.id)->output_paths = {a.paths[0]};
  std::filesystem::remove(m.paths[0]);

  // Eight ids give four items. The child stands for its whole group, so G's own id adds nothing; C
  // has no file left that A has not taken; the unknown id is passed over; and the second A is a
  // repeat.
  const auto items =
      service->rip_outputs().build_tcp_send_items({g.child_ids[0], g.id, a.id, b.id, c.id, m.id, "ripout:404", a.id});
  ASSERT_EQ(items.size(), 4u);
  const auto& group = items[0];
  EXPECT_EQ(group.id, g.id);
  EXPECT_EQ(group.title, "G renamed");
  // The group's id comes first, then all its children, although the request named only one of them
  // first.
  EXPECT_EQ(group.output_ids, (std::vector<std::string>{g.id, g.child_ids[0], g.child_ids[1]}));
  EXPECT_EQ(group.files, g.paths);
  // Each file of a group belongs to the child that shows it; for a single output, as with A below,
  // it is the output itself.
  EXPECT_EQ(group.file_output_ids, (std::vector<std::vector<std::string>>{{g.child_ids[0]}, {g.child_ids[1]}}));
  EXPECT_EQ(group.total_bytes, 300u);
  EXPECT_EQ(items[1].id, a.id);
  EXPECT_EQ(items[1].files, a.paths);
  EXPECT_EQ(items[1].file_output_ids, (std::vector<std::vector<std::string>>{{a.id}}));
  EXPECT_EQ(items[2].id, b.id);
  EXPECT_EQ(items[2].files, b.paths);  // A's file went out with A
  // Only B.prt is counted; with A's file it would be 70.
  EXPECT_EQ(items[2].total_bytes, 40u);
  EXPECT_EQ(items[3].id, m.id);
  EXPECT_EQ(items[3].title, m.id);
  EXPECT_EQ(items[3].files, m.paths);
  // A missing file still makes an item and counts as 0 bytes, so the item goes to the sender
  // instead of vanishing without a word.
  EXPECT_EQ(items[3].total_bytes, 0u);
}

TEST_F(TcpSendTest, RequestsQueueInArrivalOrderOnceEachAndDropWhatWasRemoved) {
  install_quick_sender();
  const auto service = make_service(0);
  // The first connection takes A and then neither answers nor closes, which keeps the send slot
  // busy while the queue is filled and edited below.
  FakePrinterController controller(Scripts{{ControllerEnding::stay_silent}});
  service->settings().update_rip_settings([&](RipSettings& s) { s.output_tcp_port = controller.port(); });
  const auto a = add_output(*service, "A", {{"A.prt", 2000}});
  const auto b = add_output(*service, "B", {{"B.prt", 2100}});
  const auto g = add_output(*service, "G", {{"G_S1.prt", 2200}, {"G_S2.prt", 2300}});
  const auto c = add_output(*service, "C", {{"C.prt", 2400}});
  const auto x = add_output(*service, "X", {{"X.prt", 10}});
  const auto y = add_output(*service, "Y", {{"Y.prt", 11}});
  const auto z = add_output(*service, "Z", {{"Z.prt", 12}});

  // An empty request gives a warning and starts nothing, so the slot is still free for A.
  enqueue_rip_output_for_print(*service, {}, 0);
  EXPECT_TRUE(has_message(*service, "[WARN] No RIP output selected for TCP/IP send."));
  EXPECT_FALSE(service->rip_outputs().send_in_slot());

  enqueue_rip_output_for_print(*service, {a.id}, 0);
  ASSERT_TRUE(controller.wait_for_finished(0, 10s));  // A is written; the controller stays silent
  enqueue_rip_output_for_print(*service, {b.id}, 0);
  EXPECT_TRUE(has_message(*service, "[INFO] RIP output send queued."));
  EXPECT_EQ(service->runtime_state().status_text(), "RIP output send queued.");
  expect_row(row(*service, b.id), {"Queued", 0, true, false});
  // B is already in the queue and A in the slot; neither request adds an entry, as the queue check
  // below shows.
  enqueue_rip_output_for_print(*service, {b.id}, 0);
  enqueue_rip_output_for_print(*service, {a.id}, 0);
  EXPECT_TRUE(has_message(*service, "[INFO] RIP output send is already queued or sending."));
  // Child and group are named together, and the entry becomes the group's id alone.
  enqueue_rip_output_for_print(*service, {g.child_ids[0], g.id}, 0);
  enqueue_rip_output_for_print(*service, {c.id}, 0);
  // Three ids in one request stay together as one entry and would go out as one send.
  enqueue_rip_output_for_print(*service, {x.id, y.id, z.id}, 0);
  using Entries = std::deque<std::vector<std::string>>;
  EXPECT_EQ(service->rip_outputs().send_queue(), (Entries{{b.id}, {g.id}, {c.id}, {x.id, y.id, z.id}}));
  for (const auto& id : {g.id, g.child_ids[0], g.child_ids[1]}) EXPECT_EQ(row(*service, id).status, "Queued") << id;

  // One id of a queued request of three: the request keeps its place with two.
  std::uint64_t count = 0;
  // Y is taken out of the middle of its request; X and Z keep their order and the request its
  // place at the end.
  ASSERT_TRUE(cancel_queued_output_send(*service, {y.id}, count));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(service->rip_outputs().send_queue(), (Entries{{b.id}, {g.id}, {c.id}, {x.id, z.id}}));
  expect_row(row(*service, y.id), {"Ready", 0, false, true});
  EXPECT_TRUE(has_message(*service, "[INFO] Queued RIP output send cancelled."));
  // A queued group goes with any one of its children.
  ASSERT_TRUE(cancel_queued_output_send(*service, {x.id, z.id}, count));
  // With X and Z gone the request is empty, and the entry itself leaves the queue.
  EXPECT_EQ(service->rip_outputs().send_queue(), (Entries{{b.id}, {g.id}, {c.id}}));

  // C is removed while it waits: its entry is dropped and nothing is sent for it.
  (void)service->rip_outputs().erase_record(c.id);
  // D loses its print files while it waits: its entry starts nothing, and its
  // row does not stay "Queued".
  const auto d = add_output(*service, "D", {{"D.prt", 13}});
  enqueue_rip_output_for_print(*service, {d.id}, 0);
  // The paths are cleared only after the request was accepted, so the entry is in the queue and
  // finds nothing to send when its turn comes.
  service->rip_outputs().edit_record(d.id)->output_paths.clear();

  // A cancel while the controller stays silent after the whole file: A counts as sent.
  ASSERT_TRUE(cancel_active_output_send(*service, {a.id}, count));
  EXPECT_EQ(row(*service, a.id).status, "Cancelling send");
  ASSERT_TRUE(drive_until_idle(*service));
  expect_row(row(*service, a.id), {"Sent", 100, false, true});
  expect_row(row(*service, b.id), {"Sent", 100, false, true});
  for (const auto& id : {g.id, g.child_ids[0], g.child_ids[1]}) expect_row(row(*service, id), {"Sent", 100, false, true});
  // Not sendable, unlike the other rows: the record has no print file left.
  expect_row(row(*service, d.id), {"Ready", 0, false, false});

  const auto received = controller.connection_bytes();
  // One connection each for A and B and two for G. C, D, X, Y and Z opened none.
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[0], file_bytes(a.paths[0]));
  EXPECT_EQ(received[1], file_bytes(b.paths[0]));
  EXPECT_EQ(received[2], file_bytes(g.paths[0]));
  EXPECT_EQ(received[3], file_bytes(g.paths[1]));
  EXPECT_EQ(service->runtime_state().status_text(), "RIP output sent to printer.");
}

// The operator presses Send on one row just as the send of another ends:
// the poll inside the press still finds that send running, its task
// finishes right after (the press is held there until it has), and the
// press must not take the slot of the finished send before its completion
// was applied. Round after round, each row ends in the state of its own
// last send; the output whose send failed reads "Sent" once a retry
// delivered it.
TEST_F(TcpSendTest, EveryRowEndsInTheStateOfItsOwnLastSendWhateverFinishesBeside) {
  // Holds one send back between the sender's return and the end of its task. The test sets `hold`,
  // the send task answers with `reached`, and the observer lets it go with `open`; all three are
  // guarded by `mutex`.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;  // the next send waits after the sender returned
    bool reached = false;
    bool open = false;
  };
  // Shared with the sender's callable, so the gate lives as long as a send task may still use it.
  const auto gate = std::make_shared<Gate>();
  gui::runtime::TcpDeliveryOperations ops;
  ops.send_file = [gate, real = quick_sender(20s)](const std::string& path,
                                                   const gui::runtime::TcpOutputEndpoint& endpoint,
                                                   const gui::runtime::TcpOutputProgressCallback& progress,
                                                   const gui::runtime::TcpOutputCancelCheck& cancelled,
                                                   const gui::runtime::TcpOutputDiagnosticSink& diagnostics) {
    const auto wait_for_the_press = [&] {
      std::unique_lock lock(gate->mutex);
      if (!gate->hold) return;
      // Cleared by the first send that gets here, so the pressed output's send, which uses the
      // same sender, passes without waiting.
      gate->hold = false;
      gate->reached = true;
      gate->changed.notify_all();
      // The wait is bounded and its result is not used: if the press never opens the gate, the
      // send goes on after 10 s and the test fails instead of hanging.
      gate->changed.wait_for(lock, 10s, [&] { return gate->open; });
    };
    // A send that fails is held at the same point, and its exception goes on to the task unchanged
    // afterwards.
    try {
      real(path, endpoint, progress, cancelled, diagnostics);
    } catch (...) {
      wait_for_the_press();
      throw;
    }
    wait_for_the_press();
  };
  install_delivery(std::move(ops));
  // The service starts with a port nobody listens on, so that the first send of O0 fails; the
  // controller's port is set only after that.
  const auto service = make_service(closed_loopback_port());
  FakePrinterController controller;
  std::vector<std::string> ids;
  for (int k = 0; k < 5; ++k) {
    ids.push_back(add_output(*service, "O" + std::to_string(k), {{"O" + std::to_string(k) + ".prt", 70000}}).id);
  }

  // Inside the press: once the poll has found the send running and shows
  // its progress, the send's task is let finish and waited for.
  bool armed = false;
  // Whether the send's task ended inside the press. Without this a round could pass without having
  // met the case it is for.
  bool held = false;
  // Runs inside the enqueue call, on the status text that the poll in it sets for the running
  // send. `armed` limits it to one such text per round.
  const std::uint64_t observer = service->runtime_state().subscribe([&](const gui::runtime::ProductGuiRuntimeEvent& event) {
    if (!armed || event.kind != gui::runtime::kRuntimeEventStatus || event.text.rfind("Sending RIP output ", 0) != 0) {
      return;
    }
    // Disarmed before the wait, so that later status texts of the same press find nothing to do.
    armed = false;
    {
      // The lock ends with this block, before `wait_for_send`. The send task needs the mutex to
      // wake from its wait; with the mutex held here it could not finish, and the wait would run
      // out.
      const std::lock_guard lock(gate->mutex);
      gate->open = true;
    }
    gate->changed.notify_all();
    // Waits for the task's result to be ready but does not apply it: the press goes on with a
    // finished send whose completion is still to be applied.
    held = service->rip_outputs().wait_for_send(std::chrono::steady_clock::now() + 10s);
  });
  // The observer reads this test's locals: it leaves before they do.
  const std::unique_ptr<void, std::function<void(void*)>> leave(
      &armed, [&](void*) { service->runtime_state().unsubscribe(observer); });

  enqueue_rip_output_for_print(*service, {ids[0]}, 0);
  ASSERT_TRUE(drive_until_idle(*service));
  // O0 has to start from a failure, so that the first round shows a retry turning "Send failed"
  // into "Sent".
  ASSERT_EQ(row(*service, ids[0]).status, "Send failed");
  service->settings().update_rip_settings([&](RipSettings& s) { s.output_tcp_port = controller.port(); });

  // Four rounds over five outputs: O0 finishing and O1 pressed, then O1 and O2, up to O3 and O4.
  // From the second round on, the finishing output was the pressed one before and is sent again.
  for (std::size_t finishing = 0; finishing + 1 < ids.size(); ++finishing) {
    const std::size_t pressed = finishing + 1;
    SCOPED_TRACE("O" + std::to_string(finishing) + " finishing, O" + std::to_string(pressed) + " pressed");
    {
      const std::lock_guard lock(gate->mutex);
      // The gate is set before the send is enqueued; set later, the sender could return first and
      // pass it.
      gate->hold = true;
      gate->reached = false;
      gate->open = false;
    }
    enqueue_rip_output_for_print(*service, {ids[finishing]}, 0);
    {
      std::unique_lock lock(gate->mutex);
      // From here the file is out, but the task is held and the runtime still takes the send for
      // running.
      ASSERT_TRUE(gate->changed.wait_for(lock, 10s, [&] { return gate->reached; }));
    }
    // Armed only now, so that the status texts of the first enqueue do not open the gate too
    // early.
    armed = true;
    held = false;
    enqueue_rip_output_for_print(*service, {ids[pressed]}, 0);
    // Disarmed also when no matching text came, or the polls below could set the observer off
    // outside the press.
    armed = false;
    ASSERT_TRUE(held);
    ASSERT_TRUE(drive_until_idle(*service));
    expect_row(row(*service, ids[finishing]), {"Sent", 100, false, true});
    expect_row(row(*service, ids[pressed]), {"Sent", 100, false, true});
    // `expect_row` only records failures, so the loop is left here and the first broken round
    // stays the one reported.
    if (HasFailure()) break;
  }
}

TEST_F(TcpSendTest, CancellingALaterOutputSkipsItWhileTheEarlierOneIsStillSent) {
  install_quick_sender();
  const auto service = make_service(0);
  // No scripts, but a silent ending for any connection, so A's send stays open until it is
  // cancelled.
  FakePrinterController controller(Scripts{}, {ControllerEnding::stay_silent});
  service->settings().update_rip_settings([&](RipSettings& s) { s.output_tcp_port = controller.port(); });
  const auto a = add_output(*service, "A", {{"A.prt", 4000}});
  const auto b = add_output(*service, "B", {{"B.prt", 4000}});

  // One request, so B is a later item of the running send and not an entry in the queue; it is
  // cancelled through the active send.
  enqueue_rip_output_for_print(*service, {a.id, b.id}, 0);
  ASSERT_TRUE(controller.wait_for_finished(0, 10s));
  std::uint64_t count = 0;
  ASSERT_TRUE(cancel_active_output_send(*service, {b.id}, count));
  EXPECT_EQ(count, 1u);
  // B is "Ready" at once, since none of it was being written, but it becomes sendable only when
  // the send it belongs to has ended.
  expect_row(row(*service, b.id), {"Ready", 0, false, false});
  EXPECT_EQ(row(*service, a.id).status, "Sending");

  // A is cancelled while the silent controller is awaited: it counts as sent.
  ASSERT_TRUE(cancel_active_output_send(*service, {a.id}, count));
  ASSERT_TRUE(drive_until_idle(*service));
  expect_row(row(*service, a.id), {"Sent", 100, false, true});
  expect_row(row(*service, b.id), {"Ready", 0, false, true});
  // B never opened a connection: its cancel was seen before its turn came.
  EXPECT_EQ(controller.connection_count(), 1u);
  EXPECT_EQ(service->runtime_state().status_text(), "RIP output send cancellation applied.");
  // Nothing left to skip: a send that has finished cancels nothing.
  EXPECT_FALSE(cancel_active_output_send(*service, {a.id}, count));
  // `count` still held 1 from the cancel before, so the call sets it to 0 when there is nothing to
  // cancel.
  EXPECT_EQ(count, 0u);
}

TEST_F(TcpSendTest, AFailureAfterACancelledFileIsReportedAsTheFailure) {
  install_quick_sender();
  const auto service = make_service(0);
  // A's connection stalls, which leaves time to cancel it; B's is dropped after 64 KiB of its 16
  // MiB, which makes it fail.
  FakePrinterController controller(Scripts{{ControllerEnding::stall, 64 * 1024}, {ControllerEnding::drop, 64 * 1024}});
  service->settings().update_rip_settings([&](RipSettings& s) { s.output_tcp_port = controller.port(); });
  const auto a = add_output(*service, "A", {{"A.prt", 8u << 20}});
  const auto b = add_output(*service, "B", {{"B.prt", 16u << 20}});

  enqueue_rip_output_for_print(*service, {a.id, b.id}, 0);
  ASSERT_TRUE(controller.wait_for_finished(0, 10s));
  std::uint64_t count = 0;
  // Cancelling A skips only A; the same send goes on to B and fails there.
  ASSERT_TRUE(cancel_active_output_send(*service, {a.id}, count));
  ASSERT_TRUE(drive_until_idle(*service));

  expect_row(row(*service, a.id), {"Ready", 0, false, true});
  expect_row(row(*service, b.id), {"Send failed", 0, false, true});
  // The send has both a cancelled and a failed item, and the failure decides the status text and
  // raises the notice.
  EXPECT_EQ(service->runtime_state().status_text(), "RIP output send failed.");
  ASSERT_TRUE(service->runtime_state().notice_pending);
  EXPECT_EQ(service->runtime_state().notice.message.rfind("TCP/IP output send failed for B (B.prt): TCP output", 0), 0u)
      << service->runtime_state().notice.message;
}

// A controller that reads everything and stays silent gets the output to "Sent" but gives no proof
// of receipt, so the file must be kept; a closed connection is that proof.
TEST_F(TcpSendTest, DeleteAfterSendRemovesOnlyOutputsTheControllerConfirmed) {
  struct Case {
    const char* name;
    ControllerEnding ending;
    bool confirmed;
  };
  const Case cases[] = {{"controller closes", ControllerEnding::close_after_reading, true},
                        {"controller stays silent", ControllerEnding::stay_silent, false}};
  for (const Case& c : cases) [&] {
    SCOPED_TRACE(c.name);
    // Only the silent controller is meant to reach the silence limit.
    install_quick_sender(c.confirmed ? std::chrono::milliseconds(60s) : 1s);
    const auto service = make_service(0);
    FakePrinterController controller(Scripts{}, {c.ending});
    service->settings().update_rip_settings([&](RipSettings& s) {
      s.output_tcp_port = controller.port();
      s.output_tcp_delete_after_send = true;
    });
    // Registered directly from a written file; the path of the output is then read from the record
    // and not taken from that file.
    const std::string id =
        register_rip_output_group(*service, "T", {write_print_file("T.prt", 5000)}, {}, "ready", true, false, 1);
    ASSERT_FALSE(id.empty());
    // Path and folder are noted before the send, as the record they come from is gone afterwards
    // in the confirmed case.
    const std::string copy = service->rip_outputs().records().at(id).output_paths.at(0);
    const std::filesystem::path folder = std::filesystem::path(copy).parent_path();
    ASSERT_TRUE(std::filesystem::exists(copy));

    enqueue_rip_output_for_print(*service, {id}, 0);
    ASSERT_TRUE(drive_until_idle(*service));
    EXPECT_EQ(controller.connection_bytes().at(0).size(), 5000u);
    // A copy of the list, so the iterators found in it stay valid and can be compared by position.
    const auto messages = service->runtime_state().messages();
    const auto at = [&](const std::string& text) { return std::find(messages.begin(), messages.end(), text); };
    const auto deleted = at("[INFO] Deleted RIP output after successful TCP/IP send.");
    const auto sent = at("[OK] RIP output sent to printer: " + controller.endpoint_text() + " (T)");
    // The send is reported as done in both cases; only the deletion depends on the confirmation.
    ASSERT_NE(sent, messages.end());
    if (c.confirmed) {
      // Everything goes together: the record, its row, the file and the folder that held it.
      EXPECT_EQ(service->rip_outputs().records().count(id), 0u);
      EXPECT_EQ(service->rip_outputs().find_row(id), nullptr);
      EXPECT_FALSE(std::filesystem::exists(copy));
      EXPECT_FALSE(std::filesystem::exists(folder));
      ASSERT_NE(deleted, messages.end());
      // The deletion is reported before the success line, so a smaller index is expected for it.
      EXPECT_LT(deleted - messages.begin(), sent - messages.begin());
    } else {
      // The output keeps its row, file and record, and the warning names the file that was not
      // confirmed.
      EXPECT_EQ(row(*service, id).status, "Sent");
      EXPECT_TRUE(std::filesystem::exists(copy));
      EXPECT_EQ(service->rip_outputs().records().count(id), 1u);
      EXPECT_EQ(deleted, messages.end());
      EXPECT_TRUE(has_message(
          *service, "[WARN] RIP output kept after TCP/IP send: the printer did not confirm receipt (T.prt)."));
    }
  }();
}

}  // namespace
}  // namespace qor::test
