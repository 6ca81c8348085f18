// Full-buffer path: when the device grid is coarser vertically than the
// source grid the sheet is composed from the top into whole-sheet planes,
// screened whole and written in one call. The caller has already checked the
// memory estimate against its cap.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "core/logger.h"
#include "core/stopwatch.h"
#include "rip/stream/internal/stream_rip_run.h"
#include "rip/stream/internal/white_choke_planes.h"

namespace qor {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// Runs in phases: strips are composed and copied into sheet planes, the occupancy and choke inputs
// are derived from those planes, each channel is screened into a DropMap, and the DropMaps are
// written together. Progress runs from 0 to 45 while composing and up to 90 while screening
// serially, then jumps to 95 for the write.
void run_full_buffer_path(SheetRun& run) {
  const StreamRip& rip = *run.rip;
  StreamRipProfile& profile = *run.profile;
  const std::uint32_t src_w = run.src_w;
  const std::uint32_t src_h = run.src_h;
  // Widened before multiplying, so a large sheet does not wrap at 32 bits.
  const std::uint64_t area = std::uint64_t{src_w} * src_h;
  const std::size_t channels = run.rip_codes.size();
  Logger::warn("StreamRip: Y scale ", run.options->src_dpi, "->", run.mode.y_dpi,
               ") is using compatibility full-buffer path");

  ComposedPlanes planes(channels, std::vector<std::uint8_t>(area, 0));
  // Starts as the run's codes and is replaced by any strip that reports its own, so the last such
  // strip decides for the whole sheet.
  std::vector<OutputChannelCode> codes = run.rip_codes;
  // The strips' coverage (white-source) planes and their white kept before the
  // underbase, as whole-sheet planes for the sheet's choke context.
  std::vector<std::uint8_t> coverage(area, 0);
  std::vector<std::uint8_t> white_mask;

  const std::uint32_t n = run.strip_count;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t y0 = i * run.strip_h;
    // The last strip may be shorter: with src_h 1000 and strip_h 300 the heights are 300, 300, 300
    // and 100.
    const std::uint32_t h = std::min(run.strip_h, src_h - y0);
    rip.throw_if_cancelled();
    rip.report(ProgressInfo{static_cast<std::int32_t>(i), static_cast<std::int32_t>(n),
                            static_cast<float>(i) / static_cast<float>(n) * 45.0f,
                            "Compositing strip " + std::to_string(i + 1) + "/" + std::to_string(n)});
    if (profile.enabled) {
      profile.strip_count += 1;
      profile.source_strip_pixels += std::uint64_t{h} * src_w;
    }
    ComposedStrip strip;
    {
      ScopedProfileTimer timer(&profile.enabled, &profile.compose_ns);
      strip = run.compositor->compose_strip(y0, h);
    }
    // Lives until the end of the loop body, so it times all the plane copies of this strip.
    ScopedProfileTimer timer(&profile.enabled, &profile.full_buffer_copy_ns);
    const std::size_t bytes = std::size_t{h} * src_w;
    const std::size_t offset = std::size_t{y0} * src_w;
    for (std::size_t c = 0; c < channels && c < strip.planes.size(); ++c) {
      // A plane too small for the strip is skipped, which leaves those rows at zero.
      if (strip.planes[c].size() >= bytes) std::memcpy(planes[c].data() + offset, strip.planes[c].data(), bytes);
    }
    if (strip.white_source_mask.size() >= bytes)
      std::memcpy(coverage.data() + offset, strip.white_source_mask.data(), bytes);
    if (strip.pre_underbase_white.size() >= bytes) {
      // Allocated by the first strip that delivers this plane; rows of strips without one stay
      // zero.
      if (white_mask.empty()) white_mask.assign(area, 0);
      std::memcpy(white_mask.data() + offset, strip.pre_underbase_white.data(), bytes);
    }
    if (!strip.channel_codes.empty()) codes = strip.channel_codes;
  }

  if (run.hashes->enabled()) {
    for (std::size_t c = 0; c < channels; ++c) run.hashes->canvas_stage().add_channel_bytes(c, planes[c].data(), area);
  }

  std::vector<std::uint8_t> occupancy;
  if (run.occupancy_needed) {
    ScopedProfileTimer timer(&profile.enabled, &profile.occupancy_ns);
    occupancy = build_occupancy_plane(planes, codes, src_w, src_h);
  }
  std::vector<std::uint8_t> lightness;
  if (run.choke_active && run.light_protection) {
    lightness = build_lightness_mask(planes, codes, src_w, src_h, run.lightness_threshold);
  }
  // One choke context for the sheet, read by every channel; the channel
  // tasks are all waited for before it goes, even on failure.
  ChokeContext context;
  // Stays null unless choking is active and an occupancy plane exists, and every channel then
  // screens without a context.
  const ChokeContext* choke = nullptr;
  if (!occupancy.empty() && run.choke_active) {
    ScopedProfileTimer timer(&profile.enabled, &profile.choke_context_ns);
    context = run.engine->build_choke_context(occupancy.data(), src_w, src_h, 0, src_h, coverage.data(),
                                              choke_white_plane(white_mask, planes, codes, area),
                                              lightness.empty() ? nullptr : lightness.data());
    choke = &context;
  }

  std::vector<const std::uint8_t*> edges(channels, nullptr);
  for (std::size_t c = 0; c < channels; ++c) {
    // Only non-white channels get the occupancy plane as their edge input; white keeps a null
    // pointer.
    if (!occupancy.empty() && is_non_white_channel_code(run.rip_codes[c])) edges[c] = occupancy.data();
  }
  // Captures the planes, edges and choke pointer by reference, so these locals must outlive every
  // submitted task. The elapsed time travels in the result, so tasks never touch the shared
  // profile.
  auto rip_channel = [&](std::size_t c, RipEngine::ProcessScratch* scratch) {
    const auto begin = Clock::now();
    ChannelRipResult result;
    result.dropmap =
        run.engine->process(planes[c].data(), src_w, src_h, static_cast<std::int32_t>(c), edges[c], choke, scratch);
    result.elapsed_ns = elapsed_ns_since(begin);
    return result;
  };

  std::vector<DropMap> dropmaps(channels);
  // Called only on the calling thread, in channel order, so the profile counters and dropmaps need
  // no lock.
  auto take = [&](std::size_t c, ChannelRipResult&& result) {
    if (c < profile.rip_channel_ns.size()) profile.rip_channel_ns[c] += result.elapsed_ns;
    if (profile.enabled) profile.device_channel_pixels += std::uint64_t{result.dropmap.width} * result.dropmap.height;
    dropmaps[c] = std::move(result.dropmap);
  };
  if (run.parallel && run.pool != nullptr) {
    rip.throw_if_cancelled();
    rip.report(ProgressInfo{0, static_cast<std::int32_t>(channels), 45.0f, "Ripping channels"});
    // Each channel gets its own scratch because the tasks may run at the same time; the serial
    // branch reuses one.
    std::vector<RipEngine::ProcessScratch> scratch(channels);
    std::vector<std::future<ChannelRipResult>> futures;
    futures.reserve(channels);
    try {
      for (std::size_t c = 0; c < channels; ++c) futures.push_back(run.pool->submit(rip_channel, c, &scratch[c]));
    } catch (...) {
      // Tasks already submitted still use this function's locals, so they must finish before the
      // exception unwinds the stack.
      for (auto& f : futures) f.wait();
      throw;
    }
    std::vector<ChannelRipResult> results = collect_channel_results(futures);
    for (std::size_t c = 0; c < channels; ++c) take(c, std::move(results[c]));
  } else {
    RipEngine::ProcessScratch scratch;
    for (std::size_t c = 0; c < channels; ++c) {
      rip.throw_if_cancelled();
      // Maps channels onto 45 to 90: the second of four channels reports 1/4 * 45 + 45 = 56.25.
      rip.report(ProgressInfo{static_cast<std::int32_t>(c), static_cast<std::int32_t>(channels),
                              static_cast<float>(c) / static_cast<float>(channels) * 45.0f + 45.0f,
                              "Ripping channel " + std::to_string(c + 1) + "/" + std::to_string(channels)});
      take(c, rip_channel(c, &scratch));
    }
  }

  rip.report(ProgressInfo{0, 0, 95.0f, "Writing " + run.extension});
  if (run.hashes->enabled()) {
    for (std::size_t c = 0; c < channels; ++c) {
      run.hashes->final_stage().add_channel_bytes(c, dropmaps[c].bytes.data(), dropmaps[c].bytes.size());
    }
  }
  ScopedProfileTimer timer(&profile.enabled, &profile.writer_ns);
  run.writer->write_dropmaps(dropmaps, run.output_path);
}

}  // namespace qor
