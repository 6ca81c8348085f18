// Extracting an update package with extract_update_zip beside `unzip -q` of
// the same file in the same run: wall seconds of each (best of 3), their
// ratio (aim: at most 1.5) and the peak resident memory of each. The package
// is written and both extractions run in child processes of a small parent:
// a child started by posix_spawn keeps the parent's peak as its own. Prints
// "name value unit". Usage: updater_extract_bench [MiB]   (default 256)
#include "../support/best_seconds.h"
#include "../support/metric_line.h"
#include "../support/smoke.h"
#include "../support/temp_folder.h"
#include "apps/updater/internal/updater_extract.h"
#include "support/zip_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace {

// Runs the program to its end; the child's peak resident memory in KiB.
long run_child(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) std::abort();
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  return usage.ru_maxrss;
}

// Payload bytes that deflate about as well as program files do.
std::string payload(std::size_t size, unsigned seed) {
  std::string data(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    if (i % 4 == 0) x = x * 1664525u + 1013904223u;
    data[i] = static_cast<char>((i % 16 < 10) ? (x >> 24) & 0x3f : 'A' + (i % 7));
  }
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qor;
  constexpr std::uint64_t kFileMib = 16;
  if (argc == 4 && std::string(argv[1]) == "--extract") {
    std::string error;
    return updater::extract_update_zip(argv[2], argv[3], error) ? EXIT_SUCCESS : EXIT_FAILURE;
  }
  if (argc == 4 && std::string(argv[1]) == "--make") {
    test::ZipFixture zip;
    for (std::uint64_t i = 0; i < std::strtoull(argv[3], nullptr, 10) / kFileMib; ++i) {
      zip.entries.push_back(test::zip_unix_entry("ZELVO/lib/part_" + std::to_string(i) + ".so",
                                                 payload(kFileMib << 20, static_cast<unsigned>(i)), 0100755));
    }
    test::write_zip_fixture(argv[2], zip);
    return EXIT_SUCCESS;
  }
  // A smoke run extracts one file's worth, once.
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : bench::full_or_smoke<std::uint64_t>(256, kFileMib);
  const int runs = bench::full_or_smoke(3, 1);
  if (mib < kFileMib) return EXIT_FAILURE;
  const std::string folder = bench::make_bench_folder("updater_extract_bench");
  const std::string package = folder + "/package.zip";
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  run_child({program, "--make", package, std::to_string(mib)});
  long ours_kib = 0;
  long unzip_kib = 0;
  const double ours_s = bench::best_seconds(runs, [&] {
    std::filesystem::remove_all(folder + "/ours");
    ours_kib = run_child({program, "--extract", package, folder + "/ours"});
  });
  const double unzip_s = bench::best_seconds(runs, [&] {
    std::filesystem::remove_all(folder + "/unzip");
    unzip_kib = run_child({"unzip", "-q", "-o", package, "-d", folder + "/unzip"});
  });
  std::filesystem::remove_all(folder);

  bench::print_metric("package_mib", static_cast<double>(mib), "MiB");
  bench::print_metric("extract_update_zip", ours_s, "s");
  bench::print_metric("unzip_q", unzip_s, "s");
  bench::print_metric("ratio_to_unzip", ours_s / unzip_s, "x");
  bench::print_metric("extract_update_zip_peak_rss", static_cast<double>(ours_kib) / 1024.0, "MiB");
  bench::print_metric("unzip_q_peak_rss", static_cast<double>(unzip_kib) / 1024.0, "MiB");
  return EXIT_SUCCESS;
}
