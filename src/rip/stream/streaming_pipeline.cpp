// Streaming strip pipeline: the sheet is composed, screened and written strip
// by strip from the bottom strip upwards (the print file's row order), the
// next strip produced on a task of its own while the current one is written.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <future>
#include <stdexcept>
#include <string>

#include "core/logger.h"
#include "rip/stream/stream_rip_geometry.h"
#include "rip/stream/stream_rip_run.h"
#include "rip/stream/white_choke_planes.h"

namespace qor {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t ns_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

struct StreamingStripResult {
  std::uint32_t strip_y = 0;
  std::uint32_t strip_h = 0;
  std::uint32_t device_y0 = 0;
  std::uint64_t source_strip_pixels = 0;
  std::uint64_t device_channel_pixels = 0;
  std::int64_t compose_ns = 0;
  std::int64_t occupancy_ns = 0;
  std::int64_t choke_context_ns = 0;
  std::vector<std::int64_t> rip_ns;
  std::vector<std::vector<std::uint8_t>> composed_rows;
  std::vector<DropMap> dropmaps;
};

// State of the streaming path that outlives every strip task.
class StreamingPipeline {
 public:
  explicit StreamingPipeline(SheetRun& run) : run_(run) {
    const JobSettings& job = run.options->job;
    const auto y_dpi = static_cast<std::uint32_t>(run.mode.y_dpi);
    halo_ = std::max(resampling_halo_rows(run.options->src_dpi, y_dpi,
                                          job.color_resampling_mode == ResamplingMode::hard,
                                          job.white_resampling_mode == ResamplingMode::hard),
                     adaptive_choke_halo_rows(run.choke_active, run.options->src_dpi, y_dpi, run.choke_amount,
                                              run.min_width_dots));
    channel_scratch_.resize(run.rip_codes.size());
  }

  void run() {
    const std::uint32_t n = run_.strip_count;
    std::future<StreamingStripResult> next;
    report_strip_progress(n - 1);
    next = launch_strip_task(n - 1);
    std::uint64_t written_rows = 0;
    for (std::uint32_t k = n; k-- > 0;) {
      StreamingStripResult strip = next.get();
      fold_stage_hashes(strip);
      add_to_profile(strip);
      if (k > 0) {
        report_strip_progress(k - 1);
        next = launch_strip_task(k - 1);
      }
      {
        ScopedProfileTimer timer(&run_.profile->enabled, &run_.profile->writer_ns);
        run_.writer->write_dropmaps_strip(strip.dropmaps, strip.device_y0);
      }
      if (!strip.dropmaps.empty()) written_rows += strip.dropmaps.front().height;
    }
    if (written_rows != run_.dev_h) throw std::runtime_error("StreamRip: streamed row count mismatch");
    run_.rip->report(ProgressInfo{0, 0, 97.0f, "Finalizing " + run_.extension});
    ScopedProfileTimer timer(&run_.profile->enabled, &run_.profile->finalize_ns);
    run_.writer->end_stream_write();
  }

 private:
  std::uint32_t device_row(std::uint32_t source_row) const {
    return check_source_device_y_mapping(source_row, run_.src_h, run_.options->src_dpi,
                                         static_cast<std::uint32_t>(run_.mode.y_dpi));
  }

  void report_strip_progress(std::uint32_t strip_index) const {
    run_.rip->throw_if_cancelled();
    const std::uint32_t n = run_.strip_count;
    const std::uint32_t k = n - strip_index;  // bottom strip first, counting from 1
    const float percent = static_cast<float>(k - 1) / static_cast<float>(n) * 95.0f;
    run_.rip->report(ProgressInfo{static_cast<std::int32_t>(k - 1), static_cast<std::int32_t>(n), percent,
                                  "Streaming strip " + std::to_string(k) + "/" + std::to_string(n)});
  }

  std::future<StreamingStripResult> launch_strip_task(std::uint32_t strip_index) {
    return std::async(std::launch::async, [this, strip_index] { return produce_streaming_strip(strip_index); });
  }

  void fold_stage_hashes(const StreamingStripResult& strip) const {
    StageHashRecorder& hashes = *run_.hashes;
    if (!hashes.enabled()) return;
    for (std::size_t i = 0; i < strip.composed_rows.size(); ++i) {
      hashes.canvas_stage().add_channel_bytes(i, strip.composed_rows[i].data(), strip.composed_rows[i].size());
    }
    for (std::size_t i = 0; i < strip.dropmaps.size(); ++i) {
      const DropMap& map = strip.dropmaps[i];
      hashes.final_stage().add_channel_bytes(i, map.bytes.data(), map.bytes.size());
    }
  }

  void add_to_profile(const StreamingStripResult& strip) const {
    StreamRipProfile& p = *run_.profile;
    if (!p.enabled) return;
    p.strip_count += 1;
    p.source_strip_pixels += strip.source_strip_pixels;
    p.device_channel_pixels += strip.device_channel_pixels;
    p.compose_ns += strip.compose_ns;
    p.occupancy_ns += strip.occupancy_ns;
    p.choke_context_ns += strip.choke_context_ns;
    for (std::size_t i = 0; i < strip.rip_ns.size() && i < p.rip_channel_ns.size(); ++i) {
      p.rip_channel_ns[i] += strip.rip_ns[i];
    }
  }

  StreamingStripResult produce_streaming_strip(std::uint32_t i) {
    const std::uint32_t n = run_.strip_count;
    const std::uint32_t src_w = run_.src_w;
    const std::uint32_t src_h = run_.src_h;
    StreamingStripResult out;
    out.strip_y = i * run_.strip_h;
    out.strip_h = std::min(src_h - out.strip_y, run_.strip_h);
    out.device_y0 = device_row(out.strip_y);
    const std::uint32_t device_end = device_row(out.strip_y + out.strip_h);

    std::uint32_t process_y0 = out.strip_y;
    std::uint32_t process_end = out.strip_y + out.strip_h;
    if (halo_ > 0) {
      process_y0 = out.strip_y <= halo_ ? 0 : out.strip_y - halo_;
      process_end = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(std::uint64_t{out.strip_y} + out.strip_h + halo_, src_h));
    }
    const std::uint32_t process_h = process_end - process_y0;
    const std::uint64_t max_expected = std::min<std::uint64_t>(std::uint64_t{out.strip_h} + 2ull * halo_, src_h);
    if (process_h > max_expected) {
      throw std::runtime_error(
          "StreamRip: streaming strip geometry expanded unexpectedly strip_idx=" + std::to_string(i) +
          " strip_y=" + std::to_string(out.strip_y) + " strip_h=" + std::to_string(out.strip_h) +
          " total_h=" + std::to_string(src_h) + " process_y0=" + std::to_string(process_y0) +
          " process_y_end=" + std::to_string(process_end) + " process_h=" + std::to_string(process_h) +
          " max_expected_process_h=" + std::to_string(max_expected) + " halo=" + std::to_string(halo_));
    }
    const std::uint32_t crop_top = out.device_y0 - device_row(process_y0);
    const std::uint32_t crop_rows = device_end - out.device_y0;
    const bool crop = process_y0 != out.strip_y || process_h != out.strip_h;
    const std::uint64_t area = std::uint64_t{src_w} * process_h;
    out.source_strip_pixels = area;
    Logger::debug("StreamRip: strip ", n - i, "/", n, " src_y=", out.strip_y, " h=", out.strip_h,
                  crop ? " with halo" : "");

    auto start = Clock::now();
    ComposedStrip composed = run_.compositor->compose_strip(process_y0, process_h);
    out.compose_ns = ns_since(start);

    const std::size_t channels = run_.rip_codes.size();
    if (run_.hashes->enabled()) {
      const std::size_t rows_from = out.strip_y - process_y0;
      const std::size_t row_bytes = src_w;
      for (std::size_t c = 0; c < channels && c < composed.planes.size(); ++c) {
        std::vector<std::uint8_t> own(row_bytes * out.strip_h, 0);
        const std::vector<std::uint8_t>& plane = composed.planes[c];
        for (std::size_t r = 0; r < out.strip_h; ++r) {
          const std::size_t from = (rows_from + r) * row_bytes;
          if (from + row_bytes <= plane.size()) std::memcpy(own.data() + r * row_bytes, plane.data() + from, row_bytes);
        }
        out.composed_rows.push_back(std::move(own));
      }
    }

    std::vector<std::uint8_t> occupancy;
    if (run_.occupancy_needed) {
      start = Clock::now();
      occupancy = build_occupancy_plane(composed.planes, composed.channel_codes, src_w, process_h);
      out.occupancy_ns = ns_since(start);
    }
    std::vector<std::uint8_t> lightness;
    if (run_.choke_active && run_.light_protection) {
      lightness = build_lightness_mask(composed.planes, composed.channel_codes, src_w, process_h,
                                       run_.lightness_threshold);
    }
    // The device-domain choke context is built by the screening engine once
    // it offers one; until then the planes above are its prepared inputs and
    // every channel is screened without a context.
    const ChokeContext* choke = nullptr;

    std::vector<const std::uint8_t*> sources(channels, nullptr);
    std::vector<const std::uint8_t*> edges(channels, nullptr);
    for (std::size_t c = 0; c < channels; ++c) {
      if (c < composed.planes.size() && composed.planes[c].size() >= area) {
        sources[c] = composed.planes[c].data();
      } else {
        if (blank_.size() < area) blank_.assign(area, 0);
        sources[c] = blank_.data();
      }
      if (!occupancy.empty() && is_non_white_channel_code(run_.rip_codes[c])) edges[c] = occupancy.data();
    }

    auto rip_channel = [&, process_y0, process_h, crop, crop_top, crop_rows](std::size_t c,
                                                                            RipEngine::ProcessScratch* scratch) {
      const auto begin = Clock::now();
      ChannelRipResult result;
      result.dropmap = run_.engine->process_strip(sources[c], src_w, process_h, process_y0, src_h,
                                                  static_cast<std::int32_t>(c), edges[c], choke, scratch);
      if (crop) {
        const DropMap& full = result.dropmap;
        if (full.height < crop_top || full.height - crop_top < crop_rows) {
          throw std::runtime_error("StreamRip: invalid DropMap crop rows");
        }
        DropMap cut;
        cut.width = full.width;
        cut.height = crop_rows;
        cut.allocate();
        std::memcpy(cut.bytes.data(), full.bytes.data() + std::size_t{crop_top} * full.width,
                    std::size_t{crop_rows} * full.width);
        result.dropmap = std::move(cut);
      }
      result.elapsed_ns = ns_since(begin);
      return result;
    };

    std::vector<ChannelRipResult> results;
    if (run_.parallel && run_.pool != nullptr) {
      std::vector<std::future<ChannelRipResult>> futures;
      futures.reserve(channels);
      try {
        for (std::size_t c = 0; c < channels; ++c) {
          futures.push_back(run_.pool->submit(rip_channel, c, &channel_scratch_[c]));
        }
      } catch (...) {
        for (auto& f : futures) f.wait();
        throw;
      }
      results = collect_channel_results(futures);
    } else {
      for (std::size_t c = 0; c < channels; ++c) results.push_back(rip_channel(c, &inline_scratch_));
    }
    out.rip_ns.resize(channels, 0);
    out.dropmaps.resize(channels);
    for (std::size_t c = 0; c < channels; ++c) {
      out.rip_ns[c] = results[c].elapsed_ns;
      out.device_channel_pixels += std::uint64_t{results[c].dropmap.width} * results[c].dropmap.height;
      out.dropmaps[c] = std::move(results[c].dropmap);
    }
    return out;
  }

  SheetRun& run_;
  std::uint32_t halo_ = 0;
  std::vector<RipEngine::ProcessScratch> channel_scratch_;
  RipEngine::ProcessScratch inline_scratch_;
  std::vector<std::uint8_t> blank_;
};

}  // namespace

std::vector<ChannelRipResult> collect_channel_results(std::vector<std::future<ChannelRipResult>>& futures) {
  for (auto& f : futures) f.wait();
  std::vector<ChannelRipResult> results;
  results.reserve(futures.size());
  for (auto& f : futures) results.push_back(f.get());
  return results;
}

void run_streaming_pipeline(SheetRun& run) {
  const auto y_dpi = static_cast<std::uint32_t>(run.mode.y_dpi);
  if (y_dpi % run.options->src_dpi == 0) {
    Logger::debug("StreamRip: streaming mode enabled (strip compose -> rip -> write)");
  } else {
    Logger::debug("StreamRip: streaming mode enabled with fractional Y scale (", run.options->src_dpi, "->", y_dpi,
                  ", strip compose + halo -> rip -> write)");
  }
  run.writer->begin_stream_write(run.output_path, run.dev_w, run.dev_h);
  StreamingPipeline pipeline(run);
  pipeline.run();
}

}  // namespace qor
