/*
 * Runs tcp_output_send_file over real loopback connections against a fake printer controller in
 * the same process and checks what arrived, which stages were reported and how the send ended. A
 * test writes a file, starts a controller with a scripted ending and sends through a Sender, which
 * puts a RecordingSocketOps under the sender and collects its diagnostics and progress. Scripts on
 * that layer stand in for errors, silence and acknowledgement counts that a real connection would
 * not produce on demand, and a fake clock replaces real sleeping where pacing is measured.
 * Scripts, callbacks and timings have to be set before the send starts, and the controller is
 * stopped before the bytes of a connection are compared. Many cases also compare the count of open
 * descriptors before and after, so a leaked file or socket fails them.
 */
#include "gui/runtime/rip_jobs/delivery/tcp_output.h"

#include "rip/stream/stream_rip.h"
#include "rip_delivery/recording_socket_ops.h"
#include "support/child_process.h"
#include "support/fake_printer_controller.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <regex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace qor::gui::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ControllerEnding;
using test::FakePrinterController;
using test::RecordingSocketOps;

// The listing opens a descriptor of its own and counts it too. That adds the same one to each
// result, so two counts can be compared with each other, but a single count is one too high.
std::size_t open_descriptor_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The same size and seed give the same bytes on each run, since the standard fixes the output of
// mt19937. Bytes without a pattern make a lost, repeated or swapped piece show up in the
// comparison.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(generator() & 0xff);
  return bytes;
}

std::string write_file(const fs::path& folder, const std::string& name, const std::string& bytes) {
  const fs::path path = folder / name;
  test::write_text(path, bytes);
  return path.string();
}

// A numeric address, so the tests depend on no name lookup. Pacing is off unless asked for, which
// keeps the real clock from slowing the large files.
TcpOutputEndpoint loopback(std::uint16_t port, bool paced = false) {
  TcpOutputEndpoint e;
  e.host = "127.0.0.1";
  e.port = port;
  e.safe_transfer_speed = paced;
  return e;
}

// A steady clock that moves only when the sender sleeps.
struct FakeClock {
  // Time read through the seam is the start value plus the sum of the sleeps, so elapsed time
  // depends on the sender's own sleeping and not on the speed of the machine.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  std::chrono::nanoseconds longest_sleep{0};
  std::size_t sleeps = 0;

  // Both functions keep a pointer to this clock, so it must stay in place and outlive the send
  // that uses the timing.
  void install(TcpOutputTiming& timing) {
    timing.now = [this] { return now; };
    timing.sleep = [this](std::chrono::nanoseconds span) {
      ++sleeps;
      longest_sleep = std::max(longest_sleep, span);
      now += span;
    };
  }
};

struct SendRecord {
  std::vector<TcpOutputDiagnostic> diagnostics;
  std::vector<TcpOutputProgress> progress;

  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (const auto& d : diagnostics) out.push_back(d.stage);
    return out;
  }
  // Gives the first diagnostic of that name. A missing stage throws, which fails the test with the
  // name in the message. The reference points into the vector, so it does not survive a further
  // diagnostic being recorded.
  const TcpOutputDiagnostic& stage(const std::string& name) const {
    for (const auto& d : diagnostics) {
      if (d.stage == name) return d;
    }
    throw std::runtime_error("no stage " + name);
  }
};

// One sender with its recordings. The records are not cleared between sends, so the tests use a
// new Sender for each connection whose stages they check.
struct Sender {
  RecordingSocketOps sockets;
  TcpOutputSendSeams seams;
  SendRecord record;
  TcpOutputProgressCallback on_progress;  // called after the record
  TcpOutputCancelCheck cancelled;

  // The seams hold a pointer to this object's own sockets. A copied Sender would still send
  // through the sockets of the one it was copied from.
  Sender() { seams.sockets = &sockets; }

  void send(const std::string& path, const TcpOutputEndpoint& endpoint) {
    tcp_output_send_file(
        path, endpoint,
        [this](const TcpOutputProgress& p) {
          // The record comes first, so a hook that looks at it already finds the current report
          // there. A hook that changes the file or kills the process does so in the middle of the
          // send, between two steps of the sender.
          record.progress.push_back(p);
          if (on_progress) on_progress(p);
        },
        cancelled, [this](const TcpOutputDiagnostic& d) { record.diagnostics.push_back(d); }, seams);
  }
};

// Turns the outcome into one string, so a single comparison covers both whether the send failed
// and how. Only exceptions derived from std::exception are caught.
std::string error_text_of(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

TEST(TcpOutputSend, AFileArrivesWholeInHeadAndBodyPiecesWithEveryStage) {
  const fs::path folder = test::make_temp_dir("tcp_send");
  // The size is 8 MiB plus 51 bytes: a head of 48, then 8388611 bytes of body, which make 32
  // pieces of 262144 and a last one of 3. With the head that is the 34 chunks expected below.
  const std::string bytes = random_bytes(8388659, 7);
  const std::string path = write_file(folder, "job.prt", bytes);
  FakePrinterController controller;
  // Counted after the controller is up, so its listening socket is in both counts and only what
  // the send leaves open can make a difference.
  const std::size_t descriptors = open_descriptor_count();

  Sender s;
  s.send(path, loopback(controller.port()));
  EXPECT_EQ(open_descriptor_count(), descriptors);
  ASSERT_TRUE(controller.wait_for_finished(0, 10s));
  controller.stop();
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both 8 MiB strings on a failure.
  EXPECT_TRUE(controller.connection_bytes().at(0) == bytes);

  EXPECT_EQ(s.record.stages(),
            (std::vector<std::string>{"stat", "open_ok", "connect_ok", "initial_header_split", "send_complete",
                                      "half_close_ok", "printer_eof", "done"}));
  EXPECT_EQ(s.record.stage("connect_ok").detail, controller.endpoint_text());
  EXPECT_EQ(s.record.stage("initial_header_split").detail, "48 bytes");
  const TcpOutputDiagnostic& done = s.record.stage("done");
  EXPECT_EQ(done.chunks, 34u);
  EXPECT_EQ(done.bytes, bytes.size());
  EXPECT_EQ(done.socket_bytes, bytes.size());
  EXPECT_EQ(done.size_before, bytes.size());
  EXPECT_EQ(done.size_after, bytes.size());
  EXPECT_NE(done.write_before, 0);
  EXPECT_EQ(done.write_before, done.write_after);
  EXPECT_EQ(s.record.stage("stat").write_before, 0);  // filled from the timestamp check on
  ASSERT_FALSE(s.sockets.sends.empty());
  EXPECT_EQ(s.sockets.sends.front(), 48u);
  // Looks at the sizes asked for, not at what the socket accepted, so it is the sender's own piece
  // size that is held to 256 KiB.
  EXPECT_LE(*std::max_element(s.sockets.sends.begin(), s.sockets.sends.end()), 262144u);
  EXPECT_EQ(s.record.progress.front().bytes, 0u);
  EXPECT_EQ(s.record.progress.back().bytes, bytes.size());
  EXPECT_FLOAT_EQ(s.record.progress.back().percent, 100.0f);

  // Paced: the speed stage follows the connection at once.
  FakePrinterController paced_controller;
  Sender paced;
  FakeClock clock;
  // With the fake clock the paced send of 8 MiB does not sleep for real.
  clock.install(paced.seams.timing);
  paced.send(path, loopback(paced_controller.port(), true));
  const auto stages = paced.record.stages();
  ASSERT_GE(stages.size(), 4u);
  EXPECT_EQ(stages[2], "connect_ok");
  EXPECT_EQ(stages[3], "safe_transfer_speed");
  EXPECT_EQ(paced.record.stage("safe_transfer_speed").detail, "60 MiB/s");
}

TEST(TcpOutputSend, SmallFilesGoOutWithoutASeparateHead) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> sends;
    std::uint64_t chunks;
    bool split;
  };
  // The split stage needs at least one byte beyond the head. 48 bytes fit into one send and are
  // not split, 49 go out as 48 and 1, and an empty file makes no send call at all but still
  // connects, closes its half and waits for the printer.
  const Case cases[] = {{48, {48}, 1, false}, {49, {48, 1}, 2, true}, {0, {}, 0, false}};
  const fs::path folder = test::make_temp_dir("tcp_small");
  // The body is a lambda called at once for each case. A failing ASSERT returns from the lambda
  // only, so the remaining cases still run.
  for (const Case& c : cases) [&] {
    SCOPED_TRACE(c.size);
    const std::string bytes = random_bytes(c.size, 3);
    const std::string path = write_file(folder, "f" + std::to_string(c.size) + ".prt", bytes);
    FakePrinterController controller;
    Sender s;
    s.send(path, loopback(controller.port()));
    EXPECT_EQ(s.sockets.sends, c.sends);
    EXPECT_EQ(s.record.stage("done").chunks, c.chunks);
    const auto stages = s.record.stages();
    EXPECT_EQ(std::count(stages.begin(), stages.end(), "initial_header_split"), c.split ? 1 : 0);
    EXPECT_EQ(stages.at(stages.size() - 2), "printer_eof");
    controller.stop();
    EXPECT_TRUE(controller.connection_bytes().at(0) == bytes);
    if (c.size == 0) {
      ASSERT_EQ(s.record.progress.size(), 1u);
      EXPECT_EQ(s.record.progress[0].bytes, 0u);
      EXPECT_EQ(s.record.progress[0].total, 0u);
      // With a total of 0 there is nothing to divide by, so the percentage has to come out as a
      // plain 0 and not as the result of 0/0.
      EXPECT_EQ(s.record.progress[0].percent, 0.0f);
    }
  }();
}

TEST(TcpOutputSend, EndpointAndConnectFailuresSayWhatFailed) {
  const fs::path folder = test::make_temp_dir("tcp_connect");
  const std::string path = write_file(folder, "a.prt", "abc");
  const std::size_t descriptors = open_descriptor_count();

  // The refusal comes from the kernel because nothing listens on this port. The message carries
  // the system's text and errno, 111 for ECONNREFUSED on Linux.
  const std::uint16_t closed = test::closed_loopback_port();
  Sender s;
  EXPECT_EQ(error_text_of([&] { s.send(path, loopback(closed)); }),
            "TCP output: cannot connect to 127.0.0.1:" + std::to_string(closed) +
                " (connect failed: Connection refused (111))");
  EXPECT_EQ(s.record.stages(), (std::vector<std::string>{"stat", "open_ok", "connect_failed"}));
  EXPECT_EQ(s.record.stage("connect_failed").detail, "127.0.0.1:" + std::to_string(closed));
  EXPECT_EQ(open_descriptor_count(), descriptors);

  // Checked before the file: a missing file does not matter yet.
  for (const TcpOutputEndpoint& endpoint : {loopback(0), TcpOutputEndpoint{"", 9100, false}}) {
    Sender empty;
    try {
      empty.send((folder / "missing.prt").string(), endpoint);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "TCP output: endpoint host/port is empty");
    }
    // The endpoint check comes ahead of the first stage, so not even "stat" has been reported.
    EXPECT_TRUE(empty.record.diagnostics.empty());
  }

  Sender missing;
  // Here the endpoint is well formed but its port is closed. That the text names the file shows
  // that the file is looked at before a connection is tried.
  EXPECT_EQ(error_text_of([&] { missing.send((folder / "missing.prt").string(), loopback(closed)); }),
            "TCP output: cannot stat file: " + (folder / "missing.prt").string());

  Sender unresolvable;
  const std::string text = error_text_of([&] { unresolvable.send(path, TcpOutputEndpoint{"no such host.invalid", 9100, false}); });
  // Only the start of the text is compared, as rfind from position 0 finds the prefix there or
  // nowhere. What follows are the resolver's words, which differ between systems.
  EXPECT_EQ(text.rfind("TCP output: cannot resolve endpoint no such host.invalid:9100: ", 0), 0u) << text;
  EXPECT_EQ(open_descriptor_count(), descriptors);
}

TEST(TcpOutputSend, AResetAfterTheFileIsNoErrorButAResetDuringItIs) {
  const fs::path folder = test::make_temp_dir("tcp_reset");
  const std::string bytes = random_bytes(8u << 20, 11);
  const std::string path = write_file(folder, "job.prt", bytes);
  const std::size_t descriptors = open_descriptor_count();

  // A controller that read every byte before it reset: the file counts as
  // sent also when its last segment left with the FIN, whose acknowledgement
  // the controller's kernel holds back.
  for (const bool tail_with_fin : {false, true}) {
    SCOPED_TRACE(tail_with_fin ? "tail with the FIN" : "tail on its own");
    FakePrinterController controller({}, {ControllerEnding::reset_after_reading});
    Sender s;
    s.sockets.tail_with_fin = tail_with_fin;
    EXPECT_EQ(error_text_of([&] { s.send(path, loopback(controller.port())); }), "(no exception)");
    // The reset is kept in the record with its errno even though the send succeeds, so the log
    // still tells it apart from an orderly close.
    EXPECT_EQ(s.record.stage("printer_reset").socket_error, ECONNRESET);
    EXPECT_EQ(s.record.stages().back(), "done");
    controller.stop();
    EXPECT_TRUE(controller.connection_bytes().at(0) == bytes);
  }
  {
    // The controller takes 1 MiB of the 8 MiB and then drops the connection. The next send can
    // meet this as ECONNRESET or, once the reset has been noticed, as EPIPE, so the pattern below
    // allows both.
    FakePrinterController controller({}, {ControllerEnding::drop, 1u << 20});
    Sender s;
    const std::string text = error_text_of([&] { s.send(path, loopback(controller.port())); });
    // How far the file got, as a stall says it, and the system's own words
    // for the error, with its number.
    std::smatch match;
    EXPECT_TRUE(std::regex_match(text, match,
                                 std::regex(R"(TCP output send failed after (\d+) of 8388608 bytes: )"
                                            R"((Connection reset by peer \(104\)|Broken pipe \(32\)))")))
        << text;
    // The reset drops what still waited in the socket, so at least what the
    // controller read is counted.
    if (!match.empty()) {
      // EXPECT_TRUE goes on after a failed match, and stoull on an empty group would then throw,
      // so the number is read only when there is a match.
      EXPECT_GE(std::stoull(match[1].str()), 1u << 20);
    }
    EXPECT_EQ(s.record.stages().back(), "send_failed");
    EXPECT_NE(s.record.stage("send_failed").socket_error, 0);
    controller.stop();
    const std::string got = controller.connection_bytes().at(0);
    EXPECT_EQ(got.size(), 1u << 20);
    EXPECT_TRUE(bytes.compare(0, got.size(), got) == 0);
  }
  EXPECT_EQ(open_descriptor_count(), descriptors);
}

// A controller that stops taking bytes while the file is still being
// written ends the send with how far it got, instead of leaving it retrying
// its send time-outs for as long as one waits.
TEST(TcpOutputSend, AControllerThatStopsReadingFailsTheSendAfterTheStallLimit) {
  const fs::path folder = test::make_temp_dir("tcp_stall");
  // 24 MiB has to be more than the kernel buffers on both sides take in. Otherwise the whole file
  // would be accepted without a reader and the send would not block in the body.
  const std::string bytes = random_bytes(24u << 20, 12);
  const std::string path = write_file(folder, "job.prt", bytes);
  struct Case {
    const char* name;
    std::uint64_t reads;  // bytes the controller takes before it stops
  };
  const std::size_t descriptors = open_descriptor_count();
  for (const Case& c : {Case{"never reads", 0}, Case{"stops after 1 MiB", 1u << 20}}) [&] {
    SCOPED_TRACE(c.name);
    FakePrinterController controller({}, {ControllerEnding::stall, c.reads});
    Sender s;
    // The short time-out makes a blocked send call return every 20 ms, so the sender gets to
    // compare the time without progress with the stall limit, here after about 15 such calls.
    s.seams.timing.send_timeout = 20ms;
    s.seams.timing.stall_limit = 300ms;
    // Atomic because the test thread sets it while the sender reads it on the thread of
    // std::async.
    std::atomic<bool> give_up{false};
    s.cancelled = [&] { return give_up.load(); };
    auto sending = std::async(std::launch::async, [&] { return error_text_of([&] { s.send(path, loopback(controller.port())); }); });
    // A send that hung would also hang get() and the future's destructor. After 60 s the cancel
    // check turns true instead, the send ends, and the test fails rather than blocking the whole
    // run.
    if (sending.wait_for(60s) != std::future_status::ready) {
      give_up = true;
      ADD_FAILURE() << "the send still runs with the controller stalled";
    }
    // get() also orders the two threads: once it returns, the record written by the sending thread
    // can be read here without a lock.
    const std::string text = sending.get();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, std::regex("TCP output: printer stopped reading after ([0-9]+) of ([0-9]+) bytes")))
        << text;
    // The count is what the sender's socket accepted, which includes bytes still in kernel
    // buffers. It can therefore be above what the controller read, but not below it.
    EXPECT_GE(std::stoull(m[1]), c.reads);
    EXPECT_LT(std::stoull(m[1]), bytes.size());
    EXPECT_EQ(std::stoull(m[2]), bytes.size());
    EXPECT_EQ(s.record.stages().back(), "send_failed");
    EXPECT_EQ(controller.bytes_received(0), c.reads);
  }();
  EXPECT_EQ(open_descriptor_count(), descriptors);
}

TEST(TcpOutputSend, TheWaitEndsAfterNinetySilentWaitsCountedAnewAfterEachAnswer) {
  const fs::path folder = test::make_temp_dir("tcp_wait");
  const std::string path = write_file(folder, "job.prt", random_bytes(5000, 5));
  struct Case {
    const char* name;
    std::size_t readable_waits;
    std::size_t expected_waits;
  };
  for (const Case& c : {Case{"always silent", 0, 90}, Case{"answers 200 times", 200, 290}}) {
    SCOPED_TRACE(c.name);
    FakePrinterController controller({}, {ControllerEnding::stay_silent});
    Sender s;
    // The scripted waits return at once, so 90 waits of one second take no real time. In the
    // second case calls 0 to 199 report data and start the count anew, then 90 silent ones follow,
    // which makes 290.
    s.sockets.wait_script = [&](std::size_t call) -> std::optional<TcpWaitResult> {
      if (call < c.readable_waits) return TcpWaitResult{TcpWaitOutcome::readable, 0};
      return TcpWaitResult{TcpWaitOutcome::timed_out, 0};
    };
    // A count of 1 stands for one byte of answer. A count of 0 would mean that the controller
    // closed, and the wait would end as an EOF.
    s.sockets.receive_script = [](std::size_t) -> std::optional<TcpIoResult> { return TcpIoResult{1, 0}; };
    s.send(path, loopback(controller.port()));
    EXPECT_EQ(s.sockets.waits.size(), c.expected_waits);
    EXPECT_TRUE(std::all_of(s.sockets.waits.begin(), s.sockets.waits.end(), [](auto w) { return w == 1000ms; }));
    // Silence up to the limit is not an error: the stage is recorded and the job still ends with
    // "done".
    EXPECT_EQ(s.record.stages().at(s.record.stages().size() - 2), "printer_no_response_timeout");
    EXPECT_EQ(s.record.stages().back(), "done");
  }
}

TEST(TcpOutputSend, ControllersThatAnswerOrKeepTalkingEndWithTheirClose) {
  const fs::path folder = test::make_temp_dir("tcp_answer");
  const std::string bytes = random_bytes(300000, 9);
  const std::string path = write_file(folder, "job.prt", bytes);

  FakePrinterController answering({}, {ControllerEnding::answer_after_reading});
  Sender a;
  a.send(path, loopback(answering.port()));
  EXPECT_EQ(a.record.stages().at(a.record.stages().size() - 2), "printer_eof");
  // The half-close ends only the sending direction. The controller can still answer after it, and
  // the sender has to read that answer before it sees the EOF.
  EXPECT_TRUE(answering.answered_after_half_close(0));

  test::ControllerScript talking{ControllerEnding::keep_talking};
  talking.talk_count = 5;
  talking.talk_interval = 10ms;
  FakePrinterController talker({}, talking);
  Sender t;
  t.send(path, loopback(talker.port()));
  EXPECT_EQ(t.record.stages().at(t.record.stages().size() - 2), "printer_eof");
  // All five answers were read before the close, however the kernel grouped
  // them into reads.
  EXPECT_EQ(t.sockets.received_bytes, 5u);
}

TEST(TcpOutputSend, ACancelDuringTheWaitClosesTheConnection) {
  const fs::path folder = test::make_temp_dir("tcp_cancel");
  const std::string path = write_file(folder, "job.prt", random_bytes(70000, 1));
  FakePrinterController controller({}, {ControllerEnding::stay_silent});
  const std::size_t descriptors = open_descriptor_count();
  Sender s;
  // Turns true once the half-close is the latest stage, so the whole body is already out and the
  // cancel is noticed in the wait for the printer. The check for an empty record protects back()
  // in calls before the first stage.
  s.cancelled = [&] { return !s.record.diagnostics.empty() && s.record.diagnostics.back().stage == "half_close_ok"; };
  try {
    s.send(path, loopback(controller.port()));
    ADD_FAILURE() << "no exception";
  } catch (const RipCancelledError& e) {
    EXPECT_STREQ(e.what(), "TCP output cancelled");
  }
  ASSERT_TRUE(controller.wait_for_finished(0, 10s));
  EXPECT_EQ(open_descriptor_count(), descriptors + 1);  // the silent controller keeps its end open
  EXPECT_TRUE(controller.peer_closed(0, 10s));
}

TEST(TcpOutputSend, PacingKeepsTheAverageAtSixtyMebibytesPerSecondInShortSleeps) {
  const fs::path folder = test::make_temp_dir("tcp_pace");
  const fs::path path = folder / "big.prt";
  { std::ofstream(path, std::ios::binary); }
  // 120 MiB, which at 60 MiB/s takes 2 s.
  fs::resize_file(path, 125829120);  // sparse: reads cost no disk
  FakePrinterController controller;
  Sender s;
  FakeClock clock;
  clock.install(s.seams.timing);
  const auto start = clock.now;
  // Stays 0 if the stage is never reported, and the lower bound below then fails.
  std::chrono::nanoseconds at_complete{0};
  // The pieces count as sent but do not reach the socket, so 120 MiB need not pass through
  // loopback and a full socket buffer cannot disturb the measurement.
  s.sockets.send_script = [](std::size_t) { return test::SendStep{0, 0, true}; };
  // Called directly instead of through Sender::send, because the clock has to be read at the
  // moment the stage is reported. The sockets and the timing still come from the Sender's seams.
  tcp_output_send_file(
      path.string(), loopback(controller.port(), true), {}, {},
      [&](const TcpOutputDiagnostic& d) {
        if (d.stage == "send_complete") at_complete = clock.now - start;
      },
      s.seams);
  EXPECT_GE(at_complete, 2000ms);
  EXPECT_LT(at_complete, 2100ms);
  EXPECT_LE(clock.longest_sleep, 100ms);
  // Follows from the two bounds above: at least 2 s in sleeps of at most 100 ms need 20 sleeps or
  // more.
  EXPECT_GT(clock.sleeps, 19u);
}

TEST(TcpOutputSend, AFileThatChangesDuringTheSendFails) {
  const fs::path folder = test::make_temp_dir("tcp_change");
  const std::size_t size = 1u << 20;
  struct Case {
    const char* name;
    std::function<void(const std::string& path, const TcpOutputProgress& p)> change;
    std::string stage;
    std::string message;
  };
  const Case cases[] = {
      {"grows", [](const std::string& path, const TcpOutputProgress& p) {
         // Ten bytes are appended at the first report, before the body is read. The sender reads
         // on to the real end of the file, so it counts 1048576 + 10 = 1048586 bytes.
         if (p.bytes == 0) std::ofstream(path, std::ios::binary | std::ios::app) << "0123456789";
       },
       "byte_count_mismatch",
       "TCP output: local file read length changed during send: expected 1048576 bytes, sent 1048586 bytes"},
      {"shrinks after the last read", [size](const std::string& path, const TcpOutputProgress& p) {
         // By now the whole file has been read, so the byte count is right and only a fresh look
         // at the size finds 1048575. Truncating also moves the write time, but the size is the
         // difference that gets reported.
         if (p.bytes == size) fs::resize_file(path, size - 1);
       },
       "file_changed", "TCP output: local file changed during send: expected 1048576 bytes, current 1048575 bytes"},
      {"is rewritten with the same size", [](const std::string& path, const TcpOutputProgress& p) {
         if (p.bytes != 0) return;
         // Leaves the access time alone and sets the write time to a fixed moment in 1970. Size
         // and content stay the same, so the timestamp is the only thing left to give the change
         // away.
         const timespec times[2] = {{0, UTIME_OMIT}, {1000000, 5}};
         ::utimensat(AT_FDCWD, path.c_str(), times, 0);
       },
       "file_timestamp_changed", "TCP output: local file changed while sending"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write_file(folder, std::string(c.name) + ".prt", random_bytes(size, 2));
    FakePrinterController controller;
    Sender s;
    s.on_progress = [&](const TcpOutputProgress& p) { c.change(path, p); };
    EXPECT_EQ(error_text_of([&] { s.send(path, loopback(controller.port())); }), c.message);
    EXPECT_EQ(s.record.stages().back(), c.stage);
  }
}

TEST(TcpOutputSend, SendCallsAreRetriedOnTimeOutsAndInterruptsOnly) {
  const fs::path folder = test::make_temp_dir("tcp_retry");
  const std::string bytes = random_bytes(600000, 4);
  const std::string path = write_file(folder, "job.prt", bytes);
  struct Case {
    const char* name;
    std::function<test::SendStep(std::size_t)> script;
    std::string error;  // empty: the file arrives whole
  };
  const Case cases[] = {
      {"time-out and interrupt", [](std::size_t call) {
         // Call 0 is the head, so call 1 is the first piece of the body. It times out, its repeat
         // is interrupted, and call 3 finally delivers it.
         if (call == 1) return test::SendStep{EAGAIN};
         if (call == 2) return test::SendStep{EINTR};
         return test::SendStep{};
       }, ""},
      {"short counts", [](std::size_t) { return test::SendStep{0, 70000}; }, ""},
      {"other errors", [](std::size_t call) { return call == 1 ? test::SendStep{EACCES} : test::SendStep{}; },
       "TCP output send failed after 48 of 600000 bytes: Permission denied (13)"},
      {"nothing accepted", [](std::size_t call) { return call == 1 ? test::SendStep{0, 0} : test::SendStep{}; },
       "TCP output send failed after 48 of 600000 bytes: connection closed"},
  };
  const std::size_t descriptors = open_descriptor_count();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePrinterController controller;
    Sender s;
    s.sockets.send_script = c.script;
    if (c.error.empty()) {
      s.send(path, loopback(controller.port()));
      const TcpOutputDiagnostic& done = s.record.stage("done");
      EXPECT_EQ(done.socket_bytes, bytes.size());
      if (c.name == std::string("short counts")) {
        // With at most 70000 bytes accepted per call, a piece of 262144 bytes needs four writes:
        // three full ones and a last one of 52144.
        EXPECT_GT(done.writes, done.chunks);  // the rest of each piece went again
      } else {
        // Only calls that succeeded count as writes, while the recorder also lists the two that
        // failed.
        EXPECT_EQ(s.sockets.sends.size(), done.writes + 2);  // the failed calls, each repeated
      }
      controller.stop();
      EXPECT_TRUE(controller.connection_bytes().at(0) == bytes);
    } else {
      EXPECT_EQ(error_text_of([&] { s.send(path, loopback(controller.port())); }), c.error);
      EXPECT_EQ(s.record.stages().back(), "send_failed");
      // Of the texts above only the one for EACCES contains "13". When the socket accepts 0 bytes
      // there is no errno to report, so the stage carries 0.
      EXPECT_EQ(s.record.stage("send_failed").socket_error, c.error.find("13") != std::string::npos ? EACCES : 0);
    }
  }
  EXPECT_EQ(open_descriptor_count(), descriptors);
}

// However the wait ends (silence, reset, or the controller's own close),
// file bytes it never acknowledged mean it did not take the whole file.
TEST(TcpOutputSend, BytesThePrinterNeverAcknowledgedFailTheSendHoweverTheWaitEnds) {
  const fs::path folder = test::make_temp_dir("tcp_unacked");
  const std::string path = write_file(folder, "job.prt", random_bytes(10000, 8));
  enum class End { silent, reset, closed };
  struct Case {
    const char* name;
    End end;
    std::int64_t queued;  // what the socket reports, our FIN included
    std::string error;
  };
  // The FIN takes up one sequence number and is taken off the count: 4097 queued means 4096 file
  // bytes, and 1 means none. A count of 0 must not turn into -1, and a reported -1 means unknown,
  // which does not fail the send.
  const Case cases[] = {
      {"silent, all acknowledged but the FIN", End::silent, 1, ""},
      {"silent, file bytes outstanding", End::silent, 4097, "TCP output: printer did not acknowledge 4096 bytes"},
      {"reset, file bytes outstanding", End::reset, 101, "TCP output: printer did not acknowledge 100 bytes"},
      {"reset, nothing outstanding", End::reset, 0, ""},
      {"closed, file bytes outstanding", End::closed, 201, "TCP output: printer did not acknowledge 200 bytes"},
      {"closed, nothing outstanding", End::closed, 0, ""},
      {"the system cannot tell", End::silent, -1, ""},
  };
  const std::size_t descriptors = open_descriptor_count();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePrinterController controller({}, {ControllerEnding::stay_silent});
    Sender s;
    s.sockets.unacknowledged = c.queued;
    s.sockets.wait_script = [&](std::size_t) -> std::optional<TcpWaitResult> {
      // A reset and a close both make the socket readable. Only the receive that follows tells
      // them apart, with ECONNRESET for the one and a count of 0 for the other.
      return TcpWaitResult{c.end == End::silent ? TcpWaitOutcome::timed_out : TcpWaitOutcome::readable, 0};
    };
    s.sockets.receive_script = [&](std::size_t) -> std::optional<TcpIoResult> {
      return c.end == End::reset ? TcpIoResult{-1, ECONNRESET} : TcpIoResult{0, 0};
    };
    const std::string end = c.end == End::reset    ? "printer_reset"
                            : c.end == End::closed ? "printer_eof"
                                                   : "printer_no_response_timeout";
    if (c.error.empty()) {
      s.send(path, loopback(controller.port()));
      EXPECT_EQ(s.record.stages().back(), "done");
    } else {
      EXPECT_EQ(error_text_of([&] { s.send(path, loopback(controller.port())); }), c.error);
      EXPECT_EQ(s.record.stages().back(), "printer_unacknowledged");
    }
    // stage() throws for a name that was not recorded. The way the wait ended has to be in the
    // record also when the missing acknowledgement then fails the send.
    EXPECT_NO_THROW(s.record.stage(end));
  }
  EXPECT_EQ(open_descriptor_count(), descriptors);
}

TEST(TcpOutputSend, AHalfCloseResetStillCountsAsSentOtherShutdownFailuresDoNot) {
  const fs::path folder = test::make_temp_dir("tcp_shutdown");
  const std::string path = write_file(folder, "job.prt", random_bytes(1000, 6));
  {
    FakePrinterController controller;
    Sender s;
    // ENOTCONN from the half-close means that the connection is already gone. That alone does not
    // decide about the job: the wait still runs, and the count of 0 unacknowledged bytes lets it
    // pass.
    s.sockets.shutdown_error = ENOTCONN;
    s.sockets.unacknowledged = 0;
    // The injected error keeps the shutdown from the real socket, so the controller gets no FIN
    // and would not close in return. The scripts supply that EOF.
    s.sockets.wait_script = [](std::size_t) -> std::optional<TcpWaitResult> {
      return TcpWaitResult{TcpWaitOutcome::readable, 0};
    };
    s.sockets.receive_script = [](std::size_t) -> std::optional<TcpIoResult> { return TcpIoResult{0, 0}; };
    s.send(path, loopback(controller.port()));
    EXPECT_EQ(s.record.stage("half_close_reset").socket_error, ENOTCONN);
    EXPECT_EQ(s.record.stages().back(), "done");
  }
  {
    FakePrinterController controller;
    Sender s;
    s.sockets.shutdown_error = EINVAL;
    EXPECT_EQ(error_text_of([&] { s.send(path, loopback(controller.port())); }),
              "TCP output shutdown failed: Invalid argument (22)");
  }
}

TEST(TcpOutputSend, TheConnectionAndTheFileAreNotInheritedByChildProcesses) {
  const fs::path folder = test::make_temp_dir("tcp_cloexec");
  const std::string path = write_file(folder, "job.prt", random_bytes(100, 6));
  std::set<int> before;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) before.insert(std::stoi(entry.path().filename().string()));
  FakePrinterController controller;
  Sender s;
  std::vector<int> inherited;
  std::size_t seen = 0;
  // The descriptors are examined from inside the progress reports, since the file and the
  // connection are open only while the send runs.
  s.on_progress = [&](const TcpOutputProgress&) {
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      const int fd = std::stoi(entry.path().filename().string());
      if (before.count(fd) != 0) continue;
      const int flags = ::fcntl(fd, F_GETFD);
      if (flags < 0) continue;  // the listing's own descriptor, closed by now
      ++seen;
      if ((flags & FD_CLOEXEC) == 0) inherited.push_back(fd);
    }
  };
  s.send(path, loopback(controller.port()));
  EXPECT_GE(seen, 4u);  // the file and the socket, reported twice
  EXPECT_TRUE(inherited.empty());
}

// The parent hands the port and the file to the child through these environment variables. Without
// them the child case skips itself, even in a run that includes disabled tests.
constexpr char kKillChildPort[] = "ZELVO_TEST_KILLED_SEND_PORT";
constexpr char kKillChildFile[] = "ZELVO_TEST_KILLED_SEND_FILE";

// The child of the kill case below: sends the file and dies by SIGKILL once
// 1 MiB of it has been handed to the socket.
TEST(TcpOutputSendKilledChild, DISABLED_Run) {
  const char* port = std::getenv(kKillChildPort);
  const char* file = std::getenv(kKillChildFile);
  if (port == nullptr || file == nullptr) GTEST_SKIP() << "a child of the kill case only";
  Sender s;
  s.on_progress = [](const TcpOutputProgress& p) {
    // SIGKILL cannot be caught, so no destructor or other cleanup runs. What the controller then
    // sees depends only on the state the socket was already in when the kernel closed it.
    if (p.bytes >= (1u << 20)) std::raise(SIGKILL);
  };
  s.send(file, loopback(static_cast<std::uint16_t>(std::atoi(port))));
}

// A connection ends as a whole job only after the whole body went out and
// passed its checks; any earlier end (a cancel, a failed check, the death of
// the program) reaches the controller as a reset, so that a cut-off print
// file never looks whole.
TEST(TcpOutputSend, OnlyAWholeBodyEndsLikeAWholeJobEveryEarlierEndIsAReset) {
  const fs::path folder = test::make_temp_dir("tcp_abort");
  const std::string bytes = random_bytes(8u << 20, 21);
  enum class Stop { none, cancel, grows, killed };
  struct Case {
    const char* name;
    Stop stop;
    test::ConnectionEnd end;
  };
  const Case cases[] = {
      {"whole job", Stop::none, test::ConnectionEnd::eof},
      {"cancelled mid-body", Stop::cancel, test::ConnectionEnd::reset},
      {"the file grew, the check after the body failed", Stop::grows, test::ConnectionEnd::reset},
      {"the program was killed mid-body", Stop::killed, test::ConnectionEnd::reset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write_file(folder, "job.prt", bytes);
    FakePrinterController controller;
    if (c.stop == Stop::killed) {
      // The test program starts itself again with a filter for the child case. A process of its
      // own is needed because the kill would otherwise end the whole test run.
      const std::string self = fs::read_symlink("/proc/self/exe").string();
      test::ChildProcess child({self, "--gtest_filter=TcpOutputSendKilledChild.DISABLED_Run",
                                "--gtest_also_run_disabled_tests"},
                               {{kKillChildPort, std::to_string(controller.port())}, {kKillChildFile, path}});
      const auto code = child.wait_exit(60s);
      ASSERT_TRUE(code.has_value()) << "the child did not end";
      // Death by a signal is reported the way a shell does it, as 128 plus the signal number: 137
      // for SIGKILL.
      EXPECT_EQ(*code, 128 + SIGKILL) << child.err();
    } else {
      Sender s;
      std::atomic<bool> cancel{false};
      s.cancelled = [&] { return cancel.load(); };
      s.on_progress = [&](const TcpOutputProgress& p) {
        if (p.bytes < (1u << 20)) return;
        if (c.stop == Stop::cancel) cancel = true;
        // Growth starts after 1 MiB, while the sender is still reading. This may run for several
        // reports, which does no harm, since one extra byte is enough to fail the check after the
        // body.
        if (c.stop == Stop::grows && p.bytes < (2u << 20)) {
          std::ofstream(path, std::ios::binary | std::ios::app) << "more";
        }
      };
      const std::string text = error_text_of([&] { s.send(path, loopback(controller.port())); });
      // Compares two truth values: the send has to succeed in the whole-job case and to throw in
      // the others.
      EXPECT_EQ(text == "(no exception)", c.stop == Stop::none) << text;
    }
    EXPECT_EQ(controller.wait_for_end(0, 20s), c.end);
    controller.stop();
    const std::string got = controller.connection_bytes().at(0);
    // Compares only the common length. A send that was cut short delivers less than the original,
    // and the grown file may deliver more, namely the appended bytes.
    EXPECT_TRUE(bytes.compare(0, std::min(got.size(), bytes.size()), got, 0, std::min(got.size(), bytes.size())) == 0);
    if (c.stop == Stop::none) {
      EXPECT_EQ(got.size(), bytes.size());
    }
    // The cases share one file name, and the growing case leaves its file longer than it was. Each
    // case therefore starts from a newly written one.
    fs::remove(path);
  }
}

}  // namespace
}  // namespace qor::gui::runtime
