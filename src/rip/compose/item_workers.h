#pragma once

// Internal: how the items of one strip are shared among worker threads. Items
// run in parallel only where that cannot change a byte (their clipped
// rectangles are pairwise disjoint) and where it pays. Not part of the
// component's public surface.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qor::compose_detail {

// An item's box in sheet dots, before clipping to the strip.
struct ItemBox {
  std::size_t placement = 0;
  std::int64_t x = 0, y = 0, width = 0, height = 0;
};

// An item's box clipped to the strip's columns and rows, half-open.
struct ItemRect {
  std::size_t placement = 0;
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct ItemWorkerPlan {
  std::uint32_t workers = 1;   // 1: the items run one after another
  // The items that reach into the strip, in sheet order; none when an item
  // is so large that it splits into row chunks itself.
  std::vector<ItemRect> rects;
};

// The workers for the strip of rows [strip_y0, strip_y1) and `strip_width`
// columns. Reads the parallel-items switch and the thread count at each call.
ItemWorkerPlan plan_item_workers(const std::vector<ItemBox>& items, std::int64_t strip_y0, std::int64_t strip_y1,
                                 std::int64_t strip_width);

// The contiguous run [first, last) of the n rectangles that worker j of k takes.
std::pair<std::size_t, std::size_t> item_worker_range(std::uint32_t j, std::size_t n, std::uint32_t k);

}  // namespace qor::compose_detail
