#pragma once

// What the processed-preview tests share: a workspace whose transparency
// effect is the real one or fails with a text, a removal that fails for want
// of its model, and a small flat-background image.

#include "runtime_service_fixture.h"

#include "support/preview_fixtures.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace qor::test {

// The real transparency effect, or its failure with a text.
class EffectSeam : public FakeWorkspaceSeam {
 public:
  bool apply_transparency_effect(std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                                 const ImageProcessingSettings& settings, std::string* error) override {
    if (!effect_error.empty()) {
      *error = effect_error;
      return false;
    }
    if (effect_throws) throw std::runtime_error("effect threw");
    return DefaultWorkspaceSeam::apply_transparency_effect(rgba, width, height, settings, error);
  }
  std::string effect_error;
  bool effect_throws = false;
};

// AI removal with a model file that is not there: the removal fails, as it
// does on a machine where the AI pack was never installed.
inline void remove_with_missing_model(BackgroundRemovalSettings& settings, const std::filesystem::path& folder) {
  settings.mode = BackgroundRemovalMode::ai_ben2_base;
  settings.ai_model_path = (folder / "no_such_model.onnx").string();
}

// A 24 x 24 opaque white image with a red 8 x 8 square in its middle.
inline qtui::PreviewImage flat_background_image() {
  qtui::PreviewImage image = solid_preview_image(24, 24, 0xFFFFFFFFu);
  for (int y = 8; y < 16; ++y) {
    for (int x = 8; x < 16; ++x) image.pixels[static_cast<std::size_t>(y) * 24 + x] = 0xFFFF0000u;
  }
  return image;
}

}  // namespace qor::test
