// The block position searches of the grouped layout. An incoming block of 20
// placements is searched against a target of 200 and of 400 (its position
// beside the target, attached to it and filled into it), each with its time,
// peak memory growth and whether it placed the block. The offset grid of the
// 400 case holds tens of millions of candidates (printed), of which only the
// leading ones are ever made. On a 40-against-10 case the same three searches
// run beside a reference that builds and sorts the whole candidate grid, with
// the ratio (reference time over ours). Last, the traced outline of a
// 100-member block.
// Each placed block goes through the layout oracle against its target (the
// block and the target each one part: on the sheet, apart by the gap). The
// searches make no whole layout and count no evaluations, so there is no
// length against the rectangle nester and no evaluations per second.
// Prints "name value unit" lines; aims: each peak growth under 100 MB, each
// search under a second; exits 1 when a placed block has a fault.
#include "nesting/vector/internal/block_outline.h"
#include "nesting/vector/internal/block_positions.h"
#include "nesting/vector/internal/placement_geometry.h"
#include "support/block_candidate_reference.h"
#include "support/placement_fixtures.h"

#include "../support/best_seconds.h"
#include "../support/smoke.h"
#include "../support/layout_verdict.h"
#include "../support/metric_line.h"
#include "../support/peak_memory.h"

#include <cstdio>
#include <functional>
#include <random>
#include <string>

namespace {

using qor::BlockSearch;
using qor::VectorNestingSheet;

constexpr double kSheetW = 32.0;
constexpr double kMaxLength = 100.0;
constexpr double kGap = 0.25;
// Just right of the target (rows of 10 parts, 15 in wide): the position
// search finds its place at once, while the merge searches, which start at
// the target's top-left, test all their candidates and give up.
constexpr double kPreferredX = 16.0;
constexpr double kPreferredY = 1.0;

struct Case {
  VectorNestingSheet target;
  VectorNestingSheet incoming;
};

Case make_case(std::size_t target_count, std::size_t incoming_count, std::uint32_t seed) {
  std::mt19937 gen(seed);
  Case c;
  c.target = qor::test::random_star_rows(gen, target_count, 10);
  c.incoming = qor::normalize_placement_set(qor::test::random_star_rows(gen, incoming_count, 5));
  return c;
}

const char* search_name(BlockSearch kind) {
  return kind == BlockSearch::position ? "position" : kind == BlockSearch::attach ? "attach" : "fill";
}

// One search as the system runs it; answers whether it placed the set.
bool run_search(BlockSearch kind, const Case& c) {
  if (kind == BlockSearch::position) {
    return qor::block_candidate_positions(c.target, c.incoming, kSheetW, kMaxLength, kPreferredX, kPreferredY, kGap).valid;
  }
  VectorNestingSheet target = c.target;
  return kind == BlockSearch::attach ? qor::attach_to_block(target, c.incoming, kSheetW, kMaxLength, kGap)
                                     : qor::fill_into_block(target, c.incoming, kSheetW, kMaxLength, kGap);
}

// The search's layout as the oracle reads it: the target's members and the
// placed block's members, each set one part. Empty when nothing was placed.
qor::test::OracleLayout searched_layout(BlockSearch kind, const Case& c) {
  qor::VectorNestingSheet placed = c.target;
  qor::VectorNestingSheet block;
  if (kind == BlockSearch::position) {
    const qor::BlockPosition at =
        qor::block_candidate_positions(c.target, c.incoming, kSheetW, kMaxLength, kPreferredX, kPreferredY, kGap);
    if (!at.valid) return {};
    block = c.incoming;
    for (qor::VectorNestingPlacement& p : block.placements) qor::translate_placement(p, at.dx, at.dy);
  } else {
    const bool merged = kind == BlockSearch::attach ? qor::attach_to_block(placed, c.incoming, kSheetW, kMaxLength, kGap)
                                                    : qor::fill_into_block(placed, c.incoming, kSheetW, kMaxLength, kGap);
    if (!merged) return {};
    const auto first_new = placed.placements.begin() + static_cast<std::ptrdiff_t>(c.target.placements.size());
    block.placements.assign(first_new, placed.placements.end());
    placed.placements.erase(first_new, placed.placements.end());
  }
  auto part_of = [](const char* name, const qor::VectorNestingSheet& set) {
    qor::test::OraclePart part;
    part.name = name;
    for (const qor::VectorNestingPlacement& p : set.placements) {
      part.rings.insert(part.rings.end(), p.polygons.begin(), p.polygons.end());
    }
    part.turned_ring = false;
    return part;
  };
  qor::test::OracleLayout layout;
  layout.sheets.push_back({{part_of("target", placed), part_of("block", block)}});
  return layout;
}

std::size_t print_block_verdict(const std::string& name, BlockSearch kind, const Case& c) {
  qor::test::OracleLimits limits;
  limits.sheet_w = kSheetW;
  limits.max_length = kMaxLength;
  limits.gap = kGap;
  return qor::bench::print_oracle_verdict(name, {}, searched_layout(kind, c), limits);
}

qor::BlockSearchFrame frame_of(BlockSearch kind, const Case& c) {
  qor::BlockSearchFrame f;
  f.kind = kind;
  f.incoming = qor::placement_set_bounds(c.incoming);
  f.sheet_w = kSheetW;
  f.max_length = kMaxLength;
  f.length = qor::placement_set_length(c.target);
  f.preferred_dx = kPreferredX;
  f.preferred_dy = kPreferredY;
  f.gap = kGap;
  return f;
}

// The same search through the whole sorted grid.
bool run_reference(BlockSearch kind, const Case& c) {
  const qor::BlockSearchFrame f = frame_of(kind, c);
  const qor::BlockOffsets offsets = qor::block_candidate_offsets(f, c.target, c.incoming);
  for (const qor::BlockCandidate& k : qor::test::sorted_block_candidate_product(f, offsets, f.candidate_cap())) {
    if (qor::block_fits_at(c.target, c.incoming, kSheetW, kMaxLength, k.dx, k.dy, kGap)) return true;
  }
  return false;
}

double peak_growth_mib(const std::function<void()>& f) {
  qor::bench::reset_peak_rss();
  const std::uint64_t before = qor::bench::current_rss_kib();
  f();
  const std::uint64_t peak = qor::bench::peak_rss_kib();
  return peak > before ? static_cast<double>(peak - before) / 1024.0 : 0.0;
}

}  // namespace

int main() {
  // A smoke run times each search once.
  const int runs = qor::bench::full_or_smoke(3, 1), more_runs = qor::bench::full_or_smoke(5, 1);
  std::size_t faults = 0;
  const BlockSearch kinds[] = {BlockSearch::position, BlockSearch::attach, BlockSearch::fill};
  for (std::size_t target_count : {200u, 400u}) {
    const Case c = make_case(target_count, 20, 7);
    const qor::BlockOffsets grid =
        qor::block_candidate_offsets(frame_of(BlockSearch::position, c), c.target, c.incoming);
    qor::bench::print_metric(("block_positions_" + std::to_string(target_count) + "_grid_candidates").c_str(),
                             double(grid.xs.size()) * double(grid.ys.size()), "candidates");
    for (BlockSearch kind : kinds) {
      const std::string name = "block_positions_" + std::to_string(target_count) + "_" + search_name(kind);
      bool placed = false;
      const double mib = peak_growth_mib([&] { placed = run_search(kind, c); });
      const double s = qor::bench::best_seconds(runs, [&] { run_search(kind, c); });
      qor::bench::print_metric((name + "_ms").c_str(), s * 1e3, "ms");
      qor::bench::print_metric((name + "_peak_growth").c_str(), mib, "MiB");
      qor::bench::print_metric((name + "_placed").c_str(), placed ? 1 : 0, "bool");
      faults += print_block_verdict(name, kind, c);
    }
  }

  const Case small = make_case(40, 10, 11);
  for (BlockSearch kind : kinds) {
    const std::string name = std::string("block_positions_40x10_") + search_name(kind);
    const double ours = qor::bench::best_seconds(more_runs, [&] { run_search(kind, small); });
    const double reference = qor::bench::best_seconds(runs, [&] { run_reference(kind, small); });
    if (run_search(kind, small) != run_reference(kind, small)) std::fprintf(stderr, "%s: answers differ\n", name.c_str());
    qor::bench::print_metric((name + "_ms").c_str(), ours * 1e3, "ms");
    qor::bench::print_metric((name + "_reference_ms").c_str(), reference * 1e3, "ms");
    qor::bench::print_metric((name + "_reference_ratio").c_str(), reference / ours, "x");
    faults += print_block_verdict(name, kind, small);
  }

  std::mt19937 gen(3);
  const VectorNestingSheet block = qor::normalize_placement_set(qor::test::random_star_rows(gen, 100, 10));
  const double outline = qor::bench::best_seconds(more_runs, [&] {
    std::uint64_t loops = 0;
    bool hull = false;
    qor::trace_block_outline(block, 40, loops, hull);
  });
  qor::bench::print_metric("block_outline_100_members_ms", outline * 1e3, "ms");
  return faults > 0 ? 1 : 0;
}
