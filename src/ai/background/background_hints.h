#pragma once

// The operator's keep/remove hints painted on a preview: the hint commands
// that edit the settings' hint mask (brush stamps and flood fills), keeping
// the mask at the source size, and the translucent overlay that shows them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ai/background/background_removal_settings.h"

namespace qor {

// The part of the source shown in the preview; width or height 0 means the
// whole source.
struct BackgroundHintRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct BackgroundHintRequest {
  std::string command;
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
  // RGBA source pixels; only fill hints need them.
  const std::vector<std::uint8_t>* source_rgba = nullptr;
  BackgroundHintRect view_rect;
};

inline constexpr std::uint32_t kHintOverlayKeepWord = 0x76146344u;
inline constexpr std::uint32_t kHintOverlayRemoveWord = 0x84843030u;

struct BackgroundHintOverlay {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t key = 0;
  // Row-major native 32-bit words, shared with the preview that shows them;
  // null for an empty overlay.
  std::shared_ptr<const std::vector<std::uint32_t>> pixels;
};

// The view rectangle clipped to a W x H source: all zero for an empty source,
// the whole source when the rectangle is empty or lies outside.
BackgroundHintRect normalize_background_hint_rect(const BackgroundHintRect& rect, std::uint32_t width,
                                                  std::uint32_t height);

// Runs one hint command on `settings`, counting applied edits in `revision`.
// False only for a text that is no hint command (so callers can try other
// command families); malformed fields are ignored and still answer true.
bool apply_background_hint(BackgroundRemovalSettings& settings, std::uint64_t& revision,
                           const BackgroundHintRequest& request, bool* refresh_requested = nullptr,
                           std::string* error = nullptr);

// Brings the hint mask to width x height by nearest sampling (emptied for a
// zero size).
void resample_background_hint_masks(BackgroundRemovalSettings& settings, std::uint32_t width, std::uint32_t height);

// The hints over the view rectangle, at most 4096 pixels a side and
// 16,000,000 pixels; empty before the first edit or without hints.
BackgroundHintOverlay render_background_hint_overlay(const BackgroundRemovalSettings& settings, std::uint64_t revision,
                                                     std::int32_t source_width, std::int32_t source_height,
                                                     const BackgroundHintRect& view_rect);

}  // namespace qor
