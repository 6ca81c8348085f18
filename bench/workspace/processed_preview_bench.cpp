// The processed-preview keys and disk cache: the effect signature of a row
// with a 4000 x 4000 hint mask beside a plain FNV-1a loop over the same
// 16 MB (the ratio should stay near 1), and the start-up prune of 5,000
// PNG files beside listing the folder. Prints "name value unit" lines.
#include "gui/runtime/product_runtime_service.h"
#include "gui/runtime/update/runtime_update_client.h"
#include "gui/runtime/workspace/preview_effect_operations.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "gui/runtime/workspace/previews/processed_previews.h"

#include "../support/best_seconds.h"
#include "../support/metric_line.h"
#include "../support/temp_folder.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qor::bench::best_ms;
using qor::bench::print_metric;

constexpr std::uint32_t kMaskSide = 4000;
constexpr int kPngFiles = 5000;

// Opening each file truncates it, so calling this again on a partly pruned folder brings it back
// to the same 5,000 one-byte files.
void write_files(const fs::path& folder) {
  fs::create_directories(folder);
  for (int i = 0; i < kPngFiles; ++i) {
    std::ofstream(folder / ("runtime_effect_preview_" + std::to_string(i) + ".png")) << "x";
  }
}

}  // namespace

int main() {
  qor::gui::runtime::install_runtime_update_client();  // as the program does at start
  const std::string home = qor::bench::make_bench_folder("processed_preview_bench");
  ::setenv("ZELVO_CONFIG_HOME", home.c_str(), 1);
  qor::gui::runtime::reset_runtime_seams();
  qor::gui::runtime::ProductQtRuntimeService service;

  // This reference points into the service's own settings, so the mask filled here is the one the
  // signature call sees, and the FNV loop below reads the same bytes.
  auto& br = row_preview_effect_settings_mut(service, "file:1").background_removal;
  br.hint_mask_width = br.hint_mask_height = kMaskSide;
  br.hint_mask.assign(static_cast<std::size_t>(kMaskSide) * kMaskSide, 0);
  // Every seventh cell is set, and as the index changes parity at each step the values alternate:
  // index 0 gets 1, 7 gets 2, 14 gets 1.
  for (std::size_t i = 0; i < br.hint_mask.size(); i += 7) br.hint_mask[i] = static_cast<std::uint8_t>(1 + i % 2);
  service.row_stores().set_effect(qor::gui::runtime::RowEffect::background_removal, "file:1", true);

  // Volatile, so the compiler has to keep the results and cannot drop the timed loops as unused
  // work.
  volatile std::uint64_t sink = 0;
  const double signature_ms =
      best_ms(5, [] {}, [&] { sink = sink + find_processed_preview_cache(service, "file:1", true); });
  const double fnv_ms = best_ms(5, [] {}, [&] {
    std::uint64_t h = 0;
    // Each step needs the hash from the byte before, so the loop runs serially over the 16,000,000
    // bytes. The first mask byte is 1, which moves the hash off its zero start.
    for (const std::uint8_t b : br.hint_mask) h = (h ^ b) * 0x100000001b3ull;
    sink = sink + h;
  });
  print_metric("signature_4000x4000_hints_ms", signature_ms, "ms");
  print_metric("fnv1a_16mb_ms", fnv_ms, "ms");
  print_metric("signature_over_fnv1a", signature_ms / fnv_ms, "x");

  const fs::path folder = fs::path(home) / "prune";
  // The files are written again in the setup step, so a later run does not start from what the
  // previous prune left.
  const double prune_ms = best_ms(3, [&] { write_files(folder); },
                                  [&] { qor::gui::runtime::prune_processed_preview_cache(folder, 512); });
  // Refilled once more, because the last prune may have removed files and the listing should walk
  // the full 5,000.
  write_files(folder);
  const double list_ms = best_ms(3, [] {}, [&] {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder)) n += entry.path().extension() == ".png";
    sink = sink + n;
  });
  print_metric("prune_5000_png_ms", prune_ms, "ms");
  print_metric("list_5000_files_ms", list_ms, "ms");
  print_metric("prune_over_list", prune_ms / list_ms, "x");
  fs::remove_all(home);
  return 0;
}
