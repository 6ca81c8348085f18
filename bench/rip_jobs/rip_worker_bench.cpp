// One 22 x 10 inch sheet job through run_runtime_rip_worker beside
// run_sheet_rip_job called directly with the same sheet in the same run,
// best of three each. Prints "name value unit" lines and the ratio of the
// worker's time to the runner's (aim: at most 1.02). Files go to a private
// folder under $TMPDIR that is removed afterwards.
#include "gui/runtime/rip_jobs/rip_worker.h"

#include "../support/best_seconds.h"
#include "../support/smoke.h"
#include "../support/metric_line.h"
#include "../support/rip_bench_art.h"
#include "settings/job_settings_file.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace qor;

// Two columns of soft-edged artwork, 10 x 9.5 in at 300 dpi.
std::string write_art(const std::string& folder) {
  // A smoke run's artwork is a fifth as wide and high.
  const std::uint32_t w = bench::full_or_smoke(3000u, 600u);
  const std::uint32_t h = bench::full_or_smoke(2850u, 570u);
  return bench::write_rip_bench_art(folder, "art.png", w, h, [w, h](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
    const float dx = (static_cast<float>(x) - w / 2.0f) / (w / 2.0f);
    const float dy = (static_cast<float>(y) - h / 2.0f) / (h / 2.0f);
    const float r2 = dx * dx + dy * dy;
    p[0] = static_cast<std::uint8_t>(x * 255u / w);
    p[1] = static_cast<std::uint8_t>(y * 255u / h);
    p[2] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
    p[3] = r2 < 0.8f ? 255 : (r2 < 1.0f ? static_cast<std::uint8_t>((1.0f - r2) * 1275.0f) : 0);
  });
}

}  // namespace

int main() {
  const std::string folder = bench::start_rip_bench("zelvo_rip_worker_bench");
  const std::string art = write_art(folder);

  // A smoke run rips one item of 2 x 1.9 in on a sheet 3 in wide.
  const int columns = bench::full_or_smoke(2, 1);
  const float item_w = bench::full_or_smoke(10.0f, 2.0f), item_h = bench::full_or_smoke(9.5f, 1.9f);
  const float sheet_w = bench::full_or_smoke(22.0f, 3.0f);
  NestingSheet sheet;
  for (int col = 0; col < columns; ++col) {
    NestingPlacement p;
    p.id = "item" + std::to_string(col);
    p.source_id = "art";
    p.source_path = art;
    p.x = 0.5f + 10.75f * static_cast<float>(col);
    p.y = 0.25f;
    p.width = p.item_width = item_w;
    p.height = p.item_height = item_h;
    sheet.placements.push_back(p);
  }
  sheet.used_length = item_h + 0.5f;

  gui::runtime::RuntimeRipJobRequest request;
  request.job_number = 1;
  request.queue_row_id = "queue:2";
  request.row_id = "nest:1";
  request.title = "bench";
  request.sheets = {sheet};
  request.output_base_path = folder + "/worker";
  request.sheet_width_in = sheet_w;
  request.job_settings = load_job_settings(request.rip_settings);
  request.job_settings.sheet_width_in = sheet_w;
  request.job_settings.white_choke_enabled = false;

  const std::string direct_base = folder + "/direct";
  const int runs = bench::full_or_smoke(3, 1);  // a smoke run rips each way once
  const double direct_s = bench::best_seconds(runs, [&] {
    RipJobCallbacks callbacks;
    const auto written = run_sheet_rip_job(request.sheets, direct_base, request.rip_settings,
                                           request.job_settings.icc, callbacks, request.job_settings);
    if (written.empty()) throw std::runtime_error("bench: nothing was ripped");
  });
  std::uint64_t bytes = 0;
  const double worker_s = bench::best_seconds(runs, [&] {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto progress = std::make_shared<std::atomic<int>>(0);
    auto mutex = std::make_shared<std::mutex>();
    auto status = std::make_shared<std::string>();
    const auto done = gui::runtime::run_runtime_rip_worker(request, cancel, progress, mutex, status);
    if (!done.ok || done.output_paths.empty()) throw std::runtime_error("bench: worker failed: " + done.error);
    bytes = std::filesystem::file_size(done.output_paths.front());
  });

  bench::print_metric("rip_sheet_job_22x10_direct_seconds", direct_s, "s");
  bench::print_metric("rip_worker_sheet_job_22x10_seconds", worker_s, "s");
  bench::print_metric("rip_worker_print_file_bytes", static_cast<double>(bytes), "bytes");
  bench::print_metric("rip_worker_over_direct_ratio", worker_s / direct_s, "x");
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}
