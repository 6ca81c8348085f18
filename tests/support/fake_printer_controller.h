#pragma once

// A stand-in for the printer controller: a TCP listener on 127.0.0.1 (port 0,
// so the system picks a free one) served by a thread of its own. It records
// the bytes of every connection and ends each one as its script says. The
// printer send tests point the output endpoint at it.
//
// Declare it after anything whose destruction waits for a send (the runtime
// service): destroying the controller first closes every connection, so a
// send stuck on a stalled or silent connection ends.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qor::test {

enum class ControllerEnding {
  close_after_reading,  // read to the end of the stream, then close
  reset_after_reading,  // read to the end, acknowledge every byte read, then reset (SO_LINGER 0)
  stay_silent,          // read to the end, then neither answer nor close
  stall,                // stop reading after `after_bytes` (small receive buffer)
  drop,                 // reset after `after_bytes`
  answer_after_reading, // read to the end, write `answer` on the half-closed connection, then close
  keep_talking,         // read to the end, then one byte every `talk_interval`, `talk_count` times, then close
  trickle,              // read at most `after_bytes` every `talk_interval` (small receive buffer), close at the end
};

// What the connection received, written as PrintExp writes its captures:
// into root/temp, with lines naming the receive session in root/Log/rp.log.
struct ControllerCapture {
  std::filesystem::path root;  // empty: nothing is written
  std::string session = "s1";
  std::string base = "x";
  // 0: one file root/temp/<base>.prn; else the session folder
  // root/temp/<session> with <base>_section<i>.prn files of this many bytes.
  std::uint64_t split_bytes = 0;
  std::int64_t flip_offset = -1;  // this byte of the capture is inverted
  std::int64_t log_total = -1;    // the receive total rp.log reports; -1: what arrived
  bool write_log = true;
};

// How the sender ended a connection, as the controller's reads saw it.
enum class ConnectionEnd {
  open,   // not ended yet, or ended by the controller before the sender did
  eof,    // the ordinary end of a stream: all the sender meant to send came
  reset,  // an abortive end: whatever came may be cut off
};

struct ControllerScript {
  ControllerEnding ending = ControllerEnding::close_after_reading;
  std::uint64_t after_bytes = 0;
  std::string answer = "OK";
  std::uint32_t talk_count = 0;
  std::chrono::milliseconds talk_interval{20};
  ControllerCapture capture{};
};

class FakePrinterController {
 public:
  // Connection i follows scripts[i], later ones `fallback`. Without
  // `keep_bytes` only the counts are kept.
  // A `port` other than 0 listens there (a controller that comes back on the
  // port of one that went away).
  explicit FakePrinterController(std::vector<ControllerScript> scripts = {}, ControllerScript fallback = {},
                                 bool keep_bytes = true, std::uint16_t port = 0);
  ~FakePrinterController();
  FakePrinterController(const FakePrinterController&) = delete;
  FakePrinterController& operator=(const FakePrinterController&) = delete;

  std::uint16_t port() const { return port_; }
  std::string endpoint_text() const { return "127.0.0.1:" + std::to_string(port_); }

  std::size_t connection_count() const;
  // The bytes of each connection so far, in accept order.
  std::vector<std::string> connection_bytes() const;
  std::uint64_t bytes_received(std::size_t connection) const;

  // Each waits up to `limit`; false when the condition did not come.
  bool wait_for_connections(std::size_t count, std::chrono::milliseconds limit) const;
  bool wait_for_bytes(std::size_t connection, std::uint64_t bytes, std::chrono::milliseconds limit) const;
  // How the sender ended the connection; waits up to `limit` for an end
  // and gives ConnectionEnd::open when none came.
  ConnectionEnd wait_for_end(std::size_t connection, std::chrono::milliseconds limit) const;
  // The connection's stream ended (the sender half-closed) or was ended by the script.
  bool wait_for_finished(std::size_t connection, std::chrono::milliseconds limit) const;
  // For a connection the controller keeps open without reading (silent,
  // stalled): true when the sender has closed its end, seen as the reset
  // that answers a probe byte within `limit`.
  bool peer_closed(std::size_t connection, std::chrono::milliseconds limit);
  // The answer went out after the sender's half-close: the connection could
  // still carry data towards the sender.
  bool answered_after_half_close(std::size_t connection) const;

  // Closes the listener and every connection and joins the thread.
  void stop();

 private:
  struct Connection {
    int fd = -1;
    ControllerScript script;
    std::string bytes;
    std::uint64_t count = 0;
    bool reading = true;
    bool finished = false;
    bool answered = false;
    ConnectionEnd end = ConnectionEnd::open;
    std::uint32_t talk_left = 0;
    std::chrono::steady_clock::time_point next_talk{};
    std::chrono::steady_clock::time_point next_read{};  // trickle: no read before
  };

  void serve();
  void end_connection(Connection& c, bool reset);
  void end_of_stream(Connection& c);
  void talk(std::chrono::steady_clock::time_point now);
  int poll_timeout_ms(std::chrono::steady_clock::time_point now) const;

  std::vector<ControllerScript> scripts_;
  ControllerScript fallback_;
  bool keep_bytes_ = true;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Connection> connections_;
  bool stopping_ = false;
  std::thread thread_;
};

// A loopback port with nothing listening on it: connecting is refused.
std::uint16_t closed_loopback_port();

}  // namespace qor::test
