// The device-domain white choke on one 23-inch strip of 1024 source rows at
// 300 -> 720 x 1800 dpi (16560 x 6144 device dots): building the strip's
// choke context (production, amount 2.0) beside one pass writing the same
// number of plane bytes, and screening one colour channel with that context
// beside the same call without one.
//
// Prints "name value unit" lines, best of several runs.

#include "core/logger.h"
#include "rip/screening/resample.h"
#include "rip/screening/rip_engine.h"

#include "../support/best_seconds.h"
#include "../support/metric_line.h"
#include "../support/smoke.h"
#include "strip_art.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using qor::bench::print_metric;

using qor::bench::best_seconds;

volatile std::uint8_t g_sink;

std::uint64_t context_bytes(const qor::ChokeContext& c) {
  return c.occupied.size() + c.white_source.size() + c.core_level.size() + c.spread_mask.size() +
         c.spread_reach.size() + c.white_present.size() + c.white_keep.size() + c.light.size() + 4 * c.seed.size() +
         c.dot_class.size() + c.seed_chain.size() + sizeof(qor::ChokeContext::FarSeed) * c.seed_far.size();
}

}  // namespace

int main() {
  using namespace qor;
  Logger::instance().set_global_min_level(LogLevel::warn);  // keep the output to figures
  const std::uint32_t src_w = bench::full_or_smoke(23u, 1u) * 300, rows = bench::full_or_smoke(1024u, 64u);
  RipEngineConfig cfg;  // 300 -> 720 x 1800, built-in ink curves
  cfg.white_choke_enabled = true;
  cfg.white_choke_strategy = 2;
  cfg.choke_amount_px_at_300 = 2.0f;
  RipEngine engine(cfg);
  cfg.white_choke_enabled = false;
  RipEngine plain(cfg);

  // Artwork: ramps and flat areas with hard edges, and the occupancy of it.
  const bench::StripArt strip_art = bench::make_strip_art(src_w, rows);
  const std::vector<std::uint8_t>& strip = strip_art.plane;
  const std::vector<std::uint8_t>& occupancy = strip_art.occupancy;
  const int runs = 3;

  ChokeContext context;
  const double build_s = best_seconds(runs, [&] {
    context = engine.build_choke_context(occupancy.data(), src_w, rows, 0, rows, nullptr, nullptr, nullptr);
  });
  const std::uint64_t bytes = context_bytes(context);
  std::printf("context %ux%u device dots, %llu plane bytes\n", context.width, context.height,
              static_cast<unsigned long long>(bytes));
  std::vector<std::uint8_t> floor_bytes(bytes);
  const double floor_s = best_seconds(runs, [&] {
    std::memset(floor_bytes.data(), 0x5a, floor_bytes.size());
    g_sink = floor_bytes[floor_bytes.size() / 2];
  });
  print_metric("build_choke_context_seconds", build_s, "s");
  print_metric("baseline_memset_same_plane_bytes_seconds", floor_s, "s");
  print_metric("build_choke_context_over_memset_ratio", build_s / floor_s, "x");

  RipEngine::ProcessScratch scratch;
  const double choked_s = best_seconds(runs, [&] {
    const DropMap m = engine.process_strip(strip.data(), src_w, rows, 0, rows, 1, occupancy.data(), &context, &scratch);
    g_sink = m.bytes[m.bytes.size() / 2];
  });
  const double plain_s = best_seconds(runs, [&] {
    const DropMap m = plain.process_strip(strip.data(), src_w, rows, 0, rows, 1, occupancy.data(), nullptr, &scratch);
    g_sink = m.bytes[m.bytes.size() / 2];
  });
  const double dots = static_cast<double>(context.width) * context.height;
  print_metric("process_strip_choked_seconds", choked_s, "s");
  print_metric("process_strip_unchoked_seconds", plain_s, "s");
  print_metric("process_strip_choked_dots_per_second", dots / choked_s, "dots/s");
  print_metric("process_strip_choked_over_unchoked_ratio", choked_s / plain_s, "x");
  return 0;
}
