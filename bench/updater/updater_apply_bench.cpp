// The staged apply and the lock probe, each beside a plain baseline in the
// same run. Prints "name value unit".
//  - apply: a payload of N files and M MiB applied over an installation of
//    the same names (backup, journal, synced copy and rename per file)
//    beside `cp -a` of the same payload followed by `sync` (wall seconds and
//    ratio; aim: at most 3).
//  - lock probe: one probe cycle over 50 program files beside one plain
//    /proc pass (ms; the probe must cost one pass per cycle, not one per file).
// Usage: updater_apply_bench [files] [MiB]   (defaults 2000 and 500)
#include "../support/best_seconds.h"
#include "../support/metric_line.h"
#include "../support/temp_folder.h"
#include "apps/updater/internal/updater_apply.h"
#include "apps/updater/internal/updater_lock_probe.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& path, std::size_t size, unsigned seed) {
  fs::create_directories(path.parent_path());
  std::string data(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : data) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Files of one payload: a few large ones carry most of the bytes, as the
// program and its libraries do; the rest are small.
void make_tree(const fs::path& root, int files, std::size_t mib, unsigned seed) {
  const std::size_t total = mib << 20;
  const int large = files >= 10 ? 10 : 1;
  const std::size_t small_size = 4096;
  const std::size_t small_total = small_size * static_cast<std::size_t>(files - large);
  const std::size_t large_size = total > small_total ? (total - small_total) / large : small_size;
  for (int i = 0; i < files; ++i) {
    const bool big = i < large;
    const fs::path path = root / ("d" + std::to_string(i % 20)) / ("f" + std::to_string(i) + (big ? ".so" : ".dat"));
    write_file(path, big ? large_size : small_size, seed + static_cast<unsigned>(i));
  }
}

class EmptyTable final : public qor::ProcessTable {
 public:
  qor::ProcessScan scan(const std::vector<qor::FileIdentity>&) override {
    qor::ProcessScan s;
    s.ok = true;
    return s;
  }
};

int run(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  using namespace qor;
  const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
  const std::size_t mib = argc > 2 ? static_cast<std::size_t>(std::atoll(argv[2])) : 500;
  const fs::path base = bench::make_bench_folder("updater_apply_bench");
  const fs::path payload = base / "payload";
  make_tree(payload, files, mib, 7);

  // One run each, interleaved: a fresh installation for every apply.
  double apply_seconds = 1e30;
  double copy_seconds = 1e30;
  for (int round = 0; round < 2; ++round) {
    const fs::path target = base / ("install" + std::to_string(round));
    make_tree(target, files, mib, 1000);
    run("sync");
    updater::ApplySeam seam;
    seam.running_updater_path = "-";
    EmptyTable table;  // the lock step is measured on its own below
    seam.close.table = &table;
    apply_seconds = std::min(apply_seconds, bench::best_seconds(1, [&] {
      std::string error;
      if (!updater::apply_staged_update(payload.string(), target.string(), 0, nullptr, false, &error, seam)) {
        std::fprintf(stderr, "apply failed: %s\n", error.c_str());
        std::abort();
      }
    }));
    const fs::path copy = base / ("copy" + std::to_string(round));
    copy_seconds = std::min(copy_seconds, bench::best_seconds(1, [&] {
      if (run("cp -a '" + payload.string() + "' '" + copy.string() + "' && sync") != 0) std::abort();
    }));
    fs::remove_all(target);
    fs::remove_all(copy);
  }
  bench::print_metric("apply_seconds", apply_seconds, "s");
  bench::print_metric("cp_a_sync_seconds", copy_seconds, "s");
  bench::print_metric("apply_vs_cp_ratio", apply_seconds / copy_seconds, "x");

  std::vector<std::string> program_files;
  for (int i = 0; i < 50; ++i) {
    const fs::path path = base / "probe" / ("lib" + std::to_string(i) + ".so");
    write_file(path, 4096, static_cast<unsigned>(i));
    program_files.push_back(path.string());
  }
  const double probe_ms = 1000.0 * bench::best_seconds(5, [&] { updater::probe_targets_locks(program_files, 0); });
  std::vector<FileIdentity> identities(1);
  file_identity_of(program_files[0], identities[0]);
  const double scan_ms = 1000.0 * bench::best_seconds(5, [&] { system_process_table().scan(identities); });
  bench::print_metric("lock_probe_cycle_50_files_ms", probe_ms, "ms");
  bench::print_metric("proc_scan_ms", scan_ms, "ms");
  bench::print_metric("lock_probe_vs_scan_ratio", probe_ms / scan_ms, "x");
  fs::remove_all(base);
  return 0;
}
