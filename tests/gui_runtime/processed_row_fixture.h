#pragma once

// What the processed-preview tests share: a workspace whose two image
// effects are the real ones or fail with a text, and a small flat-background
// image.

#include "runtime_service_fixture.h"

#include "support/preview_fixtures.h"

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace qor::test {

// The real effects, or a failure of either with a text.
class EffectSeam : public FakeWorkspaceSeam {
 public:
  BackgroundRemovalResult remove_background(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                            std::uint32_t height, const BackgroundRemovalSettings& settings) override {
    ++removals;
    if (!removal_error.empty()) {
      BackgroundRemovalResult failed;
      failed.error = removal_error;
      return failed;
    }
    return DefaultWorkspaceSeam::remove_background(rgba, width, height, settings);
  }
  bool apply_transparency_effect(std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                                 const ImageProcessingSettings& settings, std::string* error) override {
    if (!effect_error.empty()) {
      *error = effect_error;
      return false;
    }
    if (effect_throws) throw std::runtime_error("effect threw");
    return DefaultWorkspaceSeam::apply_transparency_effect(rgba, width, height, settings, error);
  }
  std::string removal_error;
  std::string effect_error;
  bool effect_throws = false;
  std::atomic<int> removals{0};
};

// A 24 x 24 opaque white image with a red 8 x 8 square in its middle.
inline qtui::PreviewImage flat_background_image() {
  qtui::PreviewImage image = solid_preview_image(24, 24, 0xFFFFFFFFu);
  for (int y = 8; y < 16; ++y) {
    for (int x = 8; x < 16; ++x) image.pixels[static_cast<std::size_t>(y) * 24 + x] = 0xFFFF0000u;
  }
  return image;
}

}  // namespace qor::test
