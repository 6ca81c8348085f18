// The shelf pass: copies in the given order, left to right in rows, each row
// as long as its longest copy, a new sheet when the next row would not fit.

#include "nesting/rect/internal/layout_internal.h"
#include "nesting/rect/nesting_layout.h"

#include <algorithm>

namespace qor {

using layout_detail::effective_gap;
using layout_detail::kFitTolerance;
using layout_detail::placement_from;

// Sorts the copies into fitting and not fitting, then lays the fitting ones with a cursor:
// cursor_x is the right edge of the row's last copy, row_y the row's top, row_h its longest copy
// so far. Finished rows are not reopened, so the order of items decides the result.
NestingLayoutResult NestingLayout::pack_in_order(const std::vector<WorkItem>& items) const {
  const float W = sheet_w;
  const float L = max_length;
  const float tw = W + kFitTolerance;
  const float tl = L + kFitTolerance;
  const float c = effective_gap(gap);

  std::vector<OrientedWorkItem> fitting;
  std::vector<WorkItem> not_fitting;
  std::vector<WorkItem> over_limit;
  fitting.reserve(items.size());
  for (const auto& item : items) {
    OrientedWorkItem o;
    o.item = item;
    // The unturned size is tried first, so a copy is turned only when it must be: on a sheet 22
    // wide and 100 long, 30 x 10 is laid as 10 x 30. A size that is not a number fails both tests
    // and ends up in not_fitting.
    if (item.width <= tw && item.height <= tl) {
      o.width = item.width;
      o.height = item.height;
      o.fits = true;
    } else if (item.height <= tw && item.width <= tl) {
      o.width = item.height;
      o.height = item.width;
      o.rotated = true;
      o.fits = true;
    }
    if (o.fits) {
      fitting.push_back(std::move(o));
    } else {
      not_fitting.push_back(item);
    }
  }

  NestingLayoutResult result;
  // Counts closed sheets only, not the one being filled. With max_sheets at 0 or below no sheet
  // opens.
  auto can_open = [&] { return static_cast<std::int64_t>(result.sheets.size()) < max_sheets; };

  if (!fitting.empty()) {
    if (!can_open()) {
      for (const auto& o : fitting) over_limit.push_back(o.item);
    } else {
      NestingSheet sheet;
      float cursor_x = 0.0f;
      float row_y = 0.0f;
      float row_h = 0.0f;
      for (std::size_t k = 0; k < fitting.size(); ++k) {
        const auto& o = fitting[k];
        const float pw = o.width;
        const float ph = o.height;
        bool holds = cursor_x > kFitTolerance || row_h > kFitTolerance;
        // The gap goes between neighbours, not at the sheet edges. With width 22, gap 0.5 and the
        // cursor at 12, a copy 10 wide would end at 22.5 and starts a new row.
        if (holds && cursor_x + c + pw > tw) {
          cursor_x = 0.0f;
          row_y = row_y + row_h + c;
          row_h = 0.0f;
          holds = false;
        }
        // Tested after the wrap, so row_y is already the new row's. A fitting copy passes at row_y
        // 0, so a new sheet can take it.
        if (row_y + ph > tl) {
          if (!sheet.placements.empty()) result.sheets.push_back(std::move(sheet));
          sheet = NestingSheet{};
          // The full sheet was pushed just above and now counts. If it was the last one allowed,
          // this copy and all after it go over the limit, and the emptied sheet is not pushed
          // below.
          if (!can_open()) {
            for (std::size_t r = k; r < fitting.size(); ++r) over_limit.push_back(fitting[r].item);
            break;
          }
          cursor_x = 0.0f;
          row_y = 0.0f;
          row_h = 0.0f;
          holds = false;
        }
        const float x = holds ? cursor_x + c : 0.0f;
        const float y = row_y;
        sheet.placements.push_back(placement_from(o.item, x, y, pw, ph, o.rotated));
        sheet.used_length = std::max(sheet.used_length, y + ph);
        cursor_x = x + pw;
        row_h = std::max(row_h, ph);
      }
      if (!sheet.placements.empty() && can_open()) result.sheets.push_back(std::move(sheet));
    }
  }

  result.score = nesting_layout_score(result.sheets);
  result.add_unplaced_over_sheet_limit(over_limit, max_sheets);
  result.add_unplaced(not_fitting, *this);
  return result;
}

}  // namespace qor
