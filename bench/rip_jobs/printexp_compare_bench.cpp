// The PrintExp capture comparison of two identical 512 MiB files against a
// plain read+memcmp loop over the same files with the same 64 KiB buffers,
// in the same run. Prints "name value unit" lines: MB/s of both and their
// ratio.
#include "gui/runtime/rip_jobs/delivery/printexp_capture.h"

#include "../support/best_seconds.h"
#include "../support/metric_line.h"
#include "../support/temp_folder.h"
#include "../support/smoke.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Both sizes are whole multiples of the 1 MiB block in write_file, which can only write whole
// blocks, so the files come out at exactly this length.
const std::size_t kFileBytes = qor::bench::full_or_smoke<std::size_t>(512u << 20, 4u << 20);
constexpr std::size_t kBuffer = 64u << 10;

// The content depends on nothing but kFileBytes, so two calls give byte-identical files, which
// both comparisons must then read to the end.
void write_file(const std::string& path) {
  std::vector<char> block(1u << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::ofstream out(path, std::ios::binary);
  for (std::size_t done = 0; done < kFileBytes; done += block.size()) {
    block[0] = static_cast<char>(done >> 20);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

// Opening fails, a read fails or the lengths differ: each gives false. Two reads of 0 bytes
// together mean both files ended with no difference found, so the result stays true.
bool plain_compare(const std::string& a, const std::string& b) {
  const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
  const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> x(kBuffer), y(kBuffer);
  bool same = fa >= 0 && fb >= 0;
  while (same) {
    const ssize_t n = ::read(fa, x.data(), x.size());
    const ssize_t m = ::read(fb, y.data(), y.size());
    // The test for n < 0 is needed as well, since two failing reads both return -1 and would pass
    // as equal.
    if (n != m || n < 0) same = false;
    if (!same || n == 0) break;
    same = std::memcmp(x.data(), y.data(), static_cast<std::size_t>(n)) == 0;
  }
  if (fa >= 0) ::close(fa);
  if (fb >= 0) ::close(fb);
  return same;
}

}  // namespace

int main() {
  const std::string folder = qor::bench::make_bench_folder("printexp_compare_bench");
  const std::string sent = folder + "/sent.prt";
  const std::string captured = folder + "/capture.prn";
  write_file(sent);
  write_file(captured);
  const auto candidate = qor::gui::runtime::make_file_capture_candidate(captured);

  bool ok = true;
  // The comparison stands left of && so that it runs even after an earlier failure; the other way
  // round, later runs would time nothing.
  const double plain = qor::bench::best_seconds(3, [&] { ok = plain_compare(sent, captured) && ok; });
  const double check = qor::bench::best_seconds(3, [&] {
    ok = qor::gui::runtime::compare_capture_candidate(sent, candidate).exact && ok;
  });
  const double mb = static_cast<double>(kFileBytes) / 1e6;
  qor::bench::print_metric("printexp_plain_compare_512mib", mb / plain, "MB/s");
  qor::bench::print_metric("printexp_capture_compare_512mib", mb / check, "MB/s");
  // Times are divided the other way round from speeds: 0.20 s plain and 0.25 s for the capture
  // check give 0.8, so below 1 means slower than plain.
  qor::bench::print_metric("printexp_compare_to_plain_ratio", plain / check, "x");
  std::filesystem::remove_all(folder);
  if (!ok) {
    std::fprintf(stderr, "comparison failed\n");
    return 1;
  }
  return 0;
}
