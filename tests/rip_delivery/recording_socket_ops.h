#pragma once

// A wrapper around the real socket calls for the sender's tests: it records
// each send length and each wait, and can answer a call itself (an injected
// errno, a short count, a silent or readable wait, a reset, a count of
// unacknowledged bytes) instead of passing it on.

#include "platform/tcp_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

namespace qor::test {

struct SendStep {
  int error = 0;  // not 0: the call fails with this errno and reaches no socket
  std::size_t limit = std::numeric_limits<std::size_t>::max();  // the most bytes passed on
  bool swallow = false;  // accepted whole without reaching the socket
};

class RecordingSocketOps : public TcpSocketOps {
 public:
  explicit RecordingSocketOps(TcpSocketOps& inner = posix_tcp_socket_ops()) : inner_(inner) {}

  std::vector<std::size_t> sends;  // the length of every send call
  std::vector<std::chrono::milliseconds> waits;
  std::size_t receives = 0;
  std::size_t received_bytes = 0;  // what the real socket handed over

  std::function<SendStep(std::size_t call)> send_script;
  std::function<std::optional<TcpWaitResult>(std::size_t call)> wait_script;
  std::function<std::optional<TcpIoResult>(std::size_t call)> receive_script;
  std::optional<int> shutdown_error;
  std::optional<std::int64_t> unacknowledged;
  // Corks the connection once it is up: full segments leave as usual, but the
  // last partial one waits and goes out together with the FIN of the
  // half-close, which waits (up to 10 s) until everything sent before is
  // acknowledged. The receiving kernel then holds back its acknowledgement
  // of that last segment, so whatever ends the connection next comes first.
  bool tail_with_fin = false;

  TcpResolveResult resolve(const std::string& host, const std::string& service) override {
    return inner_.resolve(host, service);
  }
  TcpSocketResult open_socket(const TcpAddress& address) override { return inner_.open_socket(address); }
  int connect(int fd, const TcpAddress& address) override {
    const int error = inner_.connect(fd, address);
    if (error == 0 && tail_with_fin) {
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &one, sizeof one);
    }
    return error;
  }
  int set_send_timeout(int fd, std::chrono::milliseconds timeout) override {
    return inner_.set_send_timeout(fd, timeout);
  }
  std::vector<bool> abortive;  // every change of the close mode, in order
  int set_abortive_close(int fd, bool on) override {
    abortive.push_back(on);
    return inner_.set_abortive_close(fd, on);
  }
  TcpIoResult send(int fd, const void* data, std::size_t size) override {
    const std::size_t call = sends.size();
    sends.push_back(size);
    const SendStep step = send_script ? send_script(call) : SendStep{};
    if (step.error != 0) return {-1, step.error};
    if (step.swallow) return {static_cast<std::int64_t>(size), 0};
    return inner_.send(fd, data, std::min(size, step.limit));
  }
  int shutdown_send(int fd) override {
    if (shutdown_error) return *shutdown_error;
    if (tail_with_fin) wait_until_only_the_corked_tail_is_left(fd);
    return inner_.shutdown_send(fd);
  }
  TcpWaitResult wait_readable(int fd, std::chrono::milliseconds limit) override {
    const std::size_t call = waits.size();
    waits.push_back(limit);
    if (wait_script) {
      if (auto scripted = wait_script(call)) return *scripted;
    }
    return inner_.wait_readable(fd, limit);
  }
  TcpIoResult receive(int fd, void* data, std::size_t size) override {
    const std::size_t call = receives++;
    if (receive_script) {
      if (auto scripted = receive_script(call)) return *scripted;
    }
    const TcpIoResult result = inner_.receive(fd, data, size);
    if (result.count > 0) received_bytes += static_cast<std::size_t>(result.count);
    return result;
  }
  std::int64_t unacknowledged_bytes(int fd) override {
    return unacknowledged ? *unacknowledged : inner_.unacknowledged_bytes(fd);
  }
  void close(int fd) override { inner_.close(fd); }

 private:
  static void wait_until_only_the_corked_tail_is_left(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      tcp_info info{};
      socklen_t length = sizeof info;
      if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || info.tcpi_unacked == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  TcpSocketOps& inner_;
};

}  // namespace qor::test
