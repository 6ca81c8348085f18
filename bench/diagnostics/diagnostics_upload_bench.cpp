// One upload run of 25 pending reports of nearly 1 MiB each to a loopback
// origin that accepts them, beside one JSON parse plus one compact dump of the
// same files, the floor every upload pays. Prints "name value unit".
#include "../support/best_seconds.h"
#include "../support/metric_line.h"
#include "../support/temp_folder.h"
#include "../support/smoke.h"
#include "core/logger.h"
#include "diagnostics/diagnostics_queue.h"
#include "diagnostics/diagnostics_report.h"
#include "diagnostics/diagnostics_startup.h"
#include "diagnostics/diagnostics_upload.h"
#include "support/https_server.h"
#include "support/tls_fixtures.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Chosen at run time, so it cannot be constexpr: 25 files in a full run, 2 in a smoke run. The
// figures are divided by MiB, so they do not scale with this count directly.
const int kFiles = qor::bench::full_or_smoke<int>(25, 2);
// Just below the 1 MiB the upload reads of a file, so each is sent whole.
constexpr std::size_t kReportTextBytes = 1048576 - 8192;

// Reads each file byte for byte, in whatever order the directory yields them. It has to run before
// the first upload, because accepted reports leave the folder.
std::vector<std::string> pending_texts() {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(qor::pending_diagnostics_reports_dir())) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    out.push_back(text.str());
  }
  return out;
}

// Queues the same report kFiles times. A failed write aborts, since a short queue would make the
// time per MiB look too low.
void queue_files(const nlohmann::json& report) {
  for (int i = 0; i < kFiles; ++i) {
    fs::path written;
    if (!qor::write_diagnostics_report_file(report, written)) std::abort();
  }
}

}  // namespace

int main() {
  using namespace qor;
  const std::string folder = bench::make_bench_folder("diagnostics_upload_bench");
  ::setenv("XDG_CONFIG_HOME", (folder + "/xdg").c_str(), 1);
  ::setenv("ZELVO_LOG_HOME", (folder + "/logs").c_str(), 1);
  // The log lines go to the log file only, not between the figures.
  Logger::instance().add_sink([](LogLevel, const std::string&) {});
  init_diagnostics({"ZELVO GUI", "zelvo_gui"});

  const test::TestCa ca("Diagnostics Bench CA");
  const std::string ca_file = folder + "/ca.pem";
  std::ofstream(ca_file) << ca.pem();
  test::LoopbackHttpsServer origin(ca.issue_server_certificate(test::kLoopbackSubjectAltNames),
                                   [](const test::ServedRequest&) { return test::ServedReply{}; });
  // The origin list is replaced, not extended, so it names just the loopback server. The seam
  // below takes a pointer to this object, so it must be declared first and thereby destroyed last.
  net::UpdateTrust trust = net::builtin_update_trust();
  trust.trusted_origins = {origin.origin()};
  trust.tls_ca_file = ca_file;
  ScopedDiagnosticsUploadSeam seam({&trust, {}});

  DiagnosticsReportRequest request;
  request.kind = "hang";
  request.reason = "UI heartbeat stalled for 46000 ms";
  request.details = {{"stalled_ms", "46000"}, {"window", "main"}};
  nlohmann::json report = build_diagnostics_report(request);
  std::string text;
  // The loop may overshoot by part of a line, and substr then cuts to exactly 1040384 bytes. The
  // text is plain ASCII without quotes or backslashes, so JSON escaping does not lengthen it, and
  // 8192 bytes remain for the other fields.
  for (std::size_t i = 0; text.size() < kReportTextBytes; ++i) text += "line " + std::to_string(i) + " of the report; ";
  report["report_text"] = text.substr(0, kReportTextBytes);

  queue_files(report);
  const std::vector<std::string> files = pending_texts();
  double mib = 0;
  for (const auto& f : files) mib += static_cast<double>(f.size()) / 1048576.0;

  const int runs = 3;
  double upload_s = 1e30;
  // An upload empties the queue, so each run times a single call and later runs refill it first,
  // outside the timing. Run 0 uses the files already read into memory above.
  for (int run = 0; run < runs; ++run) {
    if (run > 0) queue_files(report);
    upload_s = std::min(upload_s, bench::best_seconds(1, [] { upload_pending_diagnostics_reports(); }));
    if (!fs::is_empty(pending_diagnostics_reports_dir())) {
      std::fprintf(stderr, "diagnostics_upload_bench: reports were not accepted\n");
      return EXIT_FAILURE;
    }
  }
  // Works on the texts in memory, so neither disk reads nor network time count towards the floor.
  const double baseline_s = bench::best_seconds(runs, [&] {
    for (const std::string& f : files) {
      const std::string dumped = nlohmann::json::parse(f).dump();
      if (dumped.empty()) std::abort();
    }
  });

  bench::print_metric("diagnostics_upload_run_ms_per_mib", upload_s * 1000.0 / mib, "ms/MiB");
  bench::print_metric("diagnostics_parse_dump_ms_per_mib", baseline_s * 1000.0 / mib, "ms/MiB");
  bench::print_metric("diagnostics_upload_vs_parse_dump_ratio", upload_s / baseline_s, "x");
  std::error_code ec;
  fs::remove_all(folder, ec);
  return EXIT_SUCCESS;
}
