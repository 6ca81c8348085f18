#pragma once

// The preview effects of a row (background removal, knockout, halftone)
// applied to a preview image.

#include "nesting/vector/preview_image.h"

#include <string>

namespace qor::gui::runtime {

class RuntimeAreas;

// The row's enabled effects applied to a preview, as apply_preview_effects
// applies them: an invalid source gives an empty image, no effect on a copy
// of the source; a failed removal leaves the pixels to knockout and halftone,
// any other failure gives a copy of the source. A failure is logged and,
// unlike "nothing to apply", reported through `effect_failed` so that callers
// that print from the result can refuse; `failure_text` then gets the reason.
qtui::PreviewImage apply_preview_transparency_effect(RuntimeAreas& areas, const std::string& row_id,
                                                     const qtui::PreviewImage& source, bool* effect_failed = nullptr,
                                                     std::string* failure_text = nullptr);

}  // namespace qor::gui::runtime
