#pragma once

// Preview rasters of source files: a source opened as a RasterSource is
// sampled nearest-neighbour down to a target size, reading only the rows the
// sampling needs in bands of at most 16 MiB, each pixel turned into RGBA by
// the roles of the source's channels (inks mixed on white), and packed as
// premultiplied BGRA. Free functions without shared state, safe on any thread.

#include "gui/runtime/workspace/workspace_task_records.h"
#include "imaging/loaded_image.h"
#include "imaging/raster_source.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor::gui::runtime {

// Source rows read at once: at most this many bytes, and at least one row.
inline constexpr std::uint64_t kPreviewBandBytes = 16'777'216;

// The size a width x height source is sampled down to: the shorter side to
// `short_side_limit`, then within `pixel_limit`, then the longer side within
// `long_side_limit` (a limit of 0 or less is none); never enlarged, each side
// at least 1; 0 x 0 for an empty source.
std::pair<std::int32_t, std::int32_t> preview_target_size(std::uint32_t width, std::uint32_t height,
                                                          std::int64_t short_side_limit, std::int64_t pixel_limit,
                                                          std::int64_t long_side_limit);

// 512 for a limit of 0 or less, else 4 x the limit within 512..4096.
std::int32_t preview_long_side_limit(std::int32_t short_side_limit);

// The letters and digits of a name, lower-cased ("Lt-Cyan" gives "ltcyan").
std::string normalize_channel_name(std::string_view name);

// The colour a spot channel prints in: by its name, else by its ordinal
// among the spot channels (grey past the tenth).
std::array<std::uint8_t, 3> channel_color_for_name(const ImageChannel& channel, int spot_ordinal);

// One pixel's `meta.channel_count` samples as straight RGBA. Decodes resolve
// the channel list once through PreviewPixelConverter instead.
void raster_pixel_to_rgba(const RasterSourceMeta& meta, const std::uint8_t* samples, std::uint8_t* rgba);

// The channel roles of a source resolved once, for every pixel of an image.
class PreviewPixelConverter {
 public:
  explicit PreviewPixelConverter(const RasterSourceMeta& meta);
  void convert(const std::uint8_t* samples, std::uint8_t* rgba) const;
  // The alpha convert gives the pixel, without its colour.
  std::uint8_t alpha(const std::uint8_t* samples) const;
  // Every pixel of the source converts to alpha 255.
  bool opaque() const { return count_ == 0 || (ink_ ? white_ < 0 : alpha_ < 0); }

 private:
  struct Ink {
    std::size_t sample = 0;
    // What each sample value v takes off red, green and blue: (255 - c) * (v / 255),
    // the exact terms of the formula, so results match it bit for bit.
    std::array<std::array<double, 3>, 256> deficit{};
  };
  std::size_t count_ = 0;
  bool ink_ = false;
  std::vector<Ink> inks_;
  int white_ = -1;  // sample index, or -1
  int alpha_ = -1;  // the sample the alpha of a non-ink source comes from, or -1
};

// The alpha of an RGBA buffer: any pixel below 255, any from 15 to 240 and
// their share of the visible pixels, and the box of visible pixels when it is
// smaller than the buffer.
struct PreviewAlphaScan {
  bool any_transparent = false;
  bool any_soft = false;
  float soft_percent = 0.0f;
  PixelRect box{0, 0, 0, 0};
};
PreviewAlphaScan scan_preview_alpha(const std::vector<std::uint8_t>& rgba, std::int32_t width, std::int32_t height);

// The preview of one page of a file. Failures, exceptions included, come back
// as `ok` false with the error text (and a warning line for an exception);
// nothing is thrown. An empty label reads "preview".
RuntimeThumbnailPreview decode_preview_raster(const std::string& path, std::uint32_t page,
                                              std::int64_t short_side_limit, std::int64_t pixel_limit,
                                              std::int64_t long_side_limit, const std::string& label);

// The same from a source the caller opened; `path` names it in the lines.
RuntimeThumbnailPreview decode_preview_from_source(RasterSource& source, const std::string& path,
                                                   std::int64_t short_side_limit, std::int64_t pixel_limit,
                                                   std::int64_t long_side_limit, const std::string& label);

// The ink a preview's sampling misses: the pixels of a tw x th preview of the
// page (as decode_preview_raster samples it) whose own source pixel is
// transparent while a source pixel under their area has alpha above 0, as
// row-major indices in ascending order. A pixel's area reaches from
// floor(x * W / tw) to ceil((x + 1) * W / tw), so a source pixel that straddles
// two preview pixels counts for both. Every row is read, in bands of at most
// kPreviewBandBytes; a source whose pixels are all opaque, one that is not
// made smaller, and a PDF page (rendered, not sampled) are not read at all.
// Failures come back as `ok` false with the error text; nothing is thrown.
struct PreviewMissedInk {
  bool ok = false;
  std::string error;
  std::vector<std::uint32_t> pixels;
};
PreviewMissedInk find_preview_missed_ink(const std::string& path, std::uint32_t page, std::int32_t tw,
                                         std::int32_t th);

}  // namespace qor::gui::runtime
