#pragma once

// RIP profile: with QOR_RIP_PROFILE on, a sheet run measures where its time
// goes and, at its successful end, logs one line at debug level and appends
// one JSON object per sheet to the file QOR_RIP_PROFILE_JSONL names.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qor {

struct StreamRipProfile {
  bool enabled = false;
  std::chrono::steady_clock::time_point start{};
  bool streaming = false;
  bool parallel_channels = false;
  std::uint32_t src_width_px = 0;
  std::uint32_t src_height_px = 0;
  std::uint32_t dev_width_px = 0;
  std::uint32_t dev_height_px = 0;
  std::uint32_t strip_count = 0;
  std::uint64_t source_strip_pixels = 0;
  std::uint64_t device_channel_pixels = 0;
  std::int64_t total_ns = 0;
  std::int64_t compose_ns = 0;
  std::int64_t occupancy_ns = 0;
  std::int64_t choke_context_ns = 0;
  std::int64_t full_buffer_copy_ns = 0;
  std::vector<std::int64_t> rip_channel_ns;
  std::int64_t writer_ns = 0;
  std::int64_t finalize_ns = 0;
  // Compositor counters in snapshot order: compose calls, items seen, items
  // blitted, low-memory items, full-load items, pixels written, blit, source
  // open, source read, image load, ICC init, white classify (ns), white
  // classify hits, misses, colour convert, white underbase (ns).
  std::array<std::uint64_t, 16> compositor{};
  std::uint64_t writer_rows = 0;
  std::uint64_t writer_bytes = 0;
  std::uint64_t writer_pack_ns = 0;
  std::uint64_t writer_write_ns = 0;
};

// Adds the time of its scope to an accumulator when the flag is set.
class ScopedProfileTimer {
 public:
  ScopedProfileTimer(const bool* enabled, std::int64_t* accumulator)
      : enabled_(enabled), accumulator_(accumulator), start_(std::chrono::steady_clock::now()) {}
  ~ScopedProfileTimer() {
    if (enabled_ != nullptr && *enabled_ && accumulator_ != nullptr) {
      *accumulator_ += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_)
                           .count();
    }
  }
  ScopedProfileTimer(const ScopedProfileTimer&) = delete;
  ScopedProfileTimer& operator=(const ScopedProfileTimer&) = delete;

 private:
  const bool* enabled_;
  std::int64_t* accumulator_;
  std::chrono::steady_clock::time_point start_;
};

// QOR_RIP_PROFILE lower-cased is "1", "true", "on" or "yes".
bool rip_profile_enabled();
std::string format_stream_rip_profile(const StreamRipProfile& profile, const std::string& output_path);
// The JSON object of one sheet, without the line end.
std::string stream_rip_profile_json(const StreamRipProfile& profile, const std::string& output_path);
// Appends the JSON line to QOR_RIP_PROFILE_JSONL; unset or empty does nothing.
void append_stream_rip_profile_jsonl(const StreamRipProfile& profile, const std::string& output_path);

}  // namespace qor
