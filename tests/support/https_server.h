#pragma once

// A loopback HTTPS server for client tests: OpenSSL on its own thread, bound
// to 127.0.0.1 on a free port, HTTP/1.1 with one request per connection
// ("Connection: close"). Each test gives a handler that picks the reply or a
// misbehaviour; the server records every request and counts connections.

#include "support/tls_fixtures.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qor::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ServedRequest {
  std::string method;
  std::string target;
  HeaderList headers;  // in arrival order
  std::string body;
  // The first header of that name (ASCII case ignored), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

struct ServedReply {
  int status = 200;
  HeaderList headers;
  std::string body;
  // Announced instead of body.size(), to send a body shorter than promised.
  std::optional<std::size_t> content_length;
  // Reads the request, then sends nothing until the client hangs up or the
  // server stops.
  bool hang_before_headers = false;
  // Sends the status line and headers, then closes without the body.
  bool close_after_headers = false;
  // Body chunks until it returns false; no Content-Length, the close ends it.
  std::function<bool(std::string& chunk)> stream;

  static ServedReply redirect(int status, const std::string& location);
};

using ServeHandler = std::function<ServedReply(const ServedRequest&)>;

class LoopbackHttpsServer {
 public:
  LoopbackHttpsServer(const TestCertificate& identity, ServeHandler handler);
  ~LoopbackHttpsServer();
  LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
  LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

  int port() const { return port_; }
  // "https://<host>:<port>"
  std::string origin(const std::string& host = "127.0.0.1") const;
  std::size_t connections() const { return connections_.load(); }
  std::vector<ServedRequest> requests() const;
  void set_handler(ServeHandler handler);

 private:
  void run();
  void serve(int fd);

  void* ctx_ = nullptr;  // SSL_CTX
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex mutex_;
  ServeHandler handler_;
  std::vector<ServedRequest> requests_;
  int active_fd_ = -1;
  bool stopping_ = false;
  std::thread thread_;
};

// A loopback port that refuses connections: a socket bound to it but never
// listening, held for the object's lifetime so no one else takes the port.
class RefusedPort {
 public:
  RefusedPort();
  ~RefusedPort();
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace qor::test
