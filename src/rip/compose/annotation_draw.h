#pragma once

// Drawing of the sheet label logo into a strip; the compositor's
// draw_sheet_annotations calls it for every sheet label box with a logo.

#include "rip/compose/composed_strip.h"
#include "nesting/sheet_annotations.h"
#include "rip/compose/strip_compositor.h"

#include <cstdint>

namespace qor {

// Draws the item's logo, scaled to fit the box's height limit, at the box left
// and centred in its height; returns the logo width in dots (0 without a logo).
// The image comes through the compositor's image cache; RGB goes through the
// shared ICC transform when colour management has an output profile.
std::uint32_t render_sheet_annotation_logo(StripCompositor& compositor, ComposedStrip& strip,
                                           const SheetAnnotationItem& item, std::int64_t box_left,
                                           std::int64_t box_top, std::uint32_t box_width, std::uint32_t box_height);

}  // namespace qor
