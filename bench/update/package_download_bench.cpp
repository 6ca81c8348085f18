// An update package download over loopback HTTPS into a file beside a plain
// OpenSSL read loop that fetches the same bytes from the same server and
// throws them away: the floor any download pays for TLS and the loopback.
// Also the peak RSS growth of the download, which streams to disk and must
// not grow with the package. Prints "name value unit".
// Usage: package_download_bench [MiB]   (default 512)
#include "../support/best_seconds.h"
#include "../support/metric_line.h"
#include "../support/temp_folder.h"
#include "support/https_server.h"
#include "support/peak_rss.h"
#include "support/tls_fixtures.h"
#include "update/package_download.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace qor;

// The serving callback hands out whole chunks, so the body matches the requested size exactly only
// because that size is itself a whole number of MiB.
constexpr std::size_t kChunk = 1 << 20;

using test::peak_rss_kib;
using test::reset_peak_rss;

// GET / over a bare TLS connection, reading until the server closes.
std::uint64_t plain_tls_read(int port, const std::string& ca_file) {
  // Declared before the SSL object, so the context handle is released after it.
  const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  if (!ctx || SSL_CTX_load_verify_locations(ctx.get(), ca_file.c_str(), nullptr) != 1) std::abort();
  // A client does not check the server's certificate by default; with this the handshake fails
  // unless the chain leads to the CA loaded above.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), &SSL_free);
  // SSL_set_fd does not make the SSL object the owner of the descriptor, hence the explicit close
  // at the end.
  SSL_set_fd(ssl.get(), fd);
  // The expected peer name has to be set before SSL_connect, which checks the certificate during
  // the handshake.
  SSL_set1_host(ssl.get(), "127.0.0.1");
  if (SSL_connect(ssl.get()) != 1) std::abort();
  // "Connection: close" lets the end of the connection mark the end of the reply, so the loop
  // needs no header parsing.
  const std::string request = "GET /pkg HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) <= 0) std::abort();
  std::string buffer(65536, '\0');
  std::uint64_t total = 0;
  for (;;) {
    const int n = SSL_read(ssl.get(), buffer.data(), static_cast<int>(buffer.size()));
    // A close and a read error both end the loop here; main notices a short read by comparing the
    // total with the package size.
    if (n <= 0) break;
    total += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  // The response headers are counted too, so the total is a little above the body size.
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
  const std::uint64_t size = mib << 20;
  const test::LoopbackPki& pki = test::loopback_pki();
  const std::string chunk(kChunk, 'p');
  test::LoopbackHttpsServer server(pki.server, [&](const test::ServedRequest&) {
    test::ServedReply reply;
    // Each request gets its own counter, so every timed run is served the full body; the shared
    // pointer keeps it alive after this handler returns.
    auto sent = std::make_shared<std::uint64_t>(0);
    reply.stream = [&chunk, sent, size](std::string& out) {
      // For 512 MiB, 512 calls each deliver 1 MiB and the next one returns false.
      if (*sent >= size) return false;
      out = chunk;
      *sent += chunk.size();
      return true;
    };
    return reply;
  });

  net::UpdateTrust trust = net::builtin_update_trust();
  trust.allowed_download_hosts = {"127.0.0.1"};
  trust.tls_ca_file = pki.ca_file;
  const std::string folder = bench::make_bench_folder("package_download_bench");
  const std::string output = folder + "/package.zip";
  const std::string url = server.origin() + "/pkg";

  update::DownloadAttemptResult attempt;
  std::string error;
  // The reset comes after the chunk and server are set up, so their memory is part of the baseline
  // and not of the growth.
  reset_peak_rss();
  const long rss_before = peak_rss_kib();
  const double download_s = bench::best_seconds(3, [&] {
    // The byte count is checked as well, since a truncated download would otherwise pass as a fast
    // one.
    if (!update::download_update_file(url, output, "primary", attempt, &error, nullptr, {}, {}, trust) ||
        attempt.bytes_downloaded != size) {
      std::fprintf(stderr, "package_download_bench: %s\n", error.c_str());
      std::exit(EXIT_FAILURE);
    }
  });
  // Read before the plain loop runs, so that loop's buffers cannot add to the download's figure.
  const long rss_growth = peak_rss_kib() - rss_before;
  std::uint64_t plain_bytes = 0;
  const double plain_s = bench::best_seconds(3, [&] { plain_bytes = plain_tls_read(server.port(), pki.ca_file); });
  std::filesystem::remove_all(folder);
  if (plain_bytes < size) std::abort();

  // Decimal megabytes: 512 MiB is 536.9 MB, so a best run of 0.5 s gives about 1074 MB/s.
  const double download_mbs = static_cast<double>(size) / 1e6 / download_s;
  const double plain_mbs = static_cast<double>(plain_bytes) / 1e6 / plain_s;
  bench::print_metric("package_download_size", static_cast<double>(mib), "MiB");
  bench::print_metric("package_download_to_file", download_mbs, "MB/s");
  bench::print_metric("plain_tls_read_loop", plain_mbs, "MB/s");
  // Below 1 when the download is slower than the plain loop; 0.8 means it reaches 80% of that
  // rate.
  bench::print_metric("package_download_over_plain", download_mbs / plain_mbs, "ratio");
  bench::print_metric("package_download_peak_rss_growth", static_cast<double>(rss_growth) / 1024.0, "MiB");
  return EXIT_SUCCESS;
}
