#pragma once

// A wrapper around the real socket calls for the sender's tests: it records
// each send length and each wait, and can answer a call itself (an injected
// errno, a short count, a silent or readable wait, a reset, a count of
// unacknowledged bytes) instead of passing it on.

#include "platform/tcp_socket.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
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

  std::function<SendStep(std::size_t call)> send_script;
  std::function<std::optional<TcpWaitResult>(std::size_t call)> wait_script;
  std::function<std::optional<TcpIoResult>(std::size_t call)> receive_script;
  std::optional<int> shutdown_error;
  std::optional<std::int64_t> unacknowledged;

  TcpResolveResult resolve(const std::string& host, const std::string& service) override {
    return inner_.resolve(host, service);
  }
  TcpSocketResult open_socket(const TcpAddress& address) override { return inner_.open_socket(address); }
  int connect(int fd, const TcpAddress& address) override { return inner_.connect(fd, address); }
  int set_send_timeout(int fd, std::chrono::milliseconds timeout) override {
    return inner_.set_send_timeout(fd, timeout);
  }
  TcpIoResult send(int fd, const void* data, std::size_t size) override {
    const std::size_t call = sends.size();
    sends.push_back(size);
    const SendStep step = send_script ? send_script(call) : SendStep{};
    if (step.error != 0) return {-1, step.error};
    if (step.swallow) return {static_cast<std::int64_t>(size), 0};
    return inner_.send(fd, data, std::min(size, step.limit));
  }
  int shutdown_send(int fd) override { return shutdown_error ? *shutdown_error : inner_.shutdown_send(fd); }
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
    return inner_.receive(fd, data, size);
  }
  std::int64_t unacknowledged_bytes(int fd) override {
    return unacknowledged ? *unacknowledged : inner_.unacknowledged_bytes(fd);
  }
  void close(int fd) override { inner_.close(fd); }

 private:
  TcpSocketOps& inner_;
};

}  // namespace qor::test
