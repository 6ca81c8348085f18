// The sheets zelvo_nest_bench would rip, ripped through the GUI runtime's RIP
// worker instead (no window), in a process with zelvo_gui's allocator
// setting. Takes zelvo_nest_bench's arguments and settings, nests the same
// way, then prints "name value unit" lines: the sheets, the print-file bytes,
// the RIP time and the process's peak resident memory (VmHWM), which
// bench/nest_bench/run_sheet_bench.sh sets beside zelvo_nest_bench's.
//
//   rip_worker_peak_bench <png-folder> <out-base> [zelvo_nest_bench options]
#include "apps/nest_bench/bench_options.h"
#include "apps/nest_bench/bench_run.h"
#include "core/logger.h"
#include "gui/runtime/rip_jobs/rip_worker.h"
#include "platform/memory_advice.h"
#include "settings/job_settings_file.h"
#include "settings/rip_settings_file.h"

#include "../support/metric_line.h"
#include "../support/peak_memory.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  using namespace qor;
  set_rip_allocation_policy();  // as zelvo_gui's entry sets it
  try {
    Logger::instance().set_global_min_level(LogLevel::warn);
    const BenchOptions options = parse_bench_arguments(argc, argv);
    const RipSettings app = load_rip_settings();
    const JobSettings job = apply_bench_overrides(load_job_settings(app), options);

    std::vector<NestingItem> items;
    const auto inputs = collect_png_inputs(options);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      items.push_back(probe_bench_input(inputs[i].string(), i, options.qty).item);
    }
    const NestingLayoutResult nest = make_bench_layout(job).nest(items);
    if (!nest.unplaced.empty()) throw std::runtime_error(std::to_string(nest.unplaced.size()) + " copies unplaced");

    gui::runtime::RuntimeRipJobRequest request;
    request.job_number = 1;
    request.queue_row_id = "queue:2";
    request.row_id = "nest:1";
    request.title = "bench";
    request.sheets = nest.sheets;
    request.output_base_path = options.out_base;
    request.rip_settings = make_bench_rip_settings(app, job);
    request.job_settings = job;
    request.sheet_width_in = std::max(job.sheet_width_in, 0.01f);

    const auto started = std::chrono::steady_clock::now();
    const auto done = gui::runtime::run_runtime_rip_worker(
        request, std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<int>>(0),
        std::make_shared<std::mutex>(), std::make_shared<std::string>());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!done.ok) throw std::runtime_error("RIP failed: " + done.error);

    double bytes = 0;
    for (const std::string& path : done.output_paths) {
      std::printf("output \"%s\"\n", path.c_str());
      bytes += static_cast<double>(std::filesystem::file_size(path));
    }
    bench::print_metric("gui_runtime_sheets", static_cast<double>(nest.sheets.size()), "count");
    bench::print_metric("gui_runtime_print_bytes", bytes, "bytes");
    bench::print_metric("gui_runtime_rip_time", seconds, "s");
    bench::print_metric("gui_runtime_peak_rss", static_cast<double>(bench::peak_rss_kib()) / 1024.0, "MB");
    return 0;
  } catch (const BenchExit& exit_request) {
    return exit_request.code;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "rip_worker_peak_bench: %s\n", error.what());
    return 2;
  }
}
