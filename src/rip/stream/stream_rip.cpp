/*
 * Turns a nested sheet, or one image wrapped as a one-item sheet, into a print file. The
 * single-image path works out a print size and joins the sheet path, which plans the job and then
 * runs the plan. The run lays out a private copy of the sheet and takes its size from inches to
 * source pixels to device pixels. Size and memory limits are checked before the writer prepares
 * its output, and then one of two pipelines starts. Compositor, engine, writer, hash recorder,
 * profile and optional thread pool are locals of that one run, lent to the pipeline by pointer.
 */
#include "rip/stream/stream_rip.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include "color/channel_color_map.h"
#include "core/logger.h"
#include "imaging/image_decode_service.h"
#include "imaging/image_loader.h"
#include "imaging/probe/image_meta_probe.h"
#include "rip/compose/alpha_crop_scan.h"
#include "rip/compose/compose_env.h"
#include "nesting/sheet_annotations.h"
#include "rip/screening/rip_parallel.h"
#include "rip/screening/white_choke.h"
#include "rip/stream/internal/ai_upscale_pre_rip.h"
#include "rip/stream/internal/sheet_rip_plan.h"
#include "rip/stream/rip_thread_policy.h"
#include "rip/stream/internal/stream_rip_geometry.h"
#include "rip/stream/internal/stream_rip_run.h"

namespace qor {

namespace {

// Gives the stage hash recorder its two ways into a source file, a plain decode by path and a load
// driven by a request, as callables, so the recorder itself is not tied to the decode service or
// the loader.
StageHashSourceReaders default_source_readers() {
  StageHashSourceReaders readers;
  readers.decode = [](const std::string& path) { return image_decode_service().decode(path); };
  readers.load = [](const ImageLoadRequest& request) { return load_image(request); };
  return readers;
}

// The braces fill the profile's compositor record by position, so the order here must follow that
// record's field order; a new counter has to go into the same place on both sides.
void copy_compositor_stats(const StripComposeStats& s, StreamRipProfile& p) {
  p.compositor = {s.compose_calls,        s.items_seen,          s.items_blitted,    s.lowmem_items,
                  s.full_load_items,      s.pixels_written,      s.blit_ns,          s.source_open_ns,
                  s.source_read_ns,       s.image_load_ns,       s.icc_init_ns,      s.white_classify_ns,
                  s.white_classify_hits,  s.white_classify_misses, s.color_convert_ns, s.white_underbase_ns};
}

// The sheet a run prints: a copy with low-resolution items switched to their
// upscaled copies, aligned on the roll, padded for the choke and given room
// for its labels, every value checked; its printed width and height (inches).
struct LaidOutSheet {
  // The caller's sheet is const and stays as it was; upscaling, padding and labels change only
  // this copy.
  NestingSheet work;
  float width_in = 0.0f;
  float height_in = 0.0f;
};

// Nothing when the sheet has no width to print.
std::optional<LaidOutSheet> lay_out_sheet(const StreamRip& rip, const SheetRipPlan& plan, const NestingSheet& sheet,
                                          const StreamRipOptions& options, const RipSettings& settings) {
  const JobSettings& job = options.job;
  // 9: the sheet copy, with low-resolution items switched to their upscaled
  // copies; extended channel jobs rip their sources as they are.
  NestingSheet work = sheet;
  if (!plan.upscale_before_rip) {
    // The normalized settings only decide whether to warn. The job goes on with its original
    // sources either way.
    const ImageProcessingSettings ip = normalize_image_processing_settings(settings.image_processing);
    if (ip.ai_upscale_enabled && ip.ai_upscale_pre_rip_enabled) {
      Logger::warn("AI upscale pre-RIP disabled for extended output channel jobs.");
    }
  } else {
    // Upscaling messages go out with zero counts and zero percent, because no strip exists yet to
    // count.
    run_ai_upscale_pre_rip(work.placements, settings.image_processing,
                           [&rip](const std::string& text) { rip.report(ProgressInfo{0, 0, 0.0f, text}); });
  }

  // 10-14: alignment, canvas pad, checks and the sheet size.
  const auto [placed_w, placed_h] = placement_bounds(work, options);
  const float pad = white_choke_canvas_pad(options);
  if (pad > 0.0f) {
    // The film starts at the file's left edge: content reaching into the
    // pad's width of the sheet's right edge moves right only as far as the
    // sheet leaves room, so that no ink lands past the film.
    float pad_x = pad;
    if (options.configured_sheet_width_in > 0.0f) {
      float right = 0.0f;
      // Negative widths count as zero here, so a bad item cannot pull the right edge to the left
      // of its own x.
      for (const NestingPlacement& p : work.placements) right = std::max(right, p.x + std::max(p.width, 0.0f));
      // With a 22 in sheet, content ending at 21.95 and a pad of 0.1, the shift is 0.05; content
      // already past 22 gives a negative rest, which clamps to no shift.
      pad_x = std::clamp(options.configured_sheet_width_in - right, 0.0f, pad);
    }
    for (NestingPlacement& p : work.placements) {
      p.x += pad_x;
      p.y += pad;
    }
    // Both ends of the roll get a pad: a used length of 12 with a pad of 0.1 becomes 12.2, the
    // leading 0.1 matching the shift of the items.
    work.used_length = std::max(0.0f, work.used_length + 2.0f * pad);
    Logger::debug("StreamRip: white choke canvas pad applied: ", pad, " in");
  }
  // 12: room for the sheet labels and item captions.
  const SheetAnnotationSettings& annotations = settings.sheet_annotations;
  apply_annotations(work, annotations, plan.sheet_width_in, work.label, work.sheet_number, work.sheet_count,
                    nest_gap_in(job));
  // The checks come after the pad and the annotations, so they also cover what those steps wrote
  // into the sheet.
  check_finite_dimension(work.used_length, "sheet height");
  check_finite_dimension(plan.sheet_width_in, "configured sheet width");
  check_finite_dimension(placed_w, "placed sheet width");
  check_finite_dimension(placed_h, "placed sheet height");
  // The extents are taken from the shifted positions, so they already hold the leading pad; the
  // bounds measured earlier do not.
  float xmax = 0.0f;
  float ymax = 0.0f;
  for (const NestingPlacement& p : work.placements) {
    check_finite_coordinate(p.x, "item x");
    check_finite_coordinate(p.y, "item y");
    check_finite_dimension(p.width, "item width");
    check_finite_dimension(p.height, "item height");
    xmax = std::max(xmax, p.x + std::max(p.width, 0.0f));
    ymax = std::max(ymax, p.y + std::max(p.height, 0.0f));
  }
  float width = std::max(placed_w, xmax);
  // The negated test also treats NaN as empty. It must stay ahead of the pad and the configured
  // width below, since either would give a sheet without content a positive width.
  if (!(width > 0.0f)) {
    Logger::warn("StreamRip: empty sheet width, nothing to rip");
    return std::nullopt;
  }
  float height = std::max(placed_h, ymax);
  if (pad > 0.0f) {
    // Adds the trailing pad. An item 10 in wide at x 0, with a pad of 0.1 and no configured width,
    // ends at 10.1 after the shift and gives a width of 10.2.
    width += pad;
    height += pad;
  }
  work.used_length = std::max(height, work.used_length);
  // The bottom label band and the captions under the last row lie below the
  // items, inside the used length only: the rows printed must reach it.
  if (annotations.sheet_label_enabled || annotations.item_labels_enabled) height = work.used_length;
  if (plan.sheet_width_in > 0.0f) {
    // The configured width is widened by both pads even where the items moved by less, so 22 in
    // with a pad of 0.1 gives at least 22.2.
    width = std::max(width, plan.sheet_width_in + 2.0f * pad);
  }
  return LaidOutSheet{std::move(work), width, height};
}

// The laid-out sheet sized, then composed, choked, screened and written strip
// by strip (or whole, on the full-buffer path) as planned.
StreamRipOutcome run_planned_sheet(const StreamRip& rip, const SheetRipPlan& plan, const NestingSheet& sheet,
                                   const std::string& output_path, const StreamRipOptions& options,
                                   const RipSettings& settings) {
  StreamRipProfile profile;
  // The clock starts before layout, so the total time includes upscaling but not the planning done
  // by the caller.
  profile.start = std::chrono::steady_clock::now();
  profile.enabled = rip_profile_enabled();
  const JobSettings& job = options.job;
  const PrintMode& mode = plan.mode;
  const std::uint32_t x_dpi = plan.x_dpi;
  const std::uint32_t y_dpi = plan.y_dpi;
  const SheetChokePlan& choke = plan.choke;
  const OutputChannelMap& rip_codes = plan.rip_codes;
  // Copied because the plan is const and the sheet size is known only after layout.
  StripCompositorConfig compositor_config = plan.compositor;

  std::optional<LaidOutSheet> laid_out = lay_out_sheet(rip, plan, sheet, options, settings);
  if (!laid_out) return StreamRipOutcome::nothing_to_rip;
  NestingSheet& work = laid_out->work;
  const float width = laid_out->width_in;
  const float height = laid_out->height_in;
  compositor_config.sheet_width_in = width;
  // The compositor is told the full used length, while the rows printed come from the height
  // alone. With labels off, the used length can be the larger of the two.
  compositor_config.sheet_height_in = std::max(height, work.used_length);

  // 15-20: pixel sizes and strips.
  const std::uint32_t src_w = checked_source_pixels(width, options.src_dpi, "sheet width");
  const std::uint32_t src_h = checked_source_pixels(height, options.src_dpi, "sheet height");
  StripCompositor compositor(compositor_config);
  compositor.set_sheet(work);
  compositor.set_icc_settings(plan.icc);
  compositor.set_profiling(profile.enabled);
  compositor.reset_stats();
  // Returns before a writer exists, so a sheet that rounds to no rows leaves no print file behind.
  if (src_h == 0) {
    Logger::warn("StreamRip: empty sheet, nothing to rip");
    return StreamRipOutcome::nothing_to_rip;
  }
  // Device sizes derive from the whole source pixels, not from the inches, so both grids describe
  // the same sheet: 10 in at 300 dpi is 3000 source pixels, or 6000 device pixels at 600 dpi.
  const std::uint32_t dev_w = checked_device_pixels(src_w, options.src_dpi, x_dpi, "width");
  const std::uint32_t dev_h = checked_device_pixels(src_h, options.src_dpi, y_dpi, "height");
  Logger::debug("StreamRip: ", src_w, "x", src_h, " px @ ", options.src_dpi, " dpi   ", output_path);
  Logger::debug("StreamRip: physical ", static_cast<float>(src_w) / static_cast<float>(options.src_dpi), "x",
                static_cast<float>(src_h) / static_cast<float>(options.src_dpi), " in -> dev ", dev_w, "x", dev_h,
                " @ ", x_dpi, "x", y_dpi, " dpi, ", mode.passes, "pass");
  // Rounds up so a partial last strip counts: 3000 rows in strips of 1024 give 4023 / 1024 = 3,
  // the last strip having 952 rows. The sum is done in 64 bits so it cannot wrap, and the strip
  // height must be nonzero by now.
  const std::uint64_t strips = (std::uint64_t{src_h} + options.strip_h_px - 1) / options.strip_h_px;
  // The limit is the largest 32-bit signed value, the type of the counters in ProgressInfo. It
  // also makes the narrowing of the count for the run further down lossless.
  if (strips > 2147483647ull) throw std::runtime_error("StreamRip: strip count exceeds progress counter limit");
  Logger::debug("StreamRip: ", strips, " strips x ", options.strip_h_px, " px");
  // A sheet too wide for one strip's planes would only fail on an allocation
  // after gigabytes; refuse it before anything is composed.
  StripSpan span;
  span.src_w = src_w;
  span.dev_w = dev_w;
  span.strip_h = options.strip_h_px;
  // The extra rows serve resampling and the choke alike, so the larger need is taken, not the sum.
  span.halo = std::max(resampling_halo_rows(options.src_dpi, y_dpi, job.color_resampling_mode == ResamplingMode::hard,
                                            job.white_resampling_mode == ResamplingMode::hard),
                       adaptive_choke_halo_rows(choke.active, options.src_dpi, y_dpi, choke.amount_px_at_300,
                                                choke.min_width_dots));
  span.src_dpi = options.src_dpi;
  span.x_dpi = x_dpi;
  span.y_dpi = y_dpi;
  check_strip_width(span);

  // 21-24: path, parallel channels, stage hashes, memory cap.
  const bool streaming = y_dpi >= options.src_dpi;
  const std::uint32_t hw = hardware_thread_count();
  // The width is widened before multiplying, because a large sheet can exceed 32 bits: 30000 x
  // 150000 is 4.5 billion pixels.
  const bool parallel =
      decide_parallel_channels(options.parallel_channels, std::uint64_t{dev_w} * dev_h,
                               options.parallel_channel_min_pixels, hw, read_rip_parallel_env(), options.performance);
  StageHashRecorder hashes(default_source_readers());
  hashes.set_runtime_contract(options, mode, src_w, src_h, dev_w, dev_h, output_path,
                              streaming ? "streaming" : "full_buffer");
  hashes.begin_stages(src_w, src_h, dev_w, dev_h);
  // Hashes are taken from the laid-out copy, so an item switched to its upscaled file is recorded
  // with that file and not with the original.
  hashes.record_sources(work.placements);
  // Only the full-buffer path holds the whole sheet at once, so its memory need grows with the
  // sheet's length. The cap is tested before the writer touches the output.
  if (!streaming) {
    FullBufferEstimateInput estimate;
    estimate.src_w = src_w;
    estimate.src_h = src_h;
    estimate.dev_w = dev_w;
    estimate.dev_h = dev_h;
    estimate.channels = static_cast<std::uint32_t>(rip_codes.size());
    estimate.occupancy_needed = choke.occupancy_needed;
    estimate.light_protection = choke.light_protection;
    estimate.parallel_channels = parallel;
    estimate.color_hard = job.color_resampling_mode == ResamplingMode::hard;
    estimate.white_hard = job.white_resampling_mode == ResamplingMode::hard;
    check_full_buffer_memory_cap(estimate);
  }

  // 25: the screening engine.
  RipEngine engine(plan.engine);
  profile.streaming = streaming;
  profile.parallel_channels = parallel;
  profile.src_width_px = src_w;
  profile.src_height_px = src_h;
  profile.dev_width_px = dev_w;
  profile.dev_height_px = dev_h;
  // One zeroed time slot per ripped channel, in the order of the plan's channel codes.
  profile.rip_channel_ns.assign(rip_codes.size(), 0);

  // 26: the channel pool; it is declared before the writer so the writer
  // goes first when the run ends.
  std::unique_ptr<ThreadPool> pool;
  if (parallel) {
    const std::uint32_t threads = plan_channel_threads(hw, options.performance);
    Logger::debug("StreamRip: parallel channel RIP enabled, threads=", threads);
    pool = std::make_unique<ThreadPool>(threads);
    // The table is prepared on this thread before the pipeline can hand any channel to the pool.
    engine.ensure_x_resample_table(src_w, dev_w);
  }

  // 27: the writer, set up for the job's target and the run's mode and map.
  HosonWriter writer;
  // The target has to be applied first: the print mode and the channel map below are both resolved
  // from the writer's target.
  apply_printer_target(writer, job);
  writer.print_mode = resolve_print_mode(writer.target, mode);
  writer.channel_map = effective_output_channel_map(writer.target, plan.channel_map);
  writer.explicit_channel_map = true;
  writer.set_profiling(profile.enabled);
  writer.reset_stats();
  // The free-space check, before the first strip is composed.
  writer.prepare_output(output_path, dev_w, dev_h);

  // The run borrows raw pointers to locals of this function, so nothing may keep it after the
  // pipeline returns.
  SheetRun run;
  run.rip = &rip;
  run.options = &options;
  run.mode = mode;
  run.output_path = output_path;
  run.extension = print_file_extension(job.target());
  run.src_w = src_w;
  run.src_h = src_h;
  run.dev_w = dev_w;
  run.dev_h = dev_h;
  run.strip_h = options.strip_h_px;
  run.strip_count = static_cast<std::uint32_t>(strips);
  run.rip_codes = rip_codes;
  run.occupancy_needed = choke.occupancy_needed;
  run.choke_active = choke.active;
  run.light_protection = choke.light_protection;
  run.lightness_threshold = choke.lightness_threshold;
  run.choke_amount = choke.amount_px_at_300;
  run.min_width_dots = choke.min_width_dots;
  run.parallel = parallel;
  run.compositor = &compositor;
  run.engine = &engine;
  run.writer = &writer;
  run.hashes = &hashes;
  run.profile = &profile;
  // Null when channels are not ripped in parallel; the pool stays owned here.
  run.pool = pool.get();

  // 28-29.
  if (streaming) {
    run_streaming_pipeline(run);
  } else {
    run_full_buffer_path(run);
  }
  // Reached only when the pipeline returns normally. A cancelled or failed run throws past this
  // point, so it writes no hash file and never reports "Done".
  hashes.write_json(output_path);
  rip.report(ProgressInfo{0, 0, 100.0f, "Done"});
  if (profile.enabled) {
    copy_compositor_stats(compositor.stats_snapshot(), profile);
    const HosonWriterStats ws = writer.stats();
    profile.writer_rows = ws.rows_written;
    profile.writer_bytes = ws.bytes_written;
    profile.writer_pack_ns = ws.pack_ns;
    profile.writer_write_ns = ws.write_ns;
    // Taken after the hash file is written, so the total includes that step but not the profile's
    // own output.
    profile.total_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - profile.start).count();
    Logger::debug(format_stream_rip_profile(profile, output_path));
    append_stream_rip_profile_jsonl(profile, output_path);
  }
  Logger::info("StreamRip: complete.");
  return StreamRipOutcome::written;
}

}  // namespace

void StreamRip::throw_if_cancelled() const {
  // Asks the callback anew on each call and does nothing when no check was set, so a run can stop
  // only at the points where this is called.
  if (!cancel_requested()) return;
  Logger::info("StreamRip: cancelled.");
  throw RipCancelledError("RIP cancelled");
}

StreamRipOutcome StreamRip::rip_sheet(const NestingSheet& sheet, const std::string& output_path,
                                      const StreamRipOptions& options, const RipSettings& settings) {
  // Planning comes first, so options it refuses fail before the sheet is copied or a source is
  // opened for upscaling.
  const SheetRipPlan plan = plan_sheet_rip(options, settings);
  log_sheet_rip_plan(plan, options);
  return run_planned_sheet(*this, plan, sheet, output_path, options, settings);
}

StreamRipOutcome StreamRip::rip_single(const std::string& image_path, const std::string& output_path,
                                       const RipSettings& settings, float requested_width_in,
                                       float requested_height_in) {
  const ImageMeta meta = probe_image_meta(image_path);
  if (meta.width == 0 || meta.height == 0) throw std::runtime_error("StreamRip::rip_single: empty source image");
  const auto fallback = static_cast<float>(options_.src_dpi);
  const float dx = normalize_probe_dpi(meta.dpi_x, fallback);
  // A file without a vertical resolution borrows the horizontal one, already normalized, which
  // keeps its pixels square.
  const float dy = normalize_probe_dpi(meta.dpi_y > 0.0f ? meta.dpi_y : dx, fallback);
  // Written as negated comparisons so that NaN is refused too; both values are divisors below.
  if (!(dx > 0.0f) || !(dy > 0.0f)) throw std::runtime_error("StreamRip::rip_single: invalid source DPI");

  // The natural size in inches: 3000 pixels at 300 dpi are 10 in.
  float w = static_cast<float>(meta.width) / dx;
  float e = static_cast<float>(meta.height) / dy;
  CropRect crop;
  if (settings.image_processing.auto_crop_enabled) {
    try {
      const AlphaCropBox box = scan_alpha_crop_box_for_path(image_path);
      crop = CropRect{box.x, box.y, box.width, box.height};
      // The print size follows the cropped box at the same resolution, so trimming margins does
      // not enlarge the artwork: a box 1500 pixels wide at 300 dpi prints 5 in wide. A box with a
      // zero side leaves the full image size in place.
      if (box.width != 0 && box.height != 0) {
        w = static_cast<float>(box.width) / dx;
        e = static_cast<float>(box.height) / dy;
      }
    } catch (const std::exception& ex) {
      Logger::warn("StreamRip: auto-crop probe failed for '", image_path, "': ", ex.what());
      // A failed scan is not fatal: the image goes on uncropped, and its size is still that of the
      // whole image because the scan threw before the size was changed.
      crop = CropRect{};
    }
  }

  // Zero, negative, infinite and NaN requests all count as not given.
  const bool has_w = std::isfinite(requested_width_in) && requested_width_in > 0.0f;
  const bool has_h = std::isfinite(requested_height_in) && requested_height_in > 0.0f;
  float width = w;
  float height = e;
  // Both sizes are taken as asked, even if that stretches the image. With one given, the other
  // follows the natural proportions: 10 x 5 in with a width of 4 requested gives a height of 5 *
  // (4 / 10) = 2.
  if (has_w && has_h) {
    width = requested_width_in;
    height = requested_height_in;
  } else if (has_w) {
    width = requested_width_in;
    height = e * (requested_width_in / w);
  } else if (has_h) {
    width = w * (requested_height_in / e);
    height = requested_height_in;
  }

  NestingPlacement placement;
  placement.id = "single";
  placement.source_id = "single";
  placement.source_path = image_path;
  placement.width = width;
  placement.height = height;
  // The item size equals the placed size because the image is not rotated.
  placement.item_width = width;
  placement.item_height = height;
  placement.rotated = false;
  placement.page_index = meta.page_index;
  placement.page_count = meta.page_count;
  placement.crop = crop;
  placement.label = image_path;
  NestingSheet sheet;
  sheet.placements.push_back(placement);
  sheet.used_length = height;
  return rip_sheet(sheet, output_path, options_, settings);
}

}  // namespace qor
