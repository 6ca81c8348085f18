#pragma once

// The preview-effect settings helpers the snapshot needs before the preview
// effects code is in; that work takes them over.

#include "ai/background/background_removal_settings.h"
#include "settings/image_processing_settings.h"

namespace qor::gui::runtime {

// The platform feature registry's answer for "windows_ben2_winml_runtime".
bool ai_background_runtime_available();

// AI removal asked for without the AI runtime on this platform becomes the
// flat-background mode on the CPU; anything else passes unchanged.
BackgroundRemovalSettings normalize_preview_effect_settings(BackgroundRemovalSettings settings);

// The normalised input with AI upscaling on and the halftone and knockout
// groups back to their defaults.
ImageProcessingSettings ai_upscale_preview_settings(const ImageProcessingSettings& settings);

}  // namespace qor::gui::runtime
