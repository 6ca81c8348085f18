#pragma once

// Plain records of a nest layout: what goes into the rectangle nester and what
// every producer of a layout (rectangle nester, contour conversion) fills in.
// Lengths are inches; x runs across the printable width, y along the roll.

#include <cstdint>
#include <string>
#include <vector>

namespace qor {

// How far a design may be wider than the sheet and still count as its width:
// a PNG states its resolution in whole pixels per metre, so a design of 1200
// px at 300 dpi measures 4.000008 in. The box build, the vector builds (which
// lay such a design at the sheet's width), the list's fit flag and the RIP's
// fit test share it.
inline constexpr float kSheetFitToleranceIn = 0.005f;

struct PointF {
  float x = 0.0f;
  float y = 0.0f;
};

// An ordered ring; the closing edge is implicit and the first point is not repeated.
using PolygonF = std::vector<PointF>;
using PolygonSetF = std::vector<PolygonF>;

// Crop of the source image in source pixels; all zero means the whole image.
// The nester only carries it along.
struct CropRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct NestingItem {
  std::string source_id;
  std::string source_path;
  float width = 0.0f;
  float height = 0.0f;
  std::int32_t copies = 1;  // below 1 places and reports nothing
  std::int32_t page_index = 0;
  std::int32_t page_count = 1;
  CropRect crop;
  std::string label;
};

// The id of copy `copy` (0-based) of an item: its source id when it has one
// copy, else source id + "_" + copy. Placements and unplaced entries carry it.
inline std::string nesting_copy_id(const NestingItem& item, std::int32_t copy) {
  return item.copies == 1 ? item.source_id : item.source_id + "_" + std::to_string(copy);
}

struct NestingPlacement {
  std::string id;
  std::string source_id;
  std::string source_path;
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;   // as placed: after a quarter turn, the item's height
  float height = 0.0f;  // as placed: after a quarter turn, the item's width
  float item_width = 0.0f;
  float item_height = 0.0f;
  bool rotated = false;       // lies turned by a quarter turn
  double rotation_deg = 0.0;  // arbitrary-angle producers only; 0 from the rectangle nester
  std::int32_t page_index = 0;
  std::int32_t page_count = 1;
  CropRect crop;
  PolygonSetF outline;             // drawn rings in sheet coordinates
  PolygonSetF placement_polygons;  // rings a contour nester placed by
  PolygonSetF holes;               // inner rings of the drawn outline; none from the rectangle nester
  std::string label;

  // Moves the placement down by delta inches, its rings with it.
  void shift_y(float delta) {
    y += delta;
    for (PolygonSetF* rings : {&outline, &placement_polygons, &holes}) {
      for (PolygonF& ring : *rings) {
        for (PointF& point : ring) point.y += delta;
      }
    }
  }
};

struct NestingUnplacedItem {
  std::string id;
  std::string source_id;
  std::string source_path;
  float width = 0.0f;
  float height = 0.0f;
  std::string reason;
  std::int32_t page_index = 0;
  std::int32_t page_count = 1;
  CropRect crop;
  std::string label;
};

struct NestingSheet {
  std::vector<NestingPlacement> placements;
  float used_length = 0.0f;  // largest y + height over the placements
  std::string label;         // set by the sheet annotation step
  std::int32_t sheet_number = 0;
  std::int32_t sheet_count = 0;
};

}  // namespace qor
