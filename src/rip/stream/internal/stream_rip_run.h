#pragma once

// What the two processing paths of a sheet run share: the settled sizes and
// flags, and the objects the run owns for its duration. Internal to StreamRip.

#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "color/drop_map.h"
#include "rip/compose/strip_compositor.h"
#include "rip/screening/rip_engine.h"
#include "rip/stream/internal/hoson_writer.h"
#include "rip/stream/internal/rip_profile.h"
#include "rip/stream/internal/stage_hash.h"
#include "rip/stream/stream_rip.h"
#include "rip/stream/internal/thread_pool.h"
#include "settings/output_channels.h"
#include "settings/print_modes.h"

namespace qor {

struct ChannelRipResult {
  DropMap dropmap;
  std::int64_t elapsed_ns = 0;
};

struct SheetRun {
  const StreamRip* rip = nullptr;  // progress and cancel only
  const StreamRipOptions* options = nullptr;
  PrintMode mode;
  std::string output_path;
  std::string extension;
  std::uint32_t src_w = 0;
  std::uint32_t src_h = 0;
  std::uint32_t dev_w = 0;
  std::uint32_t dev_h = 0;
  std::uint32_t strip_h = 0;
  std::uint32_t strip_count = 0;
  std::vector<OutputChannelCode> rip_codes;
  bool occupancy_needed = false;
  bool choke_active = false;
  bool light_protection = false;
  float lightness_threshold = 85.0f;
  float choke_amount = 0.0f;
  std::int32_t min_width_dots = 1;
  bool parallel = false;

  StripCompositor* compositor = nullptr;
  RipEngine* engine = nullptr;
  HosonWriter* writer = nullptr;
  StageHashRecorder* hashes = nullptr;
  StreamRipProfile* profile = nullptr;
  ThreadPool* pool = nullptr;
};

// Waits for every submitted channel task, then takes the results in channel
// order; the error of the lowest failed channel leaves. No task outlives the
// planes it reads.
std::vector<ChannelRipResult> collect_channel_results(std::vector<std::future<ChannelRipResult>>& futures);

void run_streaming_pipeline(SheetRun& run);
void run_full_buffer_path(SheetRun& run);

}  // namespace qor
