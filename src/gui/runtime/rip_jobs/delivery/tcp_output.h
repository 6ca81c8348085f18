#pragma once

// Streams one print file to the printer controller over a plain TCP
// connection: no framing, no handshake. Connect, the first 48 bytes alone,
// the rest in 256 KiB reads sent in pieces of at most 1 MiB (optionally
// paced to 60 MiB/s), checks that every byte went out and the file did not
// change, half-close, then read and discard until the controller closes,
// resets or stays silent for 90 one-second waits. A controller that takes no
// byte of the file for 90 s fails the send. Runs on the caller's thread; the
// callbacks run there too.

#include "gui/runtime/rip_jobs/delivery/tcp_output_records.h"
#include "platform/tcp_socket.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace qor::gui::runtime {

// The time constants of a send. The program always uses the defaults; only
// tests replace them (with the clock, the sleep and the socket's wait).
struct TcpOutputTiming {
  std::chrono::milliseconds send_timeout{1000};   // SO_SNDTIMEO
  std::chrono::milliseconds response_wait{1000};  // one wait for the controller
  std::uint32_t silent_waits = 90;                // waits without data that end the wait
  // A controller that takes no byte of the file for this long has stopped
  // reading: the send fails instead of retrying its time-outs for ever.
  std::chrono::milliseconds stall_limit{90000};
  std::uint64_t safe_bytes_per_second = 62914560;
  std::chrono::milliseconds max_pace_sleep{100};
  std::function<std::chrono::steady_clock::time_point()> now;  // empty: the steady clock
  std::function<void(std::chrono::nanoseconds)> sleep;          // empty: this thread sleeps
};

struct TcpOutputSendSeams {
  TcpSocketOps* sockets = nullptr;  // null: the real socket calls
  TcpOutputTiming timing;
};

// No connection to the controller could be made (it is away, off, or
// refuses): nothing of the file went out.
class TcpOutputUnreachableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole file went out, but the connection ended before the controller
// acknowledged its last bytes (at most a segment's worth; more is a failure
// "printer did not acknowledge"): whether it has them cannot be known.
class TcpOutputUnconfirmedError : public std::runtime_error {
 public:
  TcpOutputUnconfirmedError(const std::string& message, std::uint64_t taken, std::uint64_t total)
      : std::runtime_error(message), taken_(taken), total_(total) {}
  std::uint64_t taken() const { return taken_; }
  std::uint64_t total() const { return total_; }

 private:
  std::uint64_t taken_;
  std::uint64_t total_;
};

// Returns once the file was sent and the wait for the controller ended.
// Throws std::invalid_argument "TCP output: endpoint host/port is empty",
// RipCancelledError "TCP output cancelled" when `cancelled` answers true,
// and std::runtime_error texts beginning "TCP output" on every failure.
// Empty callbacks are skipped.
void tcp_output_send_file(const std::string& path, const TcpOutputEndpoint& endpoint,
                          const TcpOutputProgressCallback& progress, const TcpOutputCancelCheck& cancelled,
                          const TcpOutputDiagnosticSink& diagnostics);
void tcp_output_send_file(const std::string& path, const TcpOutputEndpoint& endpoint,
                          const TcpOutputProgressCallback& progress, const TcpOutputCancelCheck& cancelled,
                          const TcpOutputDiagnosticSink& diagnostics, const TcpOutputSendSeams& seams);

// The error classes of the socket calls, in errno terms:
// - reset (a controller that closed hard; no error after the last byte):
//   ECONNRESET, ECONNABORTED, EPIPE, and ENOTCONN from the half-close;
// - retry (the send's piece is sent again at once): EAGAIN/EWOULDBLOCK
//   (the send time-out) and EINTR.
bool tcp_output_is_reset_error(int error, bool half_close);
bool tcp_output_is_retry_error(int error);

// The file's size, following links; throws "TCP output: cannot stat file: " + path.
std::uint64_t tcp_output_file_size(const std::string& path);
// st_mtim in nanoseconds; 0 when unavailable.
std::int64_t tcp_output_file_write_time(const std::string& path);

}  // namespace qor::gui::runtime
