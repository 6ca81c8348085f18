// The hint-adjusted processed preview of a 4096 x 4096 image whose every
// pixel carries a hint (runs of 16 keep and 16 remove pixels, as strokes
// leave them): through the service with an empty cache (which pays for the
// fresh 64 MB result the cache keeps), and the one-pass kernel alone into a
// reused buffer, beside memcpy of the same 64 MB (the floor) and beside a
// plain per-pixel loop that branches on each mask value and divides to
// un-premultiply (into a reused buffer as well).
// Prints "name value unit" lines.
#include "gui/runtime/product_runtime_service.h"
#include "gui/runtime/update/runtime_update_client.h"
#include "gui/runtime/workspace/preview_effect_operations.h"
#include "gui/runtime/workspace/previews/preview_pixels.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"

#include "../support/best_seconds.h"
#include "../support/metric_line.h"
#include "../support/temp_folder.h"
#include "../support/smoke.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const int kSide = qor::bench::full_or_smoke<int>(4096, 256);
const std::size_t kPixels = static_cast<std::size_t>(kSide) * kSide;

qor::qtui::PreviewImage image_of(std::vector<std::uint32_t> words) {
  qor::qtui::PreviewImage image;
  image.width = image.height = kSide;
  image.stride = kSide * 4;
  image.shared_pixels = std::make_shared<const std::vector<std::uint32_t>>(std::move(words));
  return image;
}

// A premultiplied word of colour c (same in every channel) at alpha a.
std::uint32_t premultiplied(std::uint32_t c, std::uint32_t a) {
  const std::uint32_t p = (c * a + 127) / 255;
  return a << 24 | p << 16 | p << 8 | p;
}

void plain_loop(const std::vector<std::uint32_t>& source, const std::vector<std::uint32_t>& processed,
                const std::vector<std::uint8_t>& mask, std::vector<std::uint32_t>& out) {
  out.resize(kPixels);
  for (std::size_t i = 0; i < kPixels; ++i) {
    switch (mask[i]) {
      case 1: {
        const std::uint32_t s = source[i];
        const std::uint32_t a = s >> 24;
        std::uint32_t word = 0xFF000000u;
        if (a != 0) {
          for (int shift = 16; shift >= 0; shift -= 8) {
            const std::uint32_t c = (s >> shift) & 0xFF;
            word |= std::min(255u, (a / 2 + c * 255) / a) << shift;
          }
        }
        out[i] = word;
        break;
      }
      case 2:
        out[i] = 0;
        break;
      default:
        out[i] = processed[i];
    }
  }
}

}  // namespace

int main() {
  qor::gui::runtime::install_runtime_update_client();  // as the program does at start
  const std::string home = qor::bench::make_bench_folder("hint_preview_bench");
  ::setenv("ZELVO_CONFIG_HOME", home.c_str(), 1);
  qor::gui::runtime::reset_runtime_seams();
  qor::gui::runtime::ProductQtRuntimeService service;

  std::vector<std::uint32_t> source_words(kPixels);
  std::vector<std::uint32_t> processed_words(kPixels);
  std::vector<std::uint8_t> mask(kPixels);
  for (std::size_t i = 0; i < kPixels; ++i) {
    source_words[i] = premultiplied(static_cast<std::uint32_t>(i * 7 % 256), static_cast<std::uint32_t>(i % 251 + 5));
    processed_words[i] = premultiplied(static_cast<std::uint32_t>(i % 256), static_cast<std::uint32_t>(i * 3 % 256));
    mask[i] = (i / 16) % 2 == 0 ? 1 : 2;
  }
  const auto source = image_of(source_words);
  const auto processed = image_of(processed_words);

  service.row_stores().set_effect(qor::gui::runtime::RowEffect::background_removal, "r1", true);
  auto& settings = row_preview_effect_settings_mut(service, "r1").background_removal;
  settings.hint_mask_width = kSide;
  settings.hint_mask_height = kSide;
  settings.hint_mask = mask;

  std::size_t sink = 0;
  const double hinted = qor::bench::best_seconds(5, [&] {
    service.workspace().images().clear_hint_adjusted();
    const auto adjusted = apply_background_hints_preview(service, "r1", source, processed, "bench");
    sink += adjusted.words()[kPixels / 2];
  });
  std::vector<std::uint32_t> kernel_out(kPixels);
  const double kernel = qor::bench::best_seconds(5, [&] {
    qor::gui::runtime::apply_hint_mask_words(source_words.data(), kSide, processed_words.data(), kSide, mask.data(),
                                             kSide, kSide, kernel_out);
    sink += kernel_out[kPixels / 2];
  });
  std::vector<std::uint32_t> out(kPixels);
  const double copied = qor::bench::best_seconds(5, [&] {
    std::memcpy(out.data(), processed_words.data(), kPixels * 4);
    sink += out[kPixels / 3];
  });
  // What the service pays beyond the kernel: a fresh 64 MB result, touched for the first time.
  const double fresh = qor::bench::best_seconds(3, [&] {
    std::vector<std::uint32_t> buffer(kPixels);
    sink += buffer[kPixels / 5] + buffer.size();
  });
  std::vector<std::uint32_t> reference;
  const double plain = qor::bench::best_seconds(5, [&] {
    plain_loop(source_words, processed_words, mask, reference);
    sink += reference[kPixels / 2];
  });
  const auto check = apply_background_hints_preview(service, "r1", source, processed, "bench");
  if (check.words() != reference) {
    std::fprintf(stderr, "hint preview differs from the plain loop\n");
    return 1;
  }

  qor::bench::print_metric("hint_preview_4096_full_mask_service", hinted * 1e3, "ms");
  qor::bench::print_metric("hint_preview_kernel_reused_buffer", kernel * 1e3, "ms");
  qor::bench::print_metric("hint_preview_memcpy_floor", copied * 1e3, "ms");
  qor::bench::print_metric("hint_preview_plain_branch_loop", plain * 1e3, "ms");
  qor::bench::print_metric("fresh_64mb_buffer_first_touch", fresh * 1e3, "ms");
  qor::bench::print_metric("hint_kernel_over_memcpy", copied > 0 ? kernel / copied : 0.0, "ratio");
  qor::bench::print_metric("hint_kernel_over_plain_loop", plain > 0 ? kernel / plain : 0.0, "ratio");
  qor::bench::print_metric("hint_service_over_memcpy", copied > 0 ? hinted / copied : 0.0, "ratio");
  return sink == 0 ? 1 : 0;
}
