// One linearization chart (8 x 4 in at 300 dpi) printed through the
// wizard's print beside run_single_image_rip_job of the same chart with the
// same settings in the same run, best of three each. Prints "name value
// unit" lines and the ratio of the print's time to the runner's (aim: at
// most 1.05). Files and settings live in a private folder that is removed.
#include "gui/runtime/product_runtime_service.h"
#include "gui/runtime/rip_jobs/rip_worker.h"
#include "gui/runtime/rip_jobs/wizard_print.h"
#include "gui/runtime/update/runtime_update_client.h"

#include "../support/best_seconds.h"
#include "../support/metric_line.h"
#include "../support/rip_bench_art.h"
#include "settings/job_settings_file.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace qor;

// Patches of rising ink, 2400 x 1200 px.
std::string write_chart(const std::string& folder) {
  constexpr std::uint32_t w = 2400;
  constexpr std::uint32_t h = 1200;
  return bench::write_rip_bench_art(folder, "chart.png", w, h, [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
    const auto level = static_cast<std::uint8_t>((x / 100) * 255 / 23);
    p[0] = y < h / 3 ? level : 255;
    p[1] = y >= h / 3 && y < 2 * h / 3 ? level : 255;
    p[2] = y >= 2 * h / 3 ? level : 255;
    p[3] = 255;
  });
}

}  // namespace

int main() {
  qor::gui::runtime::install_runtime_update_client();  // as the program does at start
  const std::string folder = bench::start_rip_bench("zelvo_wizard_print_bench");
  ::setenv("ZELVO_CONFIG_HOME", (folder + "/config").c_str(), 1);
  const std::string chart = write_chart(folder);

  gui::runtime::ProductQtRuntimeService service;
  service.settings().update_rip_settings([&](RipSettings& s) {
    s.custom_output_folder_enabled = true;
    s.custom_output_folder_path = folder + "/wizard";
  });
  JobSettings job = load_job_settings(service.settings().rip_settings());
  job.white_choke_enabled = false;
  JobSettings uncorrected = job;
  uncorrected.icc = IccSettings{};

  const double direct_s = bench::best_seconds(3, [&] {
    RipJobCallbacks callbacks;
    const std::string written =
        run_single_image_rip_job(chart, folder + "/direct.prt", service.settings().rip_settings(), uncorrected.icc,
                                 8.0f, 4.0f, callbacks, uncorrected, std::max(uncorrected.sheet_width_in, 0.01f));
    if (written.empty()) throw std::runtime_error("bench: nothing was ripped");
  });
  const double print_s = bench::best_seconds(3, [&] {
    std::vector<std::string> outputs;
    std::string message;
    std::string error;
    if (!run_linearization_wizard_print(service, {chart}, service.settings().rip_settings(), job, "_draft", {}, outputs,
                                        message, error) ||
        outputs.empty()) {
      throw std::runtime_error("bench: wizard print failed: " + error);
    }
  });

  bench::print_metric("wizard_chart_8x4_direct_seconds", direct_s, "s");
  bench::print_metric("wizard_chart_8x4_print_seconds", print_s, "s");
  bench::print_metric("wizard_print_over_direct_ratio", print_s / direct_s, "x");
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}
