/*
 * Serves HTTPS on loopback from a single thread, one connection after another. run() polls the
 * listener together with a wake pipe and passes each accepted socket to serve(), which does the
 * handshake, reads one request, records it, asks the handler for a reply and sends it. mutex_
 * guards what the test's thread shares with the server thread: the handler, the recorded requests,
 * the active descriptor and the stop flag. The destructor has to unblock the server thread
 * wherever it waits before it can join it.
 */
#include "support/https_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace qor::test {
namespace {

constexpr std::size_t kMaxHead = 65536;

SSL_CTX* as_ctx(void* p) { return static_cast<SSL_CTX*>(p); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Port 0 lets the system choose, and getsockname reads the choice back into `port`. The caller
// owns the returned descriptor, which is bound but not yet listening.
int bind_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("test: socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("test: bind to 127.0.0.1 failed");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// SSL_write may take only part of the data, so the rest is offered again. Empty data succeeds
// without a call, since SSL_write has no defined result for zero bytes.
bool write_all(SSL* ssl, std::string_view data) {
  while (!data.empty()) {
    const int n = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Reads one request; false when the client sent none.
bool read_request(SSL* ssl, ServedRequest& request) {
  std::string data;
  char buffer[4096];
  std::size_t head_end = std::string::npos;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    // Tested before each read, so `data` can grow to 65536 + 4096 bytes before a head without an
    // end is given up.
    if (data.size() > kMaxHead) return false;
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  const std::string head = data.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  const std::size_t sp1 = first.find(' ');
  // For "GET /a HTTP/1.1" sp1 is 3 and sp2 is 6, giving the target "/a". Without any space sp1 + 1
  // wraps to 0, and the check below rejects the line.
  const std::size_t sp2 = first.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  request.method = first.substr(0, sp1);
  request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  // line_end is the break before the next header line and becomes npos at the last one. It moves
  // on before the colon test, so skipping a line cannot loop forever.
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::size_t value_start = colon + 1;
    while (value_start < line.size() && line[value_start] == ' ') ++value_start;
    request.headers.emplace_back(line.substr(0, colon), line.substr(value_start));
  }
  // The last read may have run past the head, so the body starts with what is already here. With
  // Content-Length 10 and 6 bytes present, the loop below waits for 4 more.
  request.body = data.substr(head_end + 4);
  const auto length = request.header("Content-Length");
  const std::size_t want = length ? std::stoul(*length) : 0;
  while (request.body.size() < want) {
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) return false;
    request.body.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::string> ServedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignore_case(key, name)) return value;
  }
  return std::nullopt;
}

ServedReply ServedReply::redirect(int status, const std::string& location) {
  ServedReply reply;
  reply.status = status;
  reply.headers.emplace_back("Location", location);
  return reply;
}

LoopbackHttpsServer::LoopbackHttpsServer(const TestCertificate& identity, ServeHandler handler)
    : handler_(std::move(handler)) {
  // A client that hangs up mid-reply must not kill the test process.
  std::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  // The context takes its own references to the certificate and key, so `identity` need not
  // outlive the server.
  if (ctx == nullptr || SSL_CTX_use_certificate(ctx, identity.cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, identity.key.get()) != 1) {
    SSL_CTX_free(ctx);
    throw std::runtime_error("test: server TLS setup failed");
  }
  ctx_ = ctx;
  listen_fd_ = bind_loopback(port_);
  if (::listen(listen_fd_, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
    ::close(listen_fd_);
    SSL_CTX_free(ctx);
    throw std::runtime_error("test: listen failed");
  }
  // Started last, because run() uses the context, the listener and the wake pipe at once.
  thread_ = std::thread([this] { run(); });
}

LoopbackHttpsServer::~LoopbackHttpsServer() {
  {
    // Shutting the active socket down makes a blocked TLS read or write fail. If no connection is
    // registered yet, run() finds stopping_ set after its accept and leaves.
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    if (active_fd_ >= 0) ::shutdown(active_fd_, SHUT_RDWR);
  }
  // Nobody reads this byte, so the pipe stays readable for both the poll in serve() and the next
  // one in run().
  const char byte = 1;
  (void)!::write(wake_[1], &byte, 1);
  // The join also waits for a running handler or stream callback, so these must return by
  // themselves.
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  SSL_CTX_free(as_ctx(ctx_));
}

std::string LoopbackHttpsServer::origin(const std::string& host) const {
  return "https://" + host + ":" + std::to_string(port_);
}

std::vector<ServedRequest> LoopbackHttpsServer::requests() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void LoopbackHttpsServer::set_handler(ServeHandler handler) {
  const std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

void LoopbackHttpsServer::run() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // The wake pipe is looked at first, so a stop wins over a connection that is waiting.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before the handshake: a client that rejects the certificate raises this count but
    // leaves no entry in requests_.
    ++connections_;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      active_fd_ = fd;
    }
    serve(fd);
    {
      // Cleared before the close, so the destructor cannot shut down a descriptor number that has
      // since been reused.
      const std::lock_guard<std::mutex> lock(mutex_);
      active_fd_ = -1;
    }
    ::close(fd);
  }
}

void LoopbackHttpsServer::serve(int fd) {
  // SSL_set_fd does not hand over ownership of the socket; run() closes it after serve() returns.
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(as_ctx(ctx_)), &SSL_free);
  if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1) {
    // The OpenSSL error queue belongs to the thread and would carry its entries into the next
    // connection.
    ERR_clear_error();
    return;
  }
  ServedRequest request;
  if (!read_request(ssl.get(), request)) return;
  ServeHandler handler;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    // The handler is copied and then called without the lock, so it may itself call requests() or
    // set_handler(). The request is recorded first and is visible even while its reply hangs.
    handler = handler_;
  }
  const ServedReply reply = handler ? handler(request) : ServedReply{};
  if (reply.hang_before_headers) {
    // Until the client hangs up (the socket turns readable) or the server stops.
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    return;
  }
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) + "\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  if (!reply.stream) {
    // A body of 3 bytes with content_length 10 announces 10 and sends 3, which the client sees as
    // a truncated reply.
    head += "Content-Length: " + std::to_string(reply.content_length.value_or(reply.body.size())) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  if (!write_all(ssl.get(), head)) return;
  if (!reply.close_after_headers) {
    if (reply.stream) {
      std::string chunk;
      // Text left in `chunk` by the call that returns false is not sent. Clearing it after each
      // write lets the callback append without repeating old bytes.
      while (reply.stream(chunk)) {
        if (!write_all(ssl.get(), chunk)) return;
        chunk.clear();
      }
    } else if (!write_all(ssl.get(), reply.body)) {
      return;
    }
  }
  // Sends the TLS close_notify. The early returns above skip it, so those connections end without
  // one.
  SSL_shutdown(ssl.get());
}

RefusedPort::RefusedPort() { fd_ = bind_loopback(port_); }

RefusedPort::~RefusedPort() { ::close(fd_); }

}  // namespace qor::test
