#include "gui/runtime/rip_jobs/delivery/tcp_output.h"

#include "gui/runtime/rip_jobs/delivery/tcp_output_file.h"
#include "rip/stream/stream_rip.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace qor::gui::runtime {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBufferBytes = 262144;  // 256 KiB, one per send
constexpr std::size_t kHeadBytes = 48;            // sent on its own before the body
constexpr std::size_t kMaxSendPiece = 1048576;    // at most 1 MiB per send call
constexpr std::size_t kResponseBytes = 1024;      // the controller's answers are read and dropped
// The most of a file's end that a lost acknowledgement can leave unconfirmed:
// the largest segment over loopback (64 KiB); real links carry less.
constexpr std::uint64_t kUnconfirmedTailBytes = 65536;

struct TcpOutputCounters {
  std::uint64_t bytes = 0;
  std::uint64_t socket_bytes = 0;
  std::uint64_t total = 0;
  std::uint64_t size_after = 0;
  std::uint64_t chunks = 0;
  std::uint64_t writes = 0;
  std::int64_t write_before = 0;  // reported from the timestamp check on
  std::int64_t write_after = 0;
};

// Everything one call of the sender works with.
struct TcpOutputSendContext {
  TcpSocketOps* sockets = nullptr;
  const TcpOutputTiming* timing = nullptr;
  const TcpOutputCancelCheck* cancelled = nullptr;
  const TcpOutputProgressCallback* progress = nullptr;
  const TcpOutputDiagnosticSink* diagnostics = nullptr;
  const TcpOutputEndpoint* endpoint = nullptr;
  int fd = -1;
  Clock::time_point start{};
  Clock::time_point last_moved{};  // the latest send call that took a byte
  TcpOutputCounters counters;
  int last_error = 0;  // errno of the latest failed socket call of this send
  std::uint64_t last_reported_acknowledged = 0;
};

[[noreturn]] void throw_tcp_output_cancelled() { throw RipCancelledError("TCP output cancelled"); }

void check_cancelled(const TcpOutputCancelCheck& cancelled) {
  if (cancelled && cancelled()) throw_tcp_output_cancelled();
}

// The system's own words for a socket error, with its number:
// "Connection reset by peer (104)".
std::string tcp_output_socket_error_text(const std::string& message, int error) {
  return message + ": " + std::generic_category().message(error) + " (" + std::to_string(error) + ")";
}

Clock::time_point steady_now(const TcpOutputTiming& timing) { return timing.now ? timing.now() : Clock::now(); }

void sleep_for(const TcpOutputTiming& timing, std::chrono::nanoseconds span) {
  if (timing.sleep) {
    timing.sleep(span);
  } else {
    std::this_thread::sleep_for(span);
  }
}

void emit_tcp_output_diagnostic(const TcpOutputDiagnosticSink& sink, const std::string& stage,
                                const std::string& detail, const TcpOutputCounters& counters,
                                std::int32_t socket_error = 0) {
  if (!sink) return;
  TcpOutputDiagnostic d;
  d.stage = stage;
  d.detail = detail;
  d.bytes = counters.bytes;
  d.socket_bytes = counters.socket_bytes;
  d.total = counters.total;
  d.size_before = counters.total;
  d.size_after = counters.size_after;
  d.chunks = counters.chunks;
  d.writes = counters.writes;
  d.write_before = counters.write_before;
  d.write_after = counters.write_after;
  d.socket_error = socket_error;
  sink(d);
}

void emit(const TcpOutputSendContext& ctx, const std::string& stage, const std::string& detail = {},
          std::int32_t socket_error = 0) {
  emit_tcp_output_diagnostic(*ctx.diagnostics, stage, detail, ctx.counters, socket_error);
}

[[noreturn]] void fail(const TcpOutputSendContext& ctx, const std::string& stage, const std::string& message) {
  emit(ctx, stage);
  throw std::runtime_error(message);
}

// Windows needs its socket library started and stopped around every use;
// POSIX sockets need nothing, so this always succeeds.
int tcp_output_start_sockets() { return 0; }

void tcp_output_connect(TcpSocketHandle& socket, TcpSocketOps& ops, const TcpOutputEndpoint& endpoint) {
  const std::string port = std::to_string(endpoint.port);
  const std::string where = endpoint.host + ":" + port;
  const TcpResolveResult resolved = ops.resolve(endpoint.host, port);
  if (resolved.code != 0 || resolved.addresses.empty()) {
    throw std::runtime_error("TCP output: cannot resolve endpoint " + where + ": " + std::to_string(resolved.code));
  }
  std::string failure;
  for (const TcpAddress& address : resolved.addresses) {
    const TcpSocketResult opened = ops.open_socket(address);
    if (opened.fd < 0) {
      failure = tcp_output_socket_error_text("socket failed", opened.error);
      continue;
    }
    socket.adopt(opened.fd);
    const int error = ops.connect(opened.fd, address);
    if (error == 0) return;
    failure = tcp_output_socket_error_text("connect failed", error);
    socket.reset();
  }
  std::string message = "TCP output: cannot connect to " + where;
  if (!failure.empty()) message += " (" + failure + ")";
  throw TcpOutputUnreachableError(message);
}

// The safe transfer speed: never ahead of 60 MiB/s on average since the
// start, in short sleeps so that a cancel is seen within 100 ms.
void tcp_output_pace_transfer(const TcpOutputSendContext& ctx, std::uint64_t bytes) {
  if (bytes == 0) return;
  const TcpOutputTiming& timing = *ctx.timing;
  const std::uint64_t rate = std::max<std::uint64_t>(1, timing.safe_bytes_per_second);
  const std::uint64_t ns = (bytes / rate) * 1000000000ull + (bytes % rate) * 1000000000ull / rate;
  const Clock::time_point due = ctx.start + std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
  const std::chrono::nanoseconds longest = timing.max_pace_sleep;
  for (;;) {
    check_cancelled(*ctx.cancelled);
    const Clock::time_point now = steady_now(timing);
    if (now >= due) return;
    sleep_for(timing, std::min<std::chrono::nanoseconds>(due - now, longest));
  }
}

// The bytes the controller took are those its side acknowledged: what the
// socket accepted less what still waits in it.
std::uint64_t acknowledged_bytes(const TcpOutputSendContext& ctx) {
  std::uint64_t taken = ctx.counters.socket_bytes;
  const std::int64_t queued = ctx.sockets->unacknowledged_bytes(ctx.fd);
  if (queued > 0) taken -= std::min<std::uint64_t>(taken, static_cast<std::uint64_t>(queued));
  return taken;
}

// The report before the first byte says 0 %, also for an empty file.
void report_progress(const TcpOutputSendContext& ctx, bool before_first_byte = false) {
  if (!*ctx.progress) return;
  TcpOutputProgress p;
  p.acknowledged = before_first_byte ? 0 : acknowledged_bytes(ctx);
  p.bytes = ctx.counters.bytes;
  p.total = ctx.counters.total;
  p.percent = before_first_byte ? 0.0f
              : p.total == 0    ? 100.0f
                           : static_cast<float>(std::min(100.0, static_cast<double>(p.bytes) * 100.0 /
                                                                     static_cast<double>(p.total)));
  (*ctx.progress)(p);
}

// While the socket holds bytes the controller has not taken yet (a full
// buffer, the wait for its answer), a new report for every change of what it
// acknowledged, so the caller's record of it stays current.
void report_acknowledged(TcpOutputSendContext& ctx) {
  if (!*ctx.progress) return;
  const std::uint64_t acknowledged = acknowledged_bytes(ctx);
  if (acknowledged == ctx.last_reported_acknowledged) return;
  ctx.last_reported_acknowledged = acknowledged;
  report_progress(ctx);
}

std::string taken_of_total(TcpOutputSendContext& ctx) {
  return std::to_string(acknowledged_bytes(ctx)) + " of " + std::to_string(ctx.counters.total) + " bytes";
}

[[noreturn]] void throw_tcp_output_stalled(TcpOutputSendContext& ctx) {
  throw std::runtime_error("TCP output: printer stopped reading after " + taken_of_total(ctx));
}

// A send that failed says how far the file got, as a stalled one does.
[[noreturn]] void throw_tcp_output_send_failed(TcpOutputSendContext& ctx, const std::string& why) {
  throw std::runtime_error("TCP output send failed after " + taken_of_total(ctx) + ": " + why);
}

void tcp_output_send_chunk(TcpOutputSendContext& ctx, const char* data, std::size_t length) {
  if (length == 0) return;
  ++ctx.counters.chunks;
  try {
    std::size_t offset = 0;
    while (offset < length) {
      check_cancelled(*ctx.cancelled);
      const std::size_t piece = std::min(kMaxSendPiece, length - offset);
      const TcpIoResult sent = ctx.sockets->send(ctx.fd, data + offset, piece);
      if (sent.count < 0) {
        ctx.last_error = sent.error;
        check_cancelled(*ctx.cancelled);
        if (tcp_output_is_retry_error(sent.error)) {
          if (steady_now(*ctx.timing) - ctx.last_moved >= ctx.timing->stall_limit) throw_tcp_output_stalled(ctx);
          report_acknowledged(ctx);
          continue;
        }
        throw_tcp_output_send_failed(
            ctx, std::generic_category().message(sent.error) + " (" + std::to_string(sent.error) + ")");
      }
      if (sent.count == 0) throw_tcp_output_send_failed(ctx, "connection closed");
      ++ctx.counters.writes;
      ctx.counters.socket_bytes += static_cast<std::uint64_t>(sent.count);
      ctx.last_moved = steady_now(*ctx.timing);
      offset += static_cast<std::size_t>(sent.count);
    }
  } catch (...) {
    emit(ctx, "send_failed", {}, ctx.last_error);
    throw;
  }
  ctx.counters.bytes += length;
  report_progress(ctx);
  if (ctx.endpoint->safe_transfer_speed) tcp_output_pace_transfer(ctx, ctx.counters.bytes);
}

// After the half-close: read and drop whatever the controller sends until it
// closes or resets the connection, or stays silent for the set number of
// waits in a row (counted anew after every answer).
std::string tcp_output_wait_printer_response(TcpOutputSendContext& ctx, int& error) {
  const TcpOutputTiming& timing = *ctx.timing;
  char answer[kResponseBytes];
  std::uint32_t silent = 0;
  for (;;) {
    check_cancelled(*ctx.cancelled);
    const TcpWaitResult waited = ctx.sockets->wait_readable(ctx.fd, timing.response_wait);
    if (waited.outcome == TcpWaitOutcome::failed) {
      if (waited.error == EINTR) continue;
      error = waited.error;
      ctx.last_error = waited.error;
      if (tcp_output_is_reset_error(waited.error, false)) return "printer_reset";
      throw std::runtime_error(tcp_output_socket_error_text("TCP output wait for printer failed", waited.error));
    }
    if (waited.outcome == TcpWaitOutcome::timed_out) {
      report_acknowledged(ctx);
      if (++silent >= timing.silent_waits) {
        error = 0;
        return "printer_no_response_timeout";
      }
      continue;
    }
    error = 0;
    check_cancelled(*ctx.cancelled);
    const TcpIoResult got = ctx.sockets->receive(ctx.fd, answer, sizeof answer);
    if (got.count > 0) {
      silent = 0;
      continue;
    }
    if (got.count == 0) return "printer_eof";
    ctx.last_error = got.error;
    if (got.error == EINTR || got.error == EAGAIN || got.error == EWOULDBLOCK) continue;
    if (tcp_output_is_reset_error(got.error, false)) {
      error = got.error;
      return "printer_reset";
    }
    throw std::runtime_error(tcp_output_socket_error_text("TCP output printer response failed", got.error));
  }
}

// A wait that ended by silence or by a reset says nothing about what the
// controller received: a pulled cable or a dead controller look the same.
// Nor does a close that came before the controller took the whole file. The
// bytes it never acknowledged tell. The FIN of the half-close takes one
// sequence number that is no file byte.
std::uint64_t tcp_output_unacknowledged_file_bytes(TcpOutputSendContext& ctx, bool fin_sent) {
  const std::int64_t queued = ctx.sockets->unacknowledged_bytes(ctx.fd);
  if (queued <= 0) return 0;  // none, or the system cannot tell
  const std::int64_t file_bytes = queued - (fin_sent ? 1 : 0);
  return file_bytes > 0 ? static_cast<std::uint64_t>(file_bytes) : 0;
}

void send_file(const std::string& path, const TcpOutputEndpoint& endpoint, const TcpOutputProgressCallback& progress,
               const TcpOutputCancelCheck& cancelled, const TcpOutputDiagnosticSink& diagnostics,
               const TcpOutputSendSeams& seams) {
  if (endpoint.host.empty() || endpoint.port == 0) {
    throw std::invalid_argument("TCP output: endpoint host/port is empty");
  }
  check_cancelled(cancelled);

  TcpOutputSendContext ctx;
  ctx.sockets = seams.sockets != nullptr ? seams.sockets : &posix_tcp_socket_ops();
  ctx.timing = &seams.timing;
  ctx.cancelled = &cancelled;
  ctx.progress = &progress;
  ctx.diagnostics = &diagnostics;
  ctx.endpoint = &endpoint;

  const std::uint64_t size = tcp_output_file_size(path);
  const std::int64_t write_before = tcp_output_file_write_time(path);
  ctx.counters.total = size;
  emit(ctx, "stat");

  TcpOutputFile file;
  if (!file.open(path)) fail(ctx, "open_failed", "TCP output: cannot open file: " + path);
  emit(ctx, "open_ok");

  const int started = tcp_output_start_sockets();
  if (started != 0) throw std::runtime_error("TCP output: WSAStartup failed: " + std::to_string(started));
  check_cancelled(cancelled);

  const std::string where = endpoint.host + ":" + std::to_string(endpoint.port);
  TcpSocketHandle socket(*ctx.sockets);
  try {
    tcp_output_connect(socket, *ctx.sockets, endpoint);
  } catch (...) {
    emit(ctx, "connect_failed", where);
    throw;
  }
  ctx.fd = socket.fd();
  emit(ctx, "connect_ok", where);
  // Until the whole body is handed over and checked, any end of the send (a
  // cancel, a failure, the close or the death of the program) reaches the
  // controller as a reset, never as the end of a whole job.
  if (const int error = ctx.sockets->set_abortive_close(ctx.fd, true); error != 0) {
    throw std::runtime_error(tcp_output_socket_error_text("TCP output: cannot set the abortive close", error));
  }
  ctx.sockets->set_send_timeout(ctx.fd, seams.timing.send_timeout);  // best effort

  std::vector<char> buffer(kReadBufferBytes, 0);
  report_progress(ctx, true);
  ctx.start = steady_now(seams.timing);
  ctx.last_moved = ctx.start;
  if (endpoint.safe_transfer_speed) emit(ctx, "safe_transfer_speed", "60 MiB/s");

  if (size > kHeadBytes) {
    const std::size_t got = file.read(buffer.data(), kHeadBytes);
    if (got < kHeadBytes) {
      emit(ctx, "read_failed", "initial_header");
      throw std::runtime_error("TCP output: failed while reading initial header: " + path);
    }
    emit(ctx, "initial_header_split", "48 bytes");
    tcp_output_send_chunk(ctx, buffer.data(), kHeadBytes);
  }
  while (!file.failed()) {
    check_cancelled(cancelled);
    const std::size_t got = file.read(buffer.data(), buffer.size());
    if (got == 0) break;
    tcp_output_send_chunk(ctx, buffer.data(), got);
  }
  if (file.bad()) fail(ctx, "read_failed", "TCP output: failed while reading file: " + path);

  TcpOutputCounters& c = ctx.counters;
  if (c.bytes != size) {
    fail(ctx, "byte_count_mismatch",
         "TCP output: local file read length changed during send: expected " + std::to_string(size) +
             " bytes, sent " + std::to_string(c.bytes) + " bytes");
  }
  if (c.socket_bytes != c.bytes) {
    fail(ctx, "socket_byte_count_mismatch",
         "TCP output: socket byte count mismatch: expected " + std::to_string(c.bytes) + " bytes, sent " +
             std::to_string(c.socket_bytes) + " socket bytes");
  }
  c.size_after = tcp_output_file_size(path);
  if (c.size_after != size) {
    fail(ctx, "file_changed",
         "TCP output: local file changed during send: expected " + std::to_string(size) + " bytes, current " +
             std::to_string(c.size_after) + " bytes");
  }
  c.write_before = write_before;
  c.write_after = tcp_output_file_write_time(path);
  if (c.write_before != 0 && c.write_after != 0 && c.write_before != c.write_after) {
    fail(ctx, "file_timestamp_changed", "TCP output: local file changed while sending");
  }
  emit(ctx, "send_complete");

  // The body is whole: from here on the connection ends in the ordinary way.
  ctx.sockets->set_abortive_close(ctx.fd, false);
  bool fin_sent = false;
  const int shut = ctx.sockets->shutdown_send(ctx.fd);
  if (shut == 0) {
    fin_sent = true;
    emit(ctx, "half_close_ok");
  } else if (tcp_output_is_reset_error(shut, true)) {
    ctx.last_error = shut;
    emit(ctx, "half_close_reset", {}, shut);
  } else {
    throw std::runtime_error(tcp_output_socket_error_text("TCP output shutdown failed", shut));
  }

  int wait_error = 0;
  const std::string end = tcp_output_wait_printer_response(ctx, wait_error);
  emit(ctx, end, {}, wait_error);
  const std::uint64_t missing = tcp_output_unacknowledged_file_bytes(ctx, fin_sent);
  if (missing > 0) {
    emit(ctx, "printer_unacknowledged", std::to_string(missing) + " bytes", wait_error);
    const std::string message = "TCP output: printer did not acknowledge " + std::to_string(missing) + " bytes";
    // Within the last segment or so the controller may well have read them:
    // its acknowledgement can be held back and then lost with its reset.
    // Anything more it has not got.
    if (missing > kUnconfirmedTailBytes) throw std::runtime_error(message);
    const std::uint64_t total = ctx.counters.total;
    throw TcpOutputUnconfirmedError(message, total - std::min(total, missing), total);
  }
  emit(ctx, "done");
}

}  // namespace

bool tcp_output_is_reset_error(int error, bool half_close) {
  return error == ECONNRESET || error == ECONNABORTED || error == EPIPE || (half_close && error == ENOTCONN);
}

bool tcp_output_is_retry_error(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

void tcp_output_send_file(const std::string& path, const TcpOutputEndpoint& endpoint,
                          const TcpOutputProgressCallback& progress, const TcpOutputCancelCheck& cancelled,
                          const TcpOutputDiagnosticSink& diagnostics) {
  send_file(path, endpoint, progress, cancelled, diagnostics, TcpOutputSendSeams{});
}

void tcp_output_send_file(const std::string& path, const TcpOutputEndpoint& endpoint,
                          const TcpOutputProgressCallback& progress, const TcpOutputCancelCheck& cancelled,
                          const TcpOutputDiagnosticSink& diagnostics, const TcpOutputSendSeams& seams) {
  send_file(path, endpoint, progress, cancelled, diagnostics, seams);
}

}  // namespace qor::gui::runtime
