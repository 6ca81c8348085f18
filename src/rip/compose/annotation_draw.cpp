/*
 * Draws the sheet's labels, each an optional logo followed by text, into one strip of the composed
 * sheet. For each laid-out label whose box meets the strip, the logo is drawn first and its width
 * returned, and the text mask is then placed to the right of it. Positions are in sheet dots, and
 * both parts skip the rows outside the strip, so a label that crosses a strip border is completed
 * by the neighbouring strips. Both parts reach the strip as CMYK ink with a coverage value through
 * stamp_pixel_max.
 */
#include "rip/compose/annotation_draw.h"

#include "color/icc_converter.h"
#include "core/numbers.h"
#include "rip/compose/annotation_text.h"
#include "rip/compose/item_geometry.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

namespace qor {
namespace {

// Sample index of the first channel with the role inside the pixel, or -1.
int sample_of(const LoadedImage& image, ImageChannelRole role) {
  for (const ImageChannel& ch : image.channels) {
    if (ch.role == role && ch.sample_index < image.channel_count) return ch.sample_index;
  }
  return -1;
}

void split_rgb(std::uint32_t rgb, std::uint8_t out[3]) {
  out[0] = static_cast<std::uint8_t>((rgb >> 16) & 0xFF);
  out[1] = static_cast<std::uint8_t>((rgb >> 8) & 0xFF);
  out[2] = static_cast<std::uint8_t>(rgb & 0xFF);
}

// Both ranges are half-open, so touching is not meeting: a box with top 90 and height 10 ends at
// 100 and misses a strip that starts at 100. The sums are 64-bit because a top may be negative.
bool rows_meet(std::int64_t top, std::uint32_t height, const ComposedStrip& strip) {
  return top < static_cast<std::int64_t>(strip.y0) + strip.height &&
         top + static_cast<std::int64_t>(height) > static_cast<std::int64_t>(strip.y0);
}

}  // namespace

std::uint32_t render_sheet_annotation_logo(StripCompositor& compositor, ComposedStrip& strip,
                                           const SheetAnnotationItem& item, std::int64_t box_left,
                                           std::int64_t box_top, std::uint32_t box_width, std::uint32_t box_height) {
  // A return of 0 tells the caller that there is no logo, so it adds no gap and the text starts at
  // the box's left edge.
  if (!item.has_logo || item.logo_path.empty() || box_width == 0 || box_height == 0) return 0;
  std::shared_ptr<const LoadedImage> image;
  try {
    image = compositor.load_image_cached({item.logo_path, 0}, source_cache_identity(item.logo_path, 0));
  } catch (const std::exception& e) {
    // Load errors are rethrown with the logo named as the cause; a missing logo image stops the
    // drawing rather than leaving the label incomplete.
    throw std::runtime_error(std::string("Sheet annotation logo rendering failed: ") + e.what());
  }
  if (!image || image->width == 0 || image->height == 0 || image->channel_count == 0 || image->pixels.empty()) {
    throw std::runtime_error("Sheet annotation logo rendering failed: empty logo image");
  }

  const std::uint32_t dpi = compositor.config().dpi;
  // The logo's own height setting applies, but never beyond the box. The result is at least one
  // dot, so the fit below has a real area to work with.
  const std::uint32_t height_limit =
      std::max<std::uint32_t>(std::min(device_extent_px(std::max(item.logo_height_in, 0.01f), dpi), box_height), 1);
  const auto [fw, fh] = fit_size_keep_aspect(static_cast<float>(image->width), static_cast<float>(image->height),
                                             static_cast<float>(box_width), static_cast<float>(height_limit));
  // Rounding can give 0 for a very narrow logo or go past the box, so both sizes are held between
  // 1 and the box. The divisions by logo_w and logo_h further down rely on the lower bound.
  const std::uint32_t logo_w = std::min<std::uint32_t>(box_width, std::max<long>(std::lround(fw), 1));
  const std::uint32_t logo_h = std::min<std::uint32_t>(box_height, std::max<long>(std::lround(fh), 1));
  // Centres the logo: 40 rows in a box of 100 leave 30 above it.
  const std::uint32_t offset = (box_height - logo_h) / 2;
  const std::int64_t logo_top = box_top + (offset >= 1 ? offset : 0);
  // Logo rows outside the strip would be dropped by the stamp; the size above
  // still counts, because the text starts after the logo in every strip.
  if (!rows_meet(logo_top, logo_h, strip)) return logo_w;

  const IccSettings& icc = compositor.icc_settings();
  const std::uint16_t channels = image->channel_count;
  const bool rgb = image->is_rgb && channels >= 3;
  // Only RGB logos go through the transform; CMYK samples are used as ink amounts directly.
  const bool use_icc = rgb && icc.enabled && !icc.output_profile.empty();
  std::uint32_t icc_out = 4;
  if (use_icc) {
    std::string error;
    // A transform that cannot be prepared is handed to fail_closed_icc_error; rgb_to_cmyk_simple
    // serves only when ICC is off or has no output profile.
    if (!compositor.init_rgb_to_cmyk_transform(nullptr, &error)) {
      compositor.fail_closed_icc_error("RGB->CMYK ICC conversion failed for sheet logo: " + error);
    }
    // The buffer has room for all channels of the output profile, and for at least the four that
    // are copied out of it below.
    icc_out = std::max<std::uint32_t>(compositor.rgb_output_channel_count(nullptr), 4);
  }
  const int cmyk_samples[4] = {sample_of(*image, ImageChannelRole::cyan), sample_of(*image, ImageChannelRole::magenta),
                               sample_of(*image, ImageChannelRole::yellow), sample_of(*image, ImageChannelRole::black)};
  // All four inks must be present. A CMYK image that lacks one is drawn by the single-sample
  // branch instead.
  const bool cmyk = !rgb && image->is_cmyk &&
                    std::all_of(std::begin(cmyk_samples), std::end(cmyk_samples), [](int s) { return s >= 0; });
  const int alpha = sample_of(*image, ImageChannelRole::alpha);
  const std::uint64_t pixel_count = static_cast<std::uint64_t>(image->width) * image->height;
  std::vector<std::uint8_t> converted(icc_out);

  for (std::uint32_t i = 0; i < logo_h; ++i) {
    const std::int64_t sheet_row = logo_top + i;
    if (sheet_row < static_cast<std::int64_t>(strip.y0) ||
        sheet_row >= static_cast<std::int64_t>(strip.y0) + strip.height) {
      continue;
    }
    // Picks the nearest source row at or before the scaled position: with 100 source rows on 40
    // logo rows, row 39 reads 3900 / 40 = 97. Columns work the same way.
    const std::uint64_t sy = std::min<std::uint64_t>(static_cast<std::uint64_t>(i) * image->height / logo_h,
                                                     image->height - 1);
    for (std::uint32_t j = 0; j < logo_w; ++j) {
      const std::uint64_t sx = std::min<std::uint64_t>(static_cast<std::uint64_t>(j) * image->width / logo_w,
                                                       image->width - 1);
      const std::uint64_t index = sy * image->width + sx;
      // Skips pixels that the buffer does not hold, for an image with fewer bytes than its
      // dimensions call for.
      if (index >= pixel_count || (index + 1) * channels > image->pixels.size()) continue;
      const std::uint8_t* px = image->pixels.data() + index * channels;
      // Without an alpha channel the logo is opaque, so its background is stamped too.
      const std::uint8_t a = alpha >= 0 ? px[alpha] : 255;
      if (a == 0) continue;
      std::uint8_t ink[4] = {0, 0, 0, 0};
      if (rgb && use_icc) {
        // One pixel per lock of the shared transform, as the item workers share it.
        if (!compositor.try_convert_rgb_run(nullptr, px, converted.data(), 1)) {
          compositor.fail_closed_icc_error("RGB->CMYK ICC conversion failed for sheet logo");
        }
        std::copy_n(converted.data(), 4, ink);
      } else if (rgb) {
        rgb_to_cmyk_simple(px, ink, 1);
      } else if (cmyk) {
        for (int c = 0; c < 4; ++c) ink[c] = px[cmyk_samples[c]];
      } else {
        // Treats the first sample as lightness: 200 becomes 55 of black, and 255 leaves no ink.
        ink[3] = static_cast<std::uint8_t>(255 - px[0]);
      }
      strip.stamp_pixel_max(box_left + j, sheet_row, ink[0], ink[1], ink[2], ink[3], a);
    }
  }
  return logo_w;
}

void StripCompositor::draw_sheet_annotations(ComposedStrip& strip) {
  const SheetAnnotationSettings& a = config_.annotations;
  if (!a.item_labels_enabled && !a.sheet_label_enabled) return;
  if (strip.width == 0 || strip.height == 0 || config_.dpi == 0) return;
  const std::uint32_t dpi = config_.dpi;
  // The layout is worked out for the whole sheet and not per strip, which keeps a label in the
  // same place in every strip it crosses.
  for (const SheetAnnotationItem& item : layout_sheet_annotations(sheet_, a, config_.sheet_width_in)) {
    const std::int64_t left = device_position_px(item.x_in, dpi);
    const std::int64_t top = device_position_px(item.y_in, dpi);
    const std::uint32_t box_w = device_extent_px(item.width_in, dpi);
    const std::uint32_t box_h = device_extent_px(item.height_in, dpi);
    // Each label is drawn again, from scratch, in every strip its box meets.
    if (!rows_meet(top, box_h, strip)) continue;

    std::uint32_t lw = render_sheet_annotation_logo(*this, strip, item, left, top, box_w, box_h);
    // Adds a gap of half the font height between logo and text. When logo and gap fill the box,
    // `lw` equals box_w and the text is left out by the next line, which also keeps box_w - lw
    // above zero.
    if (lw > 0) lw = std::min(lw + device_extent_px(std::max(item.font_height_in * 0.5f, 0.01f), dpi), box_w);
    if (item.text.empty() || lw >= box_w) continue;
    const std::uint32_t font_px = std::max<std::uint32_t>(device_extent_px(std::max(item.font_height_in, 0.01f), dpi), 5);
    const AnnotationTextMask mask = layout_annotation_text_box(item.text, item.font_family, font_px, box_w - lw,
                                                               box_h, item.bold, item.italic, item.underline);
    if (mask.empty()) continue;
    // Label colours never go through ICC.
    std::uint8_t rgb[3];
    std::uint8_t ink[4];
    split_rgb(item.color_rgb, rgb);
    rgb_to_cmyk_simple(rgb, ink, 1);
    const std::int64_t mask_top = top + (static_cast<std::int64_t>(box_h) - mask.height) / 2;
    // Limits the loop to mask rows inside the strip. With mask_top 80, 60 mask rows and a strip of
    // 50 rows from 100, it runs from 20 to 60, which are sheet rows 100 to 139.
    const std::int64_t first = std::max<std::int64_t>(0, static_cast<std::int64_t>(strip.y0) - mask_top);
    const std::int64_t end = std::min<std::int64_t>(mask.height, static_cast<std::int64_t>(strip.y0) + strip.height - mask_top);
    for (std::int64_t i = first; i < end; ++i) {
      const std::uint8_t* row = mask.pixels.data() + static_cast<std::size_t>(i) * mask.width;
      for (std::uint32_t j = 0; j < mask.width; ++j) {
        // The mask value is passed as the coverage, so the soft edges of the glyphs stay soft;
        // zero dots are skipped.
        if (row[j] != 0) strip.stamp_pixel_max(left + lw + j, mask_top + i, ink[0], ink[1], ink[2], ink[3], row[j]);
      }
    }
  }
}

}  // namespace qor
