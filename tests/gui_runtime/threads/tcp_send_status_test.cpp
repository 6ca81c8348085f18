// The UI side of a send without a task: progress records and completions
// written by the test into the slot.

#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "tcp_send_fixture.h"

#include <gtest/gtest.h>

#include <future>

namespace qor::test {
namespace {

using gui::runtime::RuntimeTcpOutputSendCompletion;
using gui::runtime::RuntimeTcpOutputSendProgress;
using gui::runtime::TcpOutputSendItem;
using gui::runtime::TcpOutputSendItemResult;

// Each test gets one output with a parent row and three child rows, one per 10-byte file, plus an
// item_ describing the same output as a send. The helpers put that item into the service's send
// slot either still running or already finished, so the tests decide what the UI side reads.
class TcpSendStatusTest : public TcpSendTest {
 protected:
  void SetUp() override {
    TcpSendTest::SetUp();
    install_quick_sender();
    service_ = make_service(9100);
    t_ = add_output(*service_, "T", {{"T_S1.prt", 10}, {"T_S2.prt", 10}, {"T_S3.prt", 10}});
    item_.id = t_.id;
    // The parent id comes first, then the children in file order. file_output_ids below runs
    // parallel to files, so file 2 of a progress record maps to child_ids[1].
    item_.output_ids = {t_.id, t_.child_ids[0], t_.child_ids[1], t_.child_ids[2]};
    item_.title = "T";
    item_.files = t_.paths;
    item_.file_output_ids = {{t_.child_ids[0]}, {t_.child_ids[1]}, {t_.child_ids[2]}};
    item_.total_bytes = 30;
  }
  void TearDown() override {
    // The promise is fulfilled before the service goes, so a future still held in the slot is
    // ready by then. A test must not fulfil running_ itself, because a second set_value throws.
    if (running_) running_->set_value({});
    service_.reset();
    TcpSendTest::TearDown();
  }

  // A send that stays running until the test ends.
  void start_running() {
    // A fresh promise is needed for each send, since get_future may be called only once on it.
    running_.emplace();
    gui::runtime::RuntimeTcpOutputSendSlot send;
    send.items = {item_};
    send.endpoint_text = "127.0.0.1:9100";
    send.cancel_state = std::make_shared<gui::runtime::RuntimeTcpOutputSendCancelState>();
    send.progress_state = std::make_shared<gui::runtime::RuntimeTcpOutputSendProgressState>();
    // A failed ASSERT here leaves only this helper, not the calling test.
    ASSERT_TRUE(service_->rip_outputs().begin_send(std::move(send), [&] { return running_->get_future(); }));
  }
  // Callers fill in just the file number, the percentages and the waiting flag; the identity
  // fields are overwritten here. start_running must come first, because it supplies the
  // progress_state that is dereferenced.
  void publish(RuntimeTcpOutputSendProgress p) {
    auto& state = *service_->rip_outputs().send().progress_state;
    const std::lock_guard lock(state.mutex);
    // The counter and the record's revision move together under the lock. Refreshing twice on one
    // revision reports no change the second time.
    p.revision = ++state.updates;
    p.item_id = item_.id;
    p.output_ids = item_.output_ids;
    p.file_output_ids = item_.file_output_ids;
    p.title = "T";
    p.item_number = p.item_count = 1;
    p.file_count = 3;
    state.progress = std::move(p);
  }
  // A send that has finished with `completion`.
  void finish_with(RuntimeTcpOutputSendCompletion completion, bool delete_after_send = false) {
    std::promise<RuntimeTcpOutputSendCompletion> done;
    // The value is set before the future is handed out. The future keeps the shared state alive,
    // so the local promise may die when this helper returns.
    done.set_value(std::move(completion));
    gui::runtime::RuntimeTcpOutputSendSlot send;
    send.items = {item_};
    send.endpoint_text = "127.0.0.1:9100";
    send.delete_after_send = delete_after_send;
    ASSERT_TRUE(service_->rip_outputs().begin_send(std::move(send), [&] { return done.get_future(); }));
  }

  std::unique_ptr<RuntimeUnderTest> service_;
  SendableOutput t_;
  TcpOutputSendItem item_;
  // Empty in tests that never call start_running, which leaves TearDown nothing to fulfil.
  std::optional<std::promise<RuntimeTcpOutputSendCompletion>> running_;
};

TEST_F(TcpSendStatusTest, ProgressRecordsBecomeRowStatesAndTheStatusLine) {
  start_running();
  EXPECT_FALSE(refresh_tcp_send_status(*service_));  // nothing written yet

  RuntimeTcpOutputSendProgress first;
  first.file_number = 1;
  publish(first);
  ASSERT_TRUE(refresh_tcp_send_status(*service_));
  EXPECT_FALSE(refresh_tcp_send_status(*service_));  // the same revision again
  EXPECT_EQ(row(*service_, t_.id).status, "Sending 1/3");
  EXPECT_EQ(row(*service_, t_.child_ids[0]).status, "Sending");
  // Rows follow from the file number: with file 1 of 3 current, child 0 is sending and the later
  // children wait.
  EXPECT_EQ(row(*service_, t_.child_ids[1]).status, "Waiting");
  EXPECT_EQ(service_->runtime_state().status_text(), "Sending RIP output T file 1/3...");

  RuntimeTcpOutputSendProgress waiting;
  waiting.file_number = 3;
  waiting.item_percent = 100;
  waiting.file_percent = 100;
  waiting.waiting = true;
  publish(waiting);
  // The promise is still unfulfilled, so no completion is there to apply, yet this call also
  // brings the new progress record into the rows.
  apply_tcp_send_completion(*service_);
  EXPECT_EQ(row(*service_, t_.id).status, "Waiting printer 3/3");
  // No record for file 2 was ever published; being below the current number 3 is enough to count
  // as sent.
  EXPECT_EQ(row(*service_, t_.child_ids[1]).status, "Sent");
  EXPECT_EQ(row(*service_, t_.child_ids[2]).status, "Waiting printer");
  EXPECT_EQ(row(*service_, t_.child_ids[2]).progress_percent, 100);
  EXPECT_EQ(service_->runtime_state().status_text(),
            "Sending RIP output T file 3/3 100% (waiting for printer response)...");

  // The whole item cancelled while its second file is written.
  {
    // The inner block releases the lock before the refresh below runs on this same thread.
    const std::lock_guard lock(service_->rip_outputs().send().cancel_state->mutex);
    service_->rip_outputs().send().cancel_state->cancelled_ids.insert(t_.id);
  }
  RuntimeTcpOutputSendProgress second;
  // The number steps back from 3 to 2, which shows that rows are derived from the latest record
  // alone: child 2 goes from "Waiting printer" to "Ready".
  second.file_number = 2;
  second.item_percent = 40;
  second.file_percent = 20;
  publish(second);
  ASSERT_TRUE(refresh_tcp_send_status(*service_));
  EXPECT_EQ(row(*service_, t_.id).status, "Cancelling send 2/3");
  // The parent row takes item_percent, 40, not the current file's 20.
  EXPECT_EQ(row(*service_, t_.id).progress_percent, 40);
  EXPECT_EQ(row(*service_, t_.child_ids[0]).status, "Sent");
  EXPECT_EQ(row(*service_, t_.child_ids[1]).status, "Cancelling send");
  EXPECT_EQ(row(*service_, t_.child_ids[2]).status, "Ready");
  EXPECT_FALSE(row(*service_, t_.child_ids[2]).in_progress);
}

TEST_F(TcpSendStatusTest, CompletionsWithoutSentFilesLeaveRowsReadyOrSetTheirOutputsAtOnce) {
  // Every file cancelled before it started: the item is ok, the send is not.
  TcpOutputSendItemResult all_cancelled;
  // The per-file lists each hold three entries, matching item_.files by position.
  all_cancelled.item = item_;
  all_cancelled.ok = true;
  all_cancelled.cancelled = true;
  all_cancelled.file_sent.assign(3, false);
  all_cancelled.file_cancelled.assign(3, true);
  all_cancelled.file_confirmed.assign(3, false);
  RuntimeTcpOutputSendCompletion cancelled;
  cancelled.ok = false;
  cancelled.cancelled = true;
  cancelled.results = {all_cancelled};
  // Deletion is switched on both in the settings and in the send itself, so the file check at the
  // end proves that an unsent file is kept.
  service_->settings().update_rip_settings([&](RipSettings& s) { s.output_tcp_delete_after_send = true; });
  finish_with(cancelled, true);
  apply_tcp_send_completion(*service_);
  // The slot must be empty here, or the second finish_with below would be refused.
  EXPECT_FALSE(service_->rip_outputs().send_in_slot());
  EXPECT_EQ(row(*service_, t_.id).status, "Ready");
  EXPECT_EQ(row(*service_, t_.id).progress_percent, 0);
  EXPECT_EQ(service_->runtime_state().status_text(), "RIP output send cancellation applied.");
  EXPECT_TRUE(std::filesystem::exists(t_.paths[0]));

  // Per-file lists that do not match the files: all rows of the item at once.
  TcpOutputSendItemResult unlisted;
  unlisted.item = item_;
  // Zero id lists now stand against three files, and the sent, cancelled and confirmed lists stay
  // empty too. The failure therefore reaches all four rows through output_ids.
  unlisted.item.file_output_ids.clear();
  unlisted.ok = false;
  RuntimeTcpOutputSendCompletion failed;
  failed.ok = false;
  failed.results = {unlisted};
  finish_with(failed);
  apply_tcp_send_completion(*service_);
  for (const auto& id : item_.output_ids) EXPECT_EQ(row(*service_, id).status, "Send failed") << id;
  // No error text was set on the result, yet the notice still ends with a general reason after the
  // title.
  EXPECT_EQ(service_->runtime_state().notice.message, "TCP/IP output send failed for T: TCP/IP output send failed.");
}

// The slot's door itself: while a send holds it, running or finished with
// its completion not handed over, a new send is refused before its start
// runs and the held one stays; once handed over, the next one goes in.
TEST_F(TcpSendStatusTest, TheSlotRefusesANewSendUntilTheHeldOneIsHandedOver) {
  // The endpoint text is the only difference between the sends, so it tells which one the slot
  // holds.
  const auto send_to = [&](const std::string& endpoint) {
    gui::runtime::RuntimeTcpOutputSendSlot send;
    send.items = {item_};
    send.endpoint_text = endpoint;
    return send;
  };
  auto& outputs = service_->rip_outputs();
  for (const bool finished : {false, true}) {
    SCOPED_TRACE(finished ? "finished, not handed over" : "running");
    std::promise<RuntimeTcpOutputSendCompletion> held;
    ASSERT_TRUE(outputs.begin_send(send_to("127.0.0.1:9100"), [&] { return held.get_future(); }));
    // Fulfilled only after begin_send accepted it, so both rounds start alike and differ just in
    // whether the future is ready.
    if (finished) held.set_value({});
    bool second_started = false;
    std::promise<RuntimeTcpOutputSendCompletion> second;
    second.set_value({});
    EXPECT_FALSE(outputs.begin_send(send_to("127.0.0.1:9101"), [&] {
      second_started = true;
      return second.get_future();
    }));
    EXPECT_FALSE(second_started);
    EXPECT_EQ(outputs.send().endpoint_text, "127.0.0.1:9100");
    EXPECT_TRUE(outputs.send_in_slot());
    // A finished send still occupies the slot but no longer counts as running.
    EXPECT_EQ(outputs.send_running(), !finished);

    // The finished round has already set this value, and setting it twice would throw.
    if (!finished) held.set_value({});
    EXPECT_EQ(outputs.take_finished_send().endpoint_text, "127.0.0.1:9100");
    // The same promise can serve here only because the refused attempt never ran its start and so
    // never took the future.
    ASSERT_TRUE(outputs.begin_send(send_to("127.0.0.1:9101"), [&] {
      second_started = true;
      return second.get_future();
    }));
    EXPECT_TRUE(second_started);
    // Its value was set in advance, so it can be taken at once, which also empties the slot for
    // the next round.
    EXPECT_EQ(outputs.take_finished_send().endpoint_text, "127.0.0.1:9101");
  }
}

}  // namespace
}  // namespace qor::test
