#pragma once

// The nest layout the preview shows, kept with what it was built from, so
// that the RIP of the same nest prints the layout the operator saw. A nest
// search may end on a time budget, so two builds of one nest need not agree;
// the RIP builds again only when the preview's layout does not fit its
// request any more, and says why.

#include "core/display_units.h"
#include "nesting/vector/nest_build.h"
#include "settings/sheet_annotation_settings.h"
#include "settings/job_tokens.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qor::gui::runtime {

class RuntimeAreas;
struct RowNestBuildRequest;

// One source of a nest as far as it decides the layout and its sheets.
struct NestLayoutSourceBasis {
  std::string id;
  std::string title;
  std::string path;
  float width_in = 0.0f;
  float height_in = 0.0f;
  std::int32_t copies = 1;
  std::int32_t page_index = 0;
  std::int32_t page_count = 1;
  std::uint32_t source_width_px = 0;
  std::uint32_t source_height_px = 0;
  std::array<std::uint32_t, 4> crop{0, 0, 0, 0};
  std::uint32_t rgba_width = 0;
  std::uint32_t rgba_height = 0;
  std::array<std::uint32_t, 4> rgba_crop{0, 0, 0, 0};
  std::uint64_t rgba_signature = 0;
  // The file behind the source, as its metadata recorded it.
  bool identity_backed = false;
  std::int32_t identity_kind = 0;
  std::string identity_path;
  std::uint64_t identity_size_bytes = 0;
  std::int64_t identity_write_time = 0;
  std::string identity_fingerprint;
  std::string identity_content;

  friend bool operator==(const NestLayoutSourceBasis&, const NestLayoutSourceBasis&) = default;
};

// The job settings the builds read (sheet, margins, gap, placement).
struct NestLayoutJobBasis {
  float nesting_gap_in = 0.0f;
  float sheet_width_in = 0.0f;
  float max_length_in = 0.0f;
  std::array<float, 4> margins_in{0.0f, 0.0f, 0.0f, 0.0f};  // left, right, top, bottom
  SheetPlacementMode placement = SheetPlacementMode::AlignCenter;

  friend bool operator==(const NestLayoutJobBasis&, const NestLayoutJobBasis&) = default;
};

struct NestLayoutBasis {
  std::string row_id;
  std::string nest_id;
  std::string title;
  bool vector = false;
  bool grouped = false;
  NestLayoutJobBasis job;
  DisplayUnits units = DisplayUnits::inches;
  SheetAnnotationSettings annotations;
  std::vector<NestLayoutSourceBasis> sources;

  friend bool operator==(const NestLayoutBasis&, const NestLayoutBasis&) = default;
};

// What the build of `build` depends on; the identities come from the
// metadata of the rows the sources stand for.
NestLayoutBasis nest_layout_basis(const RuntimeAreas& areas, const RowNestBuildRequest& build);

// A preview's finished build, with its basis and the sheet limit it ran under.
struct ShownNestLayout {
  NestLayoutBasis basis;
  std::uint64_t sheet_limit = 0;
  NestBuildResult result;
};

// "" when `shown` is a layout of exactly `wanted`'s inputs and holds every
// sheet the nest needs; else why the nest must be laid out again.
std::string shown_layout_mismatch(const std::optional<ShownNestLayout>& shown, const NestLayoutBasis& wanted);

}  // namespace qor::gui::runtime
