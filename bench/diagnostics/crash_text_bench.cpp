// Writing a crash report whose text carries a 4000-line log tail (the .dmp,
// the redacted text and the queued report), beside writing the same text
// bytes unredacted with one plain stream: the floor of any crash text.
// Prints "name value unit".
#include "../support/best_seconds.h"
#include "../support/metric_line.h"
#include "../support/temp_folder.h"
#include "core/logger.h"
#include "diagnostics/crash_report.h"
#include "diagnostics/diagnostics_startup.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kTailLines = 4000;
constexpr int kRuns = 5;

// Lines of the kinds a real log holds, each with something the redaction rewrites.
void log_tail_lines() {
  for (int i = 0; i < kTailLines; ++i) {
    switch (i % 4) {
      case 0:
        qor::Logger::info("Loaded /home/operator/customers/order_", i, "/shirt_front.png (4200 x 5100 px)");
        break;
      case 1:
        qor::Logger::info("Update check https://updates.example.test/channel/stable?token=abc", i, "def failed");
        break;
      case 2:
        qor::Logger::warn("Job ", i, " for printer DTF-A3 sent by operator.name", i, "@example.test");
        break;
      default:
        qor::Logger::info("Nesting finished: 12 items on sheet ", i, ", fill 81.5 %, 240 ms");
        break;
    }
  }
}

fs::path newest_text(const fs::path& crash_dir) {
  fs::path found;
  for (const auto& entry : fs::directory_iterator(crash_dir)) {
    if (entry.path().extension() == ".txt") found = entry.path();
  }
  return found;
}

}  // namespace

int main() {
  using namespace qor;
  const std::string folder = bench::make_bench_folder("crash_text_bench");
  ::setenv("XDG_CONFIG_HOME", (folder + "/xdg").c_str(), 1);
  ::setenv("ZELVO_LOG_HOME", (folder + "/logs").c_str(), 1);
  // The log lines go to the log file only, not between the figures.
  Logger::instance().add_sink([](LogLevel, const std::string&) {});
  const DiagnosticsState state = init_diagnostics({"ZELVO GUI", "zelvo_gui"});
  log_tail_lines();

  const double report_s = bench::best_seconds(kRuns, [] { write_crash_report("Benchmark crash"); });
  const fs::path text_path = newest_text(state.crash_dir);
  const auto text_bytes = text_path.empty() ? 0 : fs::file_size(text_path);
  if (text_bytes == 0) {
    std::fprintf(stderr, "crash_text_bench: no crash text was written\n");
    return EXIT_FAILURE;
  }

  // The same header and tail as they are, without redaction.
  std::string plain = "ZELVO crash report\napp_name=ZELVO GUI\nreason=Benchmark crash\n\n=== recent log tail ===\n";
  for (const std::string& line : Logger::instance().recent_log_tail(kTailLines)) plain += line + '\n';
  const std::string plain_path = folder + "/plain.txt";
  const double plain_s = bench::best_seconds(kRuns, [&] {
    std::ofstream out(plain_path, std::ios::binary | std::ios::trunc);
    out << plain;
    out.flush();
    if (!out.good()) std::abort();
  });

  bench::print_metric("crash_report_tail4000_ms", report_s * 1000.0, "ms");
  bench::print_metric("crash_text_plain_write_ms", plain_s * 1000.0, "ms");
  bench::print_metric("crash_report_vs_plain_write_ratio", report_s / plain_s, "x");
  bench::print_metric("crash_text_kib", static_cast<double>(text_bytes) / 1024.0, "KiB");
  std::error_code ec;
  fs::remove_all(folder, ec);
  return EXIT_SUCCESS;
}
