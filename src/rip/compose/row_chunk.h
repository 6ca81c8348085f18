#pragma once

// Internal: the per-dot rules of item composition, shared by the row chunks
// (direct strip writes), the prepared item rasters and their tests. Not part
// of the component's public surface.

#include "rip/compose/strip_compositor.h"

#include <cstdint>
#include <vector>

namespace qor::compose_detail {

enum class SourceForm : std::uint8_t { image, band };

// Where samples come from. Image: the whole decoded image and its white
// coverage plane. Band: rows [band_first, band_last] of the source read
// through its row reader, with a coverage band of the same rows.
struct ChunkSource {
  SourceForm form = SourceForm::image;
  const std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0;   // source image width
  std::uint32_t height = 0;  // source image height
  std::uint16_t channels = 0;
  const std::uint8_t* coverage = nullptr;
  std::size_t coverage_size = 0;
  std::uint32_t band_first = 0;
  std::uint32_t band_last = 0;
};

// What a chunk needs of its item; prepared once per item and strip, read-only afterwards.
struct ChunkInputs {
  std::int64_t item_left = 0;
  std::int64_t item_top = 0;
  std::uint32_t item_width = 0;
  std::uint32_t item_height = 0;
  ChunkSource source;
  SourceCropRect crop;
  ItemRotationMapping mapping;  // width/height: the mapped source size
  std::vector<LinearTaps> column_taps;
  std::vector<BoxRange> column_boxes;  // coverage box mode only
  int color_index[4] = {-1, -1, -1, -1};
  int alpha_index = -1;
  bool alpha_present = false;
  bool white_present = false;
  bool rgb_mode = true;
  bool rgb_with_white = false;
  bool rgb_transform = false;
  bool cmyk_transform = false;
  std::uint32_t transform_output_count = 4;
  std::vector<OutputChannelCode> codes;
  bool extras_present = false;
  std::vector<int> spot_source;  // per strip position
  IccOutputMap icc_map;
  bool icc_extras_mapped = false;
  std::uint8_t layout = 0;
  bool coverage_box = false;
  bool coverage_nearest = false;
  bool hard = false;
  bool linear_light = false;
  bool profiling = false;
};

// Per-chunk row buffers, sized once by the item width.
struct RowBuffers {
  std::vector<std::uint8_t> colour_coverage;
  std::vector<std::uint8_t> white_coverage;
  std::vector<std::uint8_t> written;
  std::vector<std::uint8_t> extra;  // width x positions
  std::vector<std::uint8_t> colour;  // RGB (3) or CMYK (4) per column
  std::vector<std::uint8_t> output;  // transform output count (or 4) per column
  std::vector<std::uint8_t> values;  // one staging pixel, a byte per position
};

void size_row_buffers(const ChunkInputs& in, RowBuffers& buffers);

struct RowSpan {
  std::uint32_t lo = 0;
  std::uint32_t hi = 0;  // empty when lo >= hi
  bool solid = false;    // no column inside [lo, hi) was dropped
};

// Samples item row c over columns [v_begin, v_end) into the buffers.
RowSpan sample_item_row(const ChunkInputs& in, std::uint32_t c, std::uint32_t v_begin, std::uint32_t v_end,
                        RowBuffers& buffers);
// Converts the colour of the span; returns the time spent when timing is asked for.
std::int64_t convert_item_row(StripCompositor& compositor, const ChunkInputs& in, ItemIccTransforms* slot,
                              const RowSpan& span, RowBuffers& buffers, bool timed);
// Sets up the colour transform `in` converts through in a row worker's own
// slot; returns the time taken. Throws the fail-closed colour error.
std::int64_t init_slot_transforms(StripCompositor& compositor, const ChunkInputs& in, ItemIccTransforms* slot);
// The values of every strip position at a kept column, into buffers.values.
void item_plane_values(const ChunkInputs& in, RowBuffers& buffers, std::uint32_t v);

// Item-relative rows [first_row, end_row) into the strip. chunk_slot: the
// chunk's own slot (set up here); otherwise caller_slot, or the shared transforms.
ComposeRowChunkStats compose_row_chunk(StripCompositor& compositor, const ChunkInputs& in, ComposedStrip& strip,
                                       std::uint32_t first_row, std::uint32_t end_row,
                                       ItemIccTransforms* chunk_slot, ItemIccTransforms* caller_slot);

// Chunk count for n rows of an item of the given width under the switches.
std::uint32_t plan_row_chunk_count(std::uint32_t rows, std::uint32_t item_width);
// Rows of chunk j when n rows split into k chunks: base + 1 for the first n % k.
std::vector<std::uint32_t> split_rows(std::uint32_t rows, std::uint32_t chunks);

// Copies an item's prepared rows of [r0, r1) into the strip; false when the raster is unusable.
bool blit_prepared_raster(const StripCompositor::PreparedItemRaster& raster, const NestingPlacement& placement,
                          std::uint32_t dpi, ComposedStrip& strip, std::int64_t strip_first_row,
                          std::int64_t strip_end_row, std::int64_t r0, std::int64_t r1, std::uint64_t* dots);

// Source facts shared by LoadedImage and RasterSourceMeta.
struct SourceFacts {
  ImageSourceKind kind = ImageSourceKind::unknown;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t channel_count = 0;
  bool is_rgb = false;
  bool is_cmyk = false;
  bool has_alpha = false;
  std::vector<ImageChannel> channels;
};

SourceFacts facts_of(const LoadedImage& image);
SourceFacts facts_of(const RasterSourceMeta& meta);

// Fills the channel, mode, transform and column inputs of an item whose
// source, crop and mapping are set. Throws the fail-closed colour error.
void prepare_item_inputs(StripCompositor& compositor, const SourceFacts& facts, ItemIccTransforms* slot,
                         ChunkInputs& in);

}  // namespace qor::compose_detail
