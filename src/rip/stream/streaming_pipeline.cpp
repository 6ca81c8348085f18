// Streaming strip pipeline: the sheet is composed, screened and written strip
// by strip from the bottom strip upwards (the print file's row order), the
// next strip produced on a task of its own while the current one is written.
// Each channel's screened rows are packed straight into the strip's rows of
// the print file (2 bits per dot) as the row workers make them, so a strip is
// held only in its written form; the two strip buffers are reused.
// The strip and compose tasks run on two threads kept for the whole sheet: a
// fresh thread per strip would take a fresh malloc arena, and the strip-sized
// planes freed in each would stay there, growing the peak with the sheet
// length.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "core/logger.h"
#include "core/stopwatch.h"
#include "platform/memory_advice.h"
#include "rip/screening/resample.h"
#include "rip/stream/internal/pack_row_2bpp.h"
#include "rip/stream/internal/stream_rip_geometry.h"
#include "rip/stream/internal/stream_rip_run.h"
#include "rip/stream/internal/thread_pool.h"
#include "rip/stream/internal/white_choke_planes.h"

namespace qor {

namespace {

using Clock = std::chrono::steady_clock;

// Room for one strip in the print file's layout; left uninitialised, since
// packing and the zeroed unmapped slots cover every byte of the rows in use.
struct StripBuffer {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t capacity = 0;
};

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
  // The strip's rows as written: device_rows row cycles, bottom row first.
  std::uint32_t device_width = 0;
  std::uint32_t device_rows = 0;
  StripBuffer packed;
  std::uint64_t pack_ns = 0;
  // One-byte drop codes per channel, kept only for the stage hashes.
  std::vector<DropMap> dropmaps;
};

// A composed strip with what its screening needs.
struct ComposedStage {
  StreamingStripResult out;  // geometry, compose and plane times, stage-hash rows
  std::uint32_t process_y0 = 0;
  std::uint32_t process_h = 0;
  bool crop = false;
  std::uint32_t crop_top = 0;
  std::uint32_t crop_rows = 0;
  ComposedStrip composed;
  std::vector<std::uint8_t> occupancy;
  std::vector<std::uint8_t> lightness;
};

// The storage of a screened strip's composed planes, kept for the next
// strip to be composed into: fresh strip-sized planes would be faulted in
// page by page for every strip.
struct StageStorage {
  ComposedStrip composed;
  std::vector<std::uint8_t> occupancy;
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
    const RipEngineConfig& engine = run.engine->config();
    for (std::uint32_t i = 0; i < run.strip_count; ++i) {
      const auto [y0, h] = process_rows(i);
      const auto [d0, d1] = strip_device_rows(y0, h, run.src_h, engine.src_dpi, engine.y_dpi);
      max_engine_rows_ = std::max(max_engine_rows_, d1 - d0);
      max_process_rows_ = std::max(max_process_rows_, h);
    }
    stride_ = run.writer->stride();
    cycle_len_ = run.writer->cycle_len();
    const std::vector<int> sources = run.writer->stream_slot_sources(run.rip_codes.size());
    slots_of_channel_.resize(run.rip_codes.size());
    for (std::size_t slot = 0; slot < sources.size(); ++slot) {
      if (sources[slot] < 0) {
        empty_slots_.push_back(static_cast<std::uint32_t>(slot));
      } else {
        slots_of_channel_[static_cast<std::size_t>(sources[slot])].push_back(static_cast<std::uint32_t>(slot));
      }
    }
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
        run_.writer->write_packed_strip(strip.packed.bytes.get(), strip.device_width, strip.device_rows,
                                        strip.device_y0, run_.rip_codes.size(), strip.pack_ns);
      }
      if (!run_.rip_codes.empty()) written_rows += strip.device_rows;
      give_back(std::move(strip.packed));
    }
    if (written_rows != run_.dev_h) throw std::runtime_error("StreamRip: streamed row count mismatch");
    run_.rip->report(ProgressInfo{0, 0, 97.0f, "Finalizing " + run_.extension});
    ScopedProfileTimer timer(&run_.profile->enabled, &run_.profile->finalize_ns);
    run_.writer->end_stream_write();
  }

 private:
  // Source rows [first, first + count) strip i composes and screens: its own
  // rows and the halo on either side.
  std::pair<std::uint32_t, std::uint32_t> process_rows(std::uint32_t i) const {
    const std::uint32_t strip_y = i * run_.strip_h;
    const std::uint32_t strip_h = std::min(run_.src_h - strip_y, run_.strip_h);
    if (halo_ == 0) return {strip_y, strip_h};
    const std::uint32_t first = strip_y <= halo_ ? 0 : strip_y - halo_;
    const auto end = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{strip_y} + strip_h + halo_, run_.src_h));
    return {first, end - first};
  }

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

  StripBuffer take_buffer(std::size_t bytes) {
    {
      std::lock_guard<std::mutex> lock(spare_mutex_);
      for (auto it = spare_.begin(); it != spare_.end(); ++it) {
        if (it->capacity >= bytes) {
          StripBuffer b = std::move(*it);
          spare_.erase(it);
          return b;
        }
      }
    }
    // Room for the tallest strip whatever this one needs: the short first
    // strip's buffer then serves the strips after it, and two buffers are
    // faulted in for the sheet instead of three.
    const std::size_t size = std::max(bytes, static_cast<std::size_t>(max_engine_rows_) * cycle_len_);
    StripBuffer b;
    if (size > 0) {
      b.bytes.reset(new std::uint8_t[size]);
      advise_huge_pages(b.bytes.get(), size);  // still untouched: packing faults it in
    }
    b.capacity = size;
    return b;
  }

  void give_back(StripBuffer b) {
    if (!b.bytes) return;
    std::lock_guard<std::mutex> lock(spare_mutex_);
    spare_.push_back(std::move(b));
  }

  std::future<StreamingStripResult> launch_strip_task(std::uint32_t strip_index) {
    return stages_.submit([this, strip_index] { return produce_streaming_strip(strip_index); });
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

  // The composed half of strip i: its rows, the white-choke input planes and
  // the stage-hash rows; the strip task screens it.
  ComposedStage compose_stage(std::uint32_t i) {
    const std::uint32_t n = run_.strip_count;
    const std::uint32_t src_w = run_.src_w;
    const std::uint32_t src_h = run_.src_h;
    ComposedStage stage;
    StreamingStripResult& out = stage.out;
    out.strip_y = i * run_.strip_h;
    out.strip_h = std::min(src_h - out.strip_y, run_.strip_h);
    out.device_y0 = device_row(out.strip_y);
    const std::uint32_t device_end = device_row(out.strip_y + out.strip_h);

    std::uint32_t& process_y0 = stage.process_y0;
    std::tie(process_y0, stage.process_h) = process_rows(i);
    const std::uint32_t process_end = process_y0 + stage.process_h;
    const std::uint32_t process_h = stage.process_h;
    const std::uint64_t max_expected = std::min<std::uint64_t>(std::uint64_t{out.strip_h} + 2ull * halo_, src_h);
    if (process_h > max_expected) {
      throw std::runtime_error(
          "StreamRip: streaming strip geometry expanded unexpectedly strip_idx=" + std::to_string(i) +
          " strip_y=" + std::to_string(out.strip_y) + " strip_h=" + std::to_string(out.strip_h) +
          " total_h=" + std::to_string(src_h) + " process_y0=" + std::to_string(process_y0) +
          " process_y_end=" + std::to_string(process_end) + " process_h=" + std::to_string(process_h) +
          " max_expected_process_h=" + std::to_string(max_expected) + " halo=" + std::to_string(halo_));
    }
    stage.crop_top = out.device_y0 - device_row(process_y0);
    stage.crop_rows = device_end - out.device_y0;
    stage.crop = process_y0 != out.strip_y || process_h != out.strip_h;
    const bool crop = stage.crop;
    const std::uint64_t area = std::uint64_t{src_w} * process_h;
    out.source_strip_pixels = area;
    Logger::debug("StreamRip: strip ", n - i, "/", n, " src_y=", out.strip_y, " h=", out.strip_h,
                  crop ? " with halo" : "");

    StageStorage storage = take_stage_storage();
    auto start = Clock::now();
    // The first strip (the sheet's last rows) is mostly short: its storage,
    // used again two strips later, is made room for the tallest at once.
    reserve_composed_strip(storage.composed, max_process_rows_, run_.compositor->config());
    stage.composed = run_.compositor->compose_strip(process_y0, process_h, std::move(storage.composed));
    const ComposedStrip& composed = stage.composed;
    // Strips still to come read rows above this strip's first row plus the
    // halo only; item data used by nothing there is released.
    run_.compositor->release_rows_from(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{out.strip_y} + halo_, src_h)));
    out.compose_ns = elapsed_ns_since(start);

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

    if (run_.occupancy_needed) {
      start = Clock::now();
      stage.occupancy = std::move(storage.occupancy);
      build_occupancy_plane(composed.planes, composed.channel_codes, src_w, process_h, stage.occupancy);
      out.occupancy_ns = elapsed_ns_since(start);
    }
    if (run_.choke_active && run_.light_protection) {
      stage.lightness = build_lightness_mask(composed.planes, composed.channel_codes, src_w, process_h,
                                              run_.lightness_threshold);
    }
    return stage;
  }

  // The first strip (the sheet's last rows) is mostly shorter than the rest:
  // the choke planes are sized for the tallest strip while it is composed.
  void size_choke_planes() {
    if (!run_.choke_active || !run_.occupancy_needed) return;
    run_.engine->size_choke_build_scratch(choke_scratch_, run_.src_w, max_engine_rows_);
  }

  std::future<ComposedStage> launch_compose(std::uint32_t strip_index) {
    return stages_.submit([this, strip_index] { return compose_stage(strip_index); });
  }

  StreamingStripResult produce_streaming_strip(std::uint32_t i) {
    // Strip i was composed while the strip below it was screened; the strip
    // above is composed now, while this one is screened.
    const bool first_strip = !next_compose_.valid();
    std::future<ComposedStage> mine = first_strip ? launch_compose(i) : std::move(next_compose_);
    if (first_strip) size_choke_planes();
    ComposedStage stage = mine.get();
    if (i > 0) next_compose_ = launch_compose(i - 1);
    const std::uint32_t src_w = run_.src_w;
    const std::uint32_t src_h = run_.src_h;
    StreamingStripResult out = std::move(stage.out);
    const std::uint32_t process_y0 = stage.process_y0;
    const std::uint32_t process_h = stage.process_h;
    const bool crop = stage.crop;
    const std::uint32_t crop_top = stage.crop_top;
    const std::uint32_t crop_rows = stage.crop_rows;
    const ComposedStrip& composed = stage.composed;
    const std::vector<std::uint8_t>& occupancy = stage.occupancy;
    const std::size_t channels = run_.rip_codes.size();
    const std::uint64_t area = std::uint64_t{src_w} * process_h;
    // One choke context for the strip's device rows, read by every channel
    // task; the tasks are all waited for before the next strip rebuilds it,
    // even on failure.
    ChokeContext& context = choke_context_;
    const ChokeContext* choke = nullptr;
    if (!occupancy.empty() && run_.choke_active) {
      const auto start = Clock::now();
      const std::uint8_t* coverage = composed.white_source_mask.size() >= area ? composed.white_source_mask.data() : nullptr;
      const std::uint8_t* white = choke_white_plane(composed.pre_underbase_white, composed.planes, composed.channel_codes, area);
      const std::uint8_t* light = stage.lightness.size() >= area ? stage.lightness.data() : nullptr;
      run_.engine->build_choke_context(context, choke_scratch_, occupancy.data(), src_w, process_h, process_y0, src_h,
                                       coverage, white, light);
      choke = &context;
      out.choke_context_ns = elapsed_ns_since(start);
    }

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

    // Device rows the engine makes for the processed rows, and those kept.
    const auto [engine_d0, engine_d1] = strip_device_rows(process_y0, process_h, src_h, run_.engine->config().src_dpi,
                                                          run_.engine->config().y_dpi);
    const std::uint32_t engine_rows = engine_d1 - engine_d0;
    const std::uint32_t keep_first = crop ? crop_top : 0;
    const std::uint32_t kept_rows = crop ? crop_rows : engine_rows;
    out.device_width = device_size(src_w, run_.engine->config().src_dpi, run_.engine->config().x_dpi);
    out.device_rows = kept_rows;
    // Rows of another width than the file's are not packed: the writer
    // refuses the strip.
    const bool pack = out.device_width == run_.dev_w;
    out.packed = take_buffer(static_cast<std::size_t>(kept_rows) * cycle_len_);
    std::uint8_t* packed = out.packed.bytes.get();
    if (pack) {
      for (std::uint32_t r = 0; r < kept_rows; ++r) {
        for (std::uint32_t slot : empty_slots_) {
          std::memset(packed + static_cast<std::size_t>(r) * cycle_len_ + std::size_t{slot} * stride_, 0, stride_);
        }
      }
    }
    const bool hashed = run_.hashes->enabled();
    if (hashed) {
      out.dropmaps.resize(channels);
      for (DropMap& map : out.dropmaps) {
        map.width = out.device_width;
        map.height = kept_rows;
        map.allocate();
      }
    }
    const bool timed = run_.profile->enabled;
    std::atomic<std::uint64_t> pack_ns{0};

    auto rip_channel = [&, process_y0, process_h, crop, crop_top, crop_rows](std::size_t c,
                                                                            RipEngine::ProcessScratch* scratch) {
      const auto begin = Clock::now();
      const std::vector<std::uint32_t>& slots = slots_of_channel_[c];
      const std::uint32_t width = out.device_width;
      std::uint8_t* own_rows = hashed ? out.dropmaps[c].bytes.data() : nullptr;
      const RipEngine::StripRowSink sink = [&, own_rows, width](std::uint32_t i, const std::uint8_t* codes) {
        if (i < keep_first || i - keep_first >= kept_rows) return;
        const std::uint32_t j = i - keep_first;
        if (own_rows != nullptr) std::memcpy(own_rows + std::size_t{j} * width, codes, width);
        if (!pack || slots.empty()) return;
        const auto t0 = timed ? Clock::now() : Clock::time_point{};
        // The file holds each strip bottom row first.
        std::uint8_t* row = packed + static_cast<std::size_t>(kept_rows - 1 - j) * cycle_len_;
        std::uint8_t* first = row + std::size_t{slots.front()} * stride_;
        pack_row_2bpp(codes, first, width, stride_);
        for (std::size_t k = 1; k < slots.size(); ++k) std::memcpy(row + std::size_t{slots[k]} * stride_, first, stride_);
        if (timed) pack_ns.fetch_add(static_cast<std::uint64_t>(elapsed_ns_since(t0)), std::memory_order_relaxed);
      };
      ChannelRipResult result;
      const std::uint32_t rows = run_.engine->process_strip_rows(sources[c], src_w, process_h, process_y0, src_h,
                                                                 static_cast<std::int32_t>(c), edges[c], choke,
                                                                 scratch, sink);
      if (crop && (rows < crop_top || rows - crop_top < crop_rows)) {
        throw std::runtime_error("StreamRip: invalid DropMap crop rows");
      }
      // Only the kept size is reported: the rows themselves are already packed.
      result.dropmap.width = width;
      result.dropmap.height = kept_rows;
      result.elapsed_ns = elapsed_ns_since(begin);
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
    for (std::size_t c = 0; c < channels; ++c) {
      out.rip_ns[c] = results[c].elapsed_ns;
      out.device_channel_pixels += std::uint64_t{results[c].dropmap.width} * results[c].dropmap.height;
    }
    out.pack_ns = pack_ns.load();
    // Every channel task has returned: the composed planes are free for the
    // strip after next.
    give_back_stage_storage(StageStorage{std::move(stage.composed), std::move(stage.occupancy)});
    return out;
  }

  StageStorage take_stage_storage() {
    std::lock_guard<std::mutex> lock(spare_mutex_);
    StageStorage storage = std::move(spare_stage_);
    spare_stage_ = StageStorage{};
    return storage;
  }

  void give_back_stage_storage(StageStorage storage) {
    std::lock_guard<std::mutex> lock(spare_mutex_);
    spare_stage_ = std::move(storage);
  }

  SheetRun& run_;
  std::uint32_t halo_ = 0;
  // Device rows of the tallest strip the engine screens, halo included.
  std::uint32_t max_engine_rows_ = 0;
  // Source rows of the tallest strip composed, halo included.
  std::uint32_t max_process_rows_ = 0;
  std::vector<RipEngine::ProcessScratch> channel_scratch_;
  RipEngine::ProcessScratch inline_scratch_;
  std::vector<std::uint8_t> blank_;
  // Rebuilt by each strip task in turn (one runs at a time), keeping its
  // storage from strip to strip.
  ChokeContext choke_context_;
  ChokeBuildScratch choke_scratch_;
  std::uint32_t stride_ = 0;
  std::uint32_t cycle_len_ = 0;
  // Slots each ripped channel is packed into, and the slots left as zeros.
  std::vector<std::vector<std::uint32_t>> slots_of_channel_;
  std::vector<std::uint32_t> empty_slots_;
  std::mutex spare_mutex_;
  std::vector<StripBuffer> spare_;
  StageStorage spare_stage_;
  // The strip above the one being screened, being composed.
  std::future<ComposedStage> next_compose_;
  // One strip task and one compose task at most are under way at a time, so
  // two threads never leave a task waiting on one that cannot start. Last, so
  // that its threads are joined, and every task has returned, before anything
  // the tasks use is destroyed.
  ThreadPool stages_{2};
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
