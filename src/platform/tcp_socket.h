#pragma once

// The stream-socket calls of the printer delivery, over POSIX sockets. Every
// call hands back the errno it failed with instead of leaving it in errno, so
// a caller that runs callbacks between calls still reports the right number.
// Callers reach the calls through a TcpSocketOps object: the real one from
// posix_tcp_socket_ops(), or a test's wrapper that records or scripts them.
//
// Linux choices: sockets and accepted descriptors are close-on-exec, so a
// child process started later never keeps a printer connection open; sends
// use MSG_NOSIGNAL, so a peer that reset the connection gives EPIPE instead
// of ending the process with SIGPIPE; readiness waits use poll, which has no
// descriptor limit (select writes past its set for descriptors >= 1024).

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qor {

// One address that getaddrinfo returned, copied out of its list.
struct TcpAddress {
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  sockaddr_storage storage{};
  socklen_t length = 0;
};

struct TcpResolveResult {
  int code = 0;  // the getaddrinfo result; 0 on success
  std::vector<TcpAddress> addresses;
};

// count >= 0 on success; -1 with the errno in `error` on failure.
struct TcpIoResult {
  std::int64_t count = 0;
  int error = 0;
};

enum class TcpWaitOutcome { readable, timed_out, failed };

struct TcpWaitResult {
  TcpWaitOutcome outcome = TcpWaitOutcome::timed_out;
  int error = 0;  // errno when failed
};

struct TcpSocketResult {
  int fd = -1;    // the new descriptor, -1 on failure
  int error = 0;  // errno when fd is -1
};

class TcpSocketOps {
 public:
  virtual ~TcpSocketOps() = default;
  // getaddrinfo for a stream socket over TCP, any address family.
  virtual TcpResolveResult resolve(const std::string& host, const std::string& service) = 0;
  virtual TcpSocketResult open_socket(const TcpAddress& address) = 0;
  // 0 or the errno.
  virtual int connect(int fd, const TcpAddress& address) = 0;
  // SO_SNDTIMEO; 0 or the errno.
  virtual int set_send_timeout(int fd, std::chrono::milliseconds timeout) = 0;
  // SO_LINGER with a zero time when `abortive`, else the default: a close of
  // an abortive socket (the process's death included) resets the connection
  // and drops what is still queued, instead of ending it like a whole
  // stream. 0 or the errno.
  virtual int set_abortive_close(int fd, bool abortive) = 0;
  virtual TcpIoResult send(int fd, const void* data, std::size_t size) = 0;
  // Half-close: shutdown of the sending direction; 0 or the errno.
  virtual int shutdown_send(int fd) = 0;
  virtual TcpWaitResult wait_readable(int fd, std::chrono::milliseconds limit) = 0;
  virtual TcpIoResult receive(int fd, void* data, std::size_t size) = 0;
  // Bytes handed to the socket that the peer has not acknowledged yet,
  // sequence numbers of a sent FIN included (SIOCOUTQ); -1 when unknown.
  virtual std::int64_t unacknowledged_bytes(int fd) = 0;
  virtual void close(int fd) = 0;
};

TcpSocketOps& posix_tcp_socket_ops();

// Closes its descriptor through the ops it was opened with.
class TcpSocketHandle {
 public:
  explicit TcpSocketHandle(TcpSocketOps& ops) : ops_(&ops) {}
  ~TcpSocketHandle() { reset(); }
  TcpSocketHandle(const TcpSocketHandle&) = delete;
  TcpSocketHandle& operator=(const TcpSocketHandle&) = delete;

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void adopt(int fd) {
    reset();
    fd_ = fd;
  }
  void reset() {
    if (fd_ >= 0) ops_->close(fd_);
    fd_ = -1;
  }

 private:
  TcpSocketOps* ops_;
  int fd_ = -1;
};

}  // namespace qor
