#pragma once

// The plain way to order the candidates of a block position search: every
// pair of the two offset lists made and sorted whole. What the bounded
// selection is compared with, in the tests and in the benchmark.

#include "nesting/vector/internal/block_positions.h"

#include <algorithm>
#include <vector>

namespace qor::test {

inline std::vector<BlockCandidate> sorted_block_candidate_product(const BlockSearchFrame& frame,
                                                                  const BlockOffsets& offsets, std::size_t limit) {
  std::vector<BlockCandidate> all;
  all.reserve(offsets.xs.size() * offsets.ys.size());
  for (double dx : offsets.xs) {
    for (double dy : offsets.ys) all.push_back(make_block_candidate(frame, dx, dy));
  }
  std::sort(all.begin(), all.end(),
            [&](const BlockCandidate& a, const BlockCandidate& b) { return block_candidate_before(frame.kind, a, b); });
  if (all.size() > limit) all.resize(limit);
  return all;
}

}  // namespace qor::test
