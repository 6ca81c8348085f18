/*
 * Splits the placements of one sheet into blocks that follow its visible rows. Placements are
 * gathered into rows by their boxes, neighbouring long and short rows may be merged into a
 * compound block, and the remaining rows become one block or several chunks. When rows give no
 * useful split, the sheet is cut into chunks in its stored order, and failing that it is returned
 * whole. Merging empties the rows it uses, which is how the later pass knows to skip them.
 */
#include "nesting/vector/internal/group_block_planning.h"

#include <algorithm>
#include <cmath>

namespace qor {
namespace {

constexpr double kPlanEps = GEOMETRY_EPSILON;
constexpr double kPlanKeyTol = 1e-6;
constexpr std::size_t kMaxRows = 32;

bool usable_box(const PolygonBounds& b) { return b.valid && b.width() > kPlanEps && b.height() > kPlanEps; }

VectorNestingSheet whole_sheet(const VectorNestingSheet& sheet) { return normalize_placement_set(sheet); }

// Chunks of the row's sorted entries, the last one holding the remainder.
void emit_chunks(std::vector<VectorNestingSheet>& blocks, const std::vector<GroupPlanningEntry>& entries,
                 std::size_t size) {
  for (std::size_t start = 0; start < entries.size(); start += size) {
    std::vector<VectorNestingPlacement> chunk;
    const std::size_t end = std::min(entries.size(), start + size);
    for (std::size_t k = start; k < end; ++k) chunk.push_back(entries[k].placement);
    emit_group_block(blocks, std::move(chunk));
  }
}

std::vector<VectorNestingPlacement> placements_of(std::vector<GroupPlanningEntry>& entries) {
  std::vector<VectorNestingPlacement> out;
  out.reserve(entries.size());
  for (GroupPlanningEntry& e : entries) out.push_back(std::move(e.placement));
  // The moved-from entries are cleared so that the row reads as empty and is not emitted twice.
  entries.clear();
  return out;
}

std::vector<GroupRow> build_rows(std::vector<GroupPlanningEntry> entries) {
  // Rows are grown from the lowest min_y upwards, and left to right where min_y agrees within the
  // tolerance, so the grouping depends less on the stored order.
  std::stable_sort(entries.begin(), entries.end(), [](const GroupPlanningEntry& a, const GroupPlanningEntry& b) {
    if (std::fabs(a.box.min_y - b.box.min_y) > kPlanKeyTol) return a.box.min_y < b.box.min_y;
    return a.box.min_x < b.box.min_x;
  });
  std::vector<GroupRow> rows;
  for (GroupPlanningEntry& e : entries) {
    // An index equal to rows.size() means no row matched, and a new one is opened. The row's
    // bounds grow with each entry, so earlier entries affect where later ones go.
    const std::size_t r = best_matching_row(rows, e.box);
    if (r == rows.size()) rows.emplace_back();
    GroupRow* best = &rows[r];
    best->bounds = union_bounds(best->bounds, e.box);
    best->entries.push_back(std::move(e));
  }
  return rows;
}

// A row of n placements counts as full beside the longest row of f.
bool full_row(std::size_t n, std::size_t f) { return n >= f || (f >= 6 && n + 1 >= f); }

// Pairs a full row with a clearly shorter and narrower one. With a longest row of 8, rows of 8 and
// 5 entries and widths 800 and 500 qualify: one is full, 5 + 1 is below 8, and the ratio is 0.625.
bool compound_pair(const GroupRow& a, const GroupRow& b, std::size_t full_count) {
  const std::size_t na = a.entries.size(), nb = b.entries.size();
  if (full_row(na, full_count) == full_row(nb, full_count)) return false;
  const std::size_t larger = std::max(na, nb), smaller = std::min(na, nb);
  if (larger < 5 || smaller < 2 || smaller + 1 >= larger) return false;
  const double wa = a.bounds.width(), wb = b.bounds.width();
  const double wide = std::max(wa, wb);
  const double ratio = wide > kPlanEps ? std::min(wa, wb) / wide : 1.0;
  return ratio >= 0.2 && ratio <= 0.88;
}

// A row of 40 gives five chunks of 8, and a row of 60 gives six of 10.
std::size_t full_row_chunk(std::size_t n) { return n <= 48 ? 8 : (n <= 80 ? 10 : 12); }
// A short row of 5 is split into single placements, and one of 9 into four pairs and a remainder
// of 1.
std::size_t short_row_chunk(std::size_t n) { return n <= 6 ? 1 : (n <= 12 ? 2 : 3); }

}  // namespace

// Takes the stored rectangle when it has a real size and finite origin. Otherwise the size falls
// back, side by side, to the polygon bounds and is set at the placement's x and y, and if that
// fails too the polygon bounds are returned unchanged.
PolygonBounds placement_layout_bounds(const VectorNestingPlacement& p) {
  if (p.rect_w > kPlanEps && p.rect_h > kPlanEps && std::isfinite(p.rect_x) && std::isfinite(p.rect_y)) {
    return {p.rect_x, p.rect_y, p.rect_x + p.rect_w, p.rect_y + p.rect_h, true};
  }
  const PolygonBounds pb = placement_bounds(p);
  const double w = p.rect_w > kPlanEps ? p.rect_w : pb.width();
  const double h = p.rect_h > kPlanEps ? p.rect_h : pb.height();
  if (w > kPlanEps && h > kPlanEps && std::isfinite(p.x) && std::isfinite(p.y)) return {p.x, p.y, p.x + w, p.y + h, true};
  return pb;
}

void emit_group_block(std::vector<VectorNestingSheet>& blocks, std::vector<VectorNestingPlacement> placements) {
  if (placements.empty()) return;
  VectorNestingSheet block;
  block.placements = std::move(placements);
  // The length is taken before normalizing, from the placements as they came in.
  block.used_length = placement_set_length(block);
  blocks.push_back(normalize_placement_set(std::move(block)));
}

// last is inclusive. The rows stay in the vector but lose their entries, so indices held by the
// caller remain valid.
void merge_rows_into_compound_block(std::vector<GroupRow>& rows, std::size_t first, std::size_t last,
                                    std::vector<VectorNestingSheet>& blocks, std::uint64_t& compound_count) {
  std::vector<VectorNestingPlacement> merged;
  for (std::size_t r = first; r <= last && r < rows.size(); ++r) {
    for (VectorNestingPlacement& p : placements_of(rows[r].entries)) merged.push_back(std::move(p));
  }
  ++compound_count;
  emit_group_block(blocks, std::move(merged));
}

bool split_into_ordered_chunks(const VectorNestingSheet& sheet, double gap, std::vector<VectorNestingSheet>& blocks,
                               std::uint64_t& ordered_chunk_count) {
  double height_sum = 0.0;
  std::size_t counted = 0;
  for (const VectorNestingPlacement& p : sheet.placements) {
    const PolygonBounds b = placement_layout_bounds(p);
    if (b.valid && b.height() > kPlanEps) {
      height_sum += b.height();
      ++counted;
    }
  }
  const double h = counted > 0 ? height_sum / static_cast<double>(counted) : 0.0;
  const PolygonBounds sb = placement_set_bounds(sheet);
  const double sheet_height = sb.valid ? sb.height() : placement_set_length(sheet);
  if (h <= kPlanEps) return false;
  // The row count is guessed from the mean item height: a sheet 320 high with a mean of 100 and a
  // gap of 10 gives 2.9, rounded to 3.
  const long long estimate = std::llround(sheet_height / (h + gap));
  const std::size_t n = sheet.placements.size();
  // At least two rows are needed, with two placements per row on average. Up to this point blocks
  // is untouched on failure; past it, its former content is gone.
  if (estimate < 2 || n < 2 * static_cast<std::size_t>(estimate)) return false;
  blocks.clear();
  const std::size_t k = std::min({static_cast<std::size_t>(estimate), n / 2, kMaxRows});
  // Rounding up keeps the number of chunks within k: 20 placements with k = 3 give a size of 7 and
  // chunks of 7, 7 and 6.
  const std::size_t size = (n + k - 1) / k;
  for (std::size_t start = 0; start < n; start += size) {
    const auto first = sheet.placements.begin() + static_cast<std::ptrdiff_t>(start);
    const auto last = sheet.placements.begin() + static_cast<std::ptrdiff_t>(std::min(n, start + size));
    emit_group_block(blocks, std::vector<VectorNestingPlacement>(first, last));
  }
  if (blocks.size() < 2) return false;
  ordered_chunk_count += blocks.size();
  return true;
}

std::vector<VectorNestingSheet> plan_group_blocks(const VectorNestingSheet& sheet, double gap,
                                                  std::uint64_t& compound_count,
                                                  std::uint64_t& ordered_chunk_count) {
  // Fewer than four placements are not worth splitting, so they stay one block.
  if (sheet.placements.size() < 4) return {whole_sheet(sheet)};
  std::vector<GroupPlanningEntry> entries;
  for (const VectorNestingPlacement& p : sheet.placements) {
    const PolygonBounds box = placement_layout_bounds(p);
    if (usable_box(box)) entries.push_back({p, box});
  }
  if (entries.size() < 4) return {whole_sheet(sheet)};

  std::vector<GroupRow> rows = build_rows(std::move(entries));
  std::vector<VectorNestingSheet> blocks;
  // A single row offers no split, and more than kMaxRows rows are too scattered to use, so both
  // cases go to the stored order.
  if (rows.size() < 2 || rows.size() > kMaxRows) {
    if (split_into_ordered_chunks(sheet, gap, blocks, ordered_chunk_count)) return blocks;
    return {whole_sheet(sheet)};
  }

  const double sheet_w = placement_set_bounds(sheet).width();
  std::size_t full_count = 0;
  for (const GroupRow& row : rows) full_count = std::max(full_count, row.entries.size());
  for (GroupRow& row : rows) {
    // Sorting by left edge makes each chunk a run of neighbours, and the name settles ties so the
    // result is repeatable.
    std::stable_sort(row.entries.begin(), row.entries.end(),
                     [](const GroupPlanningEntry& a, const GroupPlanningEntry& b) {
                       if (std::fabs(a.box.min_x - b.box.min_x) > kPlanKeyTol) return a.box.min_x < b.box.min_x;
                       return a.placement.name < b.placement.name;
                     });
  }
  if (rows.size() >= 2 && full_count >= 5) {
    std::size_t i = 0;
    while (i + 1 < rows.size()) {
      if (!rows[i].entries.empty() && !rows[i + 1].entries.empty() &&
          compound_pair(rows[i], rows[i + 1], full_count)) {
        merge_rows_into_compound_block(rows, i, i + 1, blocks, compound_count);
        // Stepping past both rows keeps a merged row out of a second pair. After a failed match
        // the step is 1, so the second row can still pair with the one after it.
        i += 2;
      } else {
        i += 1;
      }
    }
  }

  for (GroupRow& row : rows) {
    const std::size_t n = row.entries.size();
    // Rows emptied by a merge have already been emitted.
    if (n == 0) continue;
    if (full_row(n, full_count)) {
      // Only long rows that also span at least 55 percent of the sheet's used width are cut. Of
      // two rows of 40 on a width of 100, one 60 wide is chunked and one 50 wide stays whole.
      if (n >= 32 && sheet_w > kPlanEps && row.bounds.width() >= 0.55 * sheet_w) {
        emit_chunks(blocks, row.entries, full_row_chunk(n));
      } else {
        emit_group_block(blocks, placements_of(row.entries));
      }
    } else if (full_count < 4 || n <= 1) {
      // Where even the longest row has under four entries, or the row holds a single one, cutting
      // is skipped.
      emit_group_block(blocks, placements_of(row.entries));
    } else {
      emit_chunks(blocks, row.entries, short_row_chunk(n));
    }
  }
  // One block is no split, so the result is dropped in favour of stored-order chunks, which clear
  // blocks before filling it.
  if (blocks.size() >= 2) return blocks;
  if (split_into_ordered_chunks(sheet, gap, blocks, ordered_chunk_count)) return blocks;
  return {whole_sheet(sheet)};
}

}  // namespace qor
