/*
 * Carries out the socket operations as thin wrappers over the system calls, turning each failure
 * into a returned errno right after the call, before anything else can overwrite it. A caller
 * resolves a host, opens a socket for one of the addresses and connects it with that same address.
 * The object holds no state: what lasts between calls lives in the descriptor, which the caller
 * must close.
 */
#include "platform/tcp_socket.h"

#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qor {
namespace {

class PosixTcpSocketOps final : public TcpSocketOps {
 public:
  TcpResolveResult resolve(const std::string& host, const std::string& service) override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    TcpResolveResult result;
    result.code = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (result.code != 0) return result;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
      // The length check keeps the copy below within sockaddr_storage.
      if (a->ai_addr == nullptr || a->ai_addrlen > sizeof(sockaddr_storage)) continue;
      TcpAddress address;
      address.family = a->ai_family;
      address.socktype = a->ai_socktype;
      address.protocol = a->ai_protocol;
      std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
      address.length = a->ai_addrlen;
      result.addresses.push_back(address);
    }
    ::freeaddrinfo(list);
    return result;
  }

  TcpSocketResult open_socket(const TcpAddress& address) override {
    TcpSocketResult result;
    // Setting the flag in the call itself leaves no moment in which another thread could start a
    // child that inherits the socket.
    result.fd = ::socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol);
    if (result.fd < 0) result.error = errno;
    return result;
  }

  int connect(int fd, const TcpAddress& address) override {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) return 0;
    // Calling connect again after EINTR would report EALREADY instead of the outcome.
    if (errno != EINTR) return errno;
    // An interrupted connect goes on in the background; wait for its end.
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0) {
      if (errno != EINTR) return errno;
    }
    // Writable means only that the attempt is over; SO_ERROR tells how it ended, with 0 for
    // connected.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
  }

  // Splits the time into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. A timeout of
  // 0 means no limit to the kernel.
  int set_send_timeout(int fd, std::chrono::milliseconds timeout) override {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0 ? 0 : errno;
  }

  int set_abortive_close(int fd, bool abortive) override {
    const linger value{abortive ? 1 : 0, 0};
    return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0 ? 0 : errno;
  }

  // May take fewer bytes than size, so the caller has to go on from count.
  TcpIoResult send(int fd, const void* data, std::size_t size) override {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) return {-1, errno};
    return {static_cast<std::int64_t>(n), 0};
  }

  int shutdown_send(int fd) override { return ::shutdown(fd, SHUT_WR) == 0 ? 0 : errno; }

  TcpWaitResult wait_readable(int fd, std::chrono::milliseconds limit) override {
    pollfd p{fd, POLLIN, 0};
    // poll takes whole milliseconds as an int, and a negative limit waits without end.
    const int rc = ::poll(&p, 1, static_cast<int>(limit.count()));
    if (rc < 0) return {TcpWaitOutcome::failed, errno};
    if (rc == 0) return {TcpWaitOutcome::timed_out, 0};
    // POLLHUP and POLLERR also make the following receive answer (0 or the
    // pending error), which is how a reset peer is told apart.
    return {TcpWaitOutcome::readable, 0};
  }

  // For a non-zero size, a count of 0 means the peer has ended its sending side; it is not an
  // error.
  TcpIoResult receive(int fd, void* data, std::size_t size) override {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0) return {-1, errno};
    return {static_cast<std::int64_t>(n), 0};
  }

  std::int64_t unacknowledged_bytes(int fd) override {
    int queued = 0;
    // 0 means everything sent has been acknowledged, so a failed query returns -1 to stay distinct
    // from it.
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0) return -1;
    return queued;
  }

  // The leading :: picks the system call; without it the method would call itself.
  void close(int fd) override { ::close(fd); }
};

}  // namespace

TcpSocketOps& posix_tcp_socket_ops() {
  static PosixTcpSocketOps ops;
  return ops;
}

}  // namespace qor
