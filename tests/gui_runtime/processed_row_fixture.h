#pragma once

// What the processed-preview tests share: a transparency effect that fails for
// want of its masks, a removal that fails for want of its model, and a small
// flat-background image.

#include "runtime_service_fixture.h"

#include "rip/screening/mask_cache.h"
#include "rip/screening/transparency_effect.h"
#include "support/preview_fixtures.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qor::test {

// The noise halftone on a machine without the screening masks: the program
// folder is pointed at an empty one for the single mask search of the process,
// which no test of this program that needs the masks shares. Gives the
// effect's text for the missing masks, or empty (with a test failure) when the
// search already found them earlier in this process.
inline std::string lose_halftone_masks() {
  static const std::string text = [] {
    MaskCache::set_executable_dir_for_testing(make_temp_dir("maskless_program"));
    std::string why;
    const bool found = shared_halftone_mask_cache(&why) != nullptr;
    MaskCache::set_executable_dir_for_testing({});
    return found ? std::string() : why;
  }();
  EXPECT_FALSE(text.empty()) << "the masks were loaded earlier in this process; run the suite on its own";
  return text;
}
inline void use_noise_halftone(ImageProcessingSettings& settings) {
  settings.halftone_enabled = true;
  settings.halftone_pattern = HalftonePattern::noise;
}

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
