#include "support/fake_printer_controller.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>

namespace qor::test {
namespace {

// Small enough that a stalled controller stops the sender within a few
// hundred KiB instead of several MiB.
constexpr int kSmallReceiveBuffer = 16 * 1024;

int loopback_listener(bool small_receive_buffer, std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("fake printer controller: socket failed");
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (small_receive_buffer) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSmallReceiveBuffer, sizeof kSmallReceiveBuffer);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("fake printer controller: cannot listen on 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

FakePrinterController::FakePrinterController(std::vector<ControllerScript> scripts, ControllerScript fallback,
                                             bool keep_bytes)
    : scripts_(std::move(scripts)), fallback_(fallback), keep_bytes_(keep_bytes) {
  const auto stalls = [](const ControllerScript& s) { return s.ending == ControllerEnding::stall; };
  const bool small = stalls(fallback_) || std::any_of(scripts_.begin(), scripts_.end(), stalls);
  listener_ = loopback_listener(small, port_);
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(listener_);
    throw std::runtime_error("fake printer controller: pipe failed");
  }
  thread_ = std::thread([this] { serve(); });
}

FakePrinterController::~FakePrinterController() { stop(); }

void FakePrinterController::stop() {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
  }
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(wake_[1], &byte, 1);
  if (thread_.joinable()) thread_.join();
  const std::lock_guard lock(mutex_);
  for (auto& c : connections_) {
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
    c.finished = true;
  }
  for (int* fd : {&listener_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  changed_.notify_all();
}

void FakePrinterController::end_connection(Connection& c, bool reset) {
  if (reset) {
    const linger abort_close{1, 0};
    ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
  }
  ::close(c.fd);
  c.fd = -1;
  c.reading = false;
  c.finished = true;
}

void FakePrinterController::serve() {
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    std::vector<std::size_t> owners;
    {
      const std::lock_guard lock(mutex_);
      if (stopping_) return;
      for (std::size_t i = 0; i < connections_.size(); ++i) {
        if (connections_[i].fd >= 0 && connections_[i].reading) {
          fds.push_back({connections_[i].fd, POLLIN, 0});
          owners.push_back(i);
        }
      }
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    if ((fds[1].revents & POLLIN) != 0) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        const std::lock_guard lock(mutex_);
        Connection c;
        c.fd = fd;
        const std::size_t index = connections_.size();
        c.script = index < scripts_.size() ? scripts_[index] : fallback_;
        connections_.push_back(std::move(c));
        changed_.notify_all();
      }
    }
    for (std::size_t k = 2; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      const std::lock_guard lock(mutex_);
      Connection& c = connections_[owners[k - 2]];
      const bool limited = c.script.ending == ControllerEnding::stall || c.script.ending == ControllerEnding::drop;
      std::size_t want = buffer.size();
      if (limited) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, c.script.after_bytes - c.count));
      const ssize_t got = want == 0 ? 0 : ::recv(c.fd, buffer.data(), want, 0);
      if (got > 0) {
        if (keep_bytes_) c.bytes.append(buffer.data(), static_cast<std::size_t>(got));
        c.count += static_cast<std::uint64_t>(got);
      }
      if (limited && c.count >= c.script.after_bytes) {
        if (c.script.ending == ControllerEnding::drop) {
          end_connection(c, true);
        } else {
          c.reading = false;  // stalled: the sender's bytes pile up unread
          c.finished = true;
        }
      } else if (got == 0) {
        switch (c.script.ending) {
          case ControllerEnding::reset_after_reading: end_connection(c, true); break;
          case ControllerEnding::stay_silent:
            c.reading = false;
            c.finished = true;
            break;
          default: end_connection(c, false); break;
        }
      } else if (got < 0 && errno != EINTR && errno != EAGAIN) {
        end_connection(c, false);
      }
      changed_.notify_all();
    }
  }
}

std::size_t FakePrinterController::connection_count() const {
  const std::lock_guard lock(mutex_);
  return connections_.size();
}

std::vector<std::string> FakePrinterController::connection_bytes() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& c : connections_) out.push_back(c.bytes);
  return out;
}

std::uint64_t FakePrinterController::bytes_received(std::size_t connection) const {
  const std::lock_guard lock(mutex_);
  return connection < connections_.size() ? connections_[connection].count : 0;
}

bool FakePrinterController::wait_for_connections(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return connections_.size() >= count; });
}

bool FakePrinterController::wait_for_bytes(std::size_t connection, std::uint64_t bytes,
                                           std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    return connection < connections_.size() && connections_[connection].count >= bytes;
  });
}

bool FakePrinterController::wait_for_finished(std::size_t connection, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit,
                           [&] { return connection < connections_.size() && connections_[connection].finished; });
}

std::uint16_t closed_loopback_port() {
  std::uint16_t port = 0;
  const int fd = loopback_listener(false, port);
  ::close(fd);
  return port;
}

}  // namespace qor::test
