// The TCP sender against a plain read+send loop with the same 256 KiB
// buffer: one unpaced 256 MiB send each to a loopback peer that discards
// the bytes, in the same run. Prints "name value unit" lines: MB/s of both
// and the sender's share of the plain loop's speed (aim: at least 0.9).
#include "gui/runtime/rip_jobs/delivery/tcp_output.h"
#include "support/fake_printer_controller.h"

#include "../support/best_seconds.h"
#include "../support/metric_line.h"
#include "../support/print_file.h"
#include "../support/temp_folder.h"
#include "../support/smoke.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::size_t kFileBytes = qor::bench::full_or_smoke<std::size_t>(256u << 20, 4u << 20);
constexpr std::size_t kBuffer = 256u << 10;

// The reference: read 256 KiB, send it all, until the end; then half-close
// and wait for the peer's close, as the sender does.
bool plain_send(const std::string& path, std::uint16_t port) {
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool ok = file >= 0 && s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  std::vector<char> buffer(kBuffer);
  while (ok) {
    const ssize_t n = ::read(file, buffer.data(), buffer.size());
    if (n <= 0) break;
    for (ssize_t at = 0; ok && at < n;) {
      const ssize_t sent = ::send(s, buffer.data() + at, static_cast<std::size_t>(n - at), MSG_NOSIGNAL);
      ok = sent > 0;
      at += sent;
    }
  }
  if (ok) ::shutdown(s, SHUT_WR);
  char answer[1024];
  while (ok && ::recv(s, answer, sizeof answer, 0) > 0) {
  }
  if (s >= 0) ::close(s);
  if (file >= 0) ::close(file);
  return ok;
}

}  // namespace

int main() {
  const std::string folder = qor::bench::make_bench_folder("tcp_output_bench");
  const std::string path = qor::bench::write_print_file(folder, kFileBytes);
  qor::test::FakePrinterController controller({}, {}, false);
  qor::gui::runtime::TcpOutputEndpoint endpoint;
  endpoint.port = controller.port();
  endpoint.safe_transfer_speed = false;

  bool ok = true;
  const double plain = qor::bench::best_seconds(3, [&] { ok = plain_send(path, endpoint.port) && ok; });
  const double sender = qor::bench::best_seconds(3, [&] {
    qor::gui::runtime::tcp_output_send_file(path, endpoint, {}, {}, {});
  });
  const double mb = static_cast<double>(kFileBytes) / 1e6;
  qor::bench::print_metric("tcp_output_plain_loop_256mib", mb / plain, "MB/s");
  qor::bench::print_metric("tcp_output_sender_256mib", mb / sender, "MB/s");
  qor::bench::print_metric("tcp_output_sender_to_plain_ratio", plain / sender, "x");
  controller.stop();
  std::filesystem::remove_all(folder);
  if (!ok) {
    std::fprintf(stderr, "plain send failed\n");
    return 1;
  }
  return 0;
}
