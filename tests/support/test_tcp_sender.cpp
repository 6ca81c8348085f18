/*
 * Sends one file to a TCP endpoint with short polls and non-waiting sends, half-closes the
 * connection, then discards what the peer sends until it closes, resets or stays silent too long.
 * One counters record is shared by the local lambdas: the send loop advances it, and both progress
 * reports and diagnostics take their figures from it. The file is sized and opened before the
 * connection is made, so a missing file fails without reaching a peer.
 */
#include "support/test_tcp_sender.h"

#include "rip/stream/stream_rip.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace qor::test {
namespace {

using gui::runtime::TcpOutputDiagnostic;
using gui::runtime::TcpOutputProgress;

// How long one wait for the socket lasts before the cancel check runs again.
constexpr int kSliceMs = 10;

// Owns one descriptor, so a throw anywhere after the connect still closes it. Copying is deleted
// because two owners would close the same number twice; -1 means there is nothing to close.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// Tries the resolved addresses of the given host in order and returns the first connected
// descriptor, which the caller then owns. If none connects, the exception carries the reason of
// the last address tried.
int connect_loopback(const gui::runtime::TcpOutputEndpoint& endpoint) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  const std::string where = endpoint.host + ":" + std::to_string(endpoint.port);
  const int rc = ::getaddrinfo(endpoint.host.c_str(), std::to_string(endpoint.port).c_str(), &hints, &list);
  if (rc != 0 || list == nullptr) {
    throw std::runtime_error("TCP output: cannot resolve endpoint " + where + ": " + std::to_string(rc));
  }
  std::string failure;
  int fd = -1;
  for (addrinfo* a = list; a != nullptr && fd < 0; a = a->ai_next) {
    const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) {
      failure = "socket failed: " + errno_text(errno);
      continue;
    }
    if (::connect(s, a->ai_addr, a->ai_addrlen) == 0) {
      fd = s;
    } else {
      // The text is built before close(), which may overwrite errno.
      failure = "connect failed: " + errno_text(errno);
      ::close(s);
    }
  }
  ::freeaddrinfo(list);
  if (fd < 0) throw std::runtime_error("TCP output: cannot connect to " + where + " (" + failure + ")");
  return fd;
}

}  // namespace

void test_tcp_output_send_file(const std::string& path, const gui::runtime::TcpOutputEndpoint& endpoint,
                               const gui::runtime::TcpOutputProgressCallback& progress,
                               const gui::runtime::TcpOutputCancelCheck& cancelled,
                               const gui::runtime::TcpOutputDiagnosticSink& diagnostics,
                               const TestTcpSenderOptions& options) {
  if (endpoint.host.empty() || endpoint.port == 0) {
    throw std::invalid_argument("TCP output: endpoint host/port is empty");
  }
  TcpOutputDiagnostic counters;
  const auto check_cancel = [&] {
    if (cancelled && cancelled()) throw RipCancelledError("TCP output cancelled");
  };
  // Works on a copy of the counters, so the stage, detail and error of one event never carry over
  // into the next.
  const auto emit = [&](const char* stage, std::string detail = {}, int socket_error = 0) {
    if (!diagnostics) return;
    TcpOutputDiagnostic d = counters;
    d.stage = stage;
    d.detail = std::move(detail);
    d.socket_error = socket_error;
    diagnostics(d);
  };
  const auto report = [&] {
    if (!progress) return;
    // A total of 0 is taken apart to avoid dividing by it. A file that grows during the send can
    // push bytes past total, hence the cap; 50 of 200 bytes gives 25.
    const float percent = counters.total == 0 ? 100.0f
                                               : static_cast<float>(std::min(100.0, static_cast<double>(counters.bytes) *
                                                                                        100.0 / counters.total));
    progress(TcpOutputProgress{counters.bytes, counters.total, counters.bytes == 0 ? 0.0f : percent});
  };

  check_cancel();
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) throw std::runtime_error("TCP output: cannot stat file: " + path);
  // This size is the reference for the byte count check after the send loop.
  counters.total = counters.size_before = size;
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("TCP output: cannot open file: " + path);

  check_cancel();
  const std::string where = endpoint.host + ":" + std::to_string(endpoint.port);
  const Socket socket(connect_loopback(endpoint));
  emit("connect_ok", where);
  report();

  // A piece size of 0 is raised to 1: with an empty buffer the first read would return nothing and
  // look like the end of the file.
  std::vector<char> piece(std::max<std::size_t>(1, std::min<std::size_t>(options.piece_bytes, 256 * 1024)));
  for (;;) {
    check_cancel();
    file.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    // The last read usually comes up short and sets the stream's fail state, yet gcount() still
    // gives the tail. With 256 KiB pieces, a 600 KiB file yields 256, 256 and 88 KiB, then 0.
    const auto got = static_cast<std::size_t>(file.gcount());
    if (got == 0) break;
    ++counters.chunks;
    std::size_t offset = 0;
    while (offset < got) {
      pollfd p{socket.fd(), POLLOUT, 0};
      // Waiting in slices brings a stalled peer's send back to the cancel check about every 10 ms.
      const int ready = ::poll(&p, 1, kSliceMs);
      check_cancel();
      if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
      // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that
      // would end the test process. MSG_DONTWAIT is needed because a writable socket may have room
      // for only part of the piece, and a blocking send would hold up the cancel check.
      const ssize_t sent = ::send(socket.fd(), piece.data() + offset, got - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        const int code = errno;
        emit("send_failed", {}, code);
        throw std::runtime_error("TCP output send failed: " + errno_text(code));
      }
      // A send may take fewer bytes than offered, so the loop goes on from the new offset.
      // socket_bytes grows with each send, bytes only once the whole piece is out.
      offset += static_cast<std::size_t>(sent);
      counters.socket_bytes += static_cast<std::uint64_t>(sent);
      ++counters.writes;
    }
    counters.bytes += got;
    report();
  }
  if (file.bad()) throw std::runtime_error("TCP output: failed while reading file: " + path);
  // Catches a file that shrank or grew between the size query and the last read.
  if (counters.bytes != size) {
    emit("byte_count_mismatch");
    throw std::runtime_error("TCP output: local file read length changed during send: expected " +
                             std::to_string(size) + " bytes, sent " + std::to_string(counters.bytes) + " bytes");
  }
  emit("send_complete");

  // Closing only the write side tells the peer that the data has ended while its answer can still
  // be received. A connection already lost at this point is reported, not thrown, and the wait
  // below still runs.
  if (::shutdown(socket.fd(), SHUT_WR) == 0) {
    emit("half_close_ok");
  } else if (errno == ECONNRESET || errno == EPIPE || errno == ENOTCONN) {
    emit("half_close_reset", {}, errno);
  } else {
    throw std::runtime_error("TCP output shutdown failed: " + errno_text(errno));
  }

  const auto silence_start = std::chrono::steady_clock::now();
  auto last_heard = silence_start;
  std::string end_stage;
  int end_error = 0;
  char discard[1024];
  while (end_stage.empty()) {
    check_cancel();
    pollfd p{socket.fd(), POLLIN, 0};
    const int ready = ::poll(&p, 1, kSliceMs);
    if (ready < 0 && errno != EINTR) throw std::runtime_error("TCP output wait for printer failed: " + errno_text(errno));
    if (ready <= 0) {
      // The limit runs from the last byte heard, not from the half-close, so a peer that keeps
      // talking is never timed out. It is tested only when a poll brings nothing.
      if (std::chrono::steady_clock::now() - last_heard >= options.silence_limit) end_stage = "printer_no_response_timeout";
      continue;
    }
    check_cancel();
    const ssize_t got = ::recv(socket.fd(), discard, sizeof discard, 0);
    if (got > 0) {
      last_heard = std::chrono::steady_clock::now();
    } else if (got == 0) {
      // Zero bytes from recv() means the peer closed its side in an orderly way; setting the stage
      // ends the loop.
      end_stage = "printer_eof";
    } else if (errno == ECONNRESET || errno == EPIPE) {
      end_stage = "printer_reset";
      end_error = errno;
    } else if (errno != EINTR && errno != EAGAIN) {
      throw std::runtime_error("TCP output printer response failed: " + errno_text(errno));
    }
  }
  emit(end_stage.c_str(), {}, end_error);
  emit("done");
}

// The options are captured by value, so the returned function stays valid after this call's
// argument is gone.
gui::runtime::TcpOutputSendFile make_test_tcp_sender(TestTcpSenderOptions options) {
  return [options](const std::string& path, const gui::runtime::TcpOutputEndpoint& endpoint,
                   const gui::runtime::TcpOutputProgressCallback& progress,
                   const gui::runtime::TcpOutputCancelCheck& cancelled,
                   const gui::runtime::TcpOutputDiagnosticSink& diagnostics) {
    test_tcp_output_send_file(path, endpoint, progress, cancelled, diagnostics, options);
  };
}

}  // namespace qor::test
