#pragma once

// The per-user upscale cache: one PNG per source, print size, settings, model
// and scale, named by a hash of them, and the lock that serialises everyone
// who checks or produces one cache file.

#include "settings/image_processing_settings.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qor {

inline constexpr const char* kAiUpscaleCacheVersion =
    "realesrgan-ncnn-vulkan-x4plus-anime-x4-explicit-auto-gpu-v6-alpha-guard";
// The ordinary miss; callers stay silent on exactly this text.
inline constexpr const char* kAiUpscaleCacheMissing = "missing or empty cache file";

struct AiUpscaleCacheKey {
  std::string source_path;
  std::uint64_t source_size_bytes = 0;
  std::uint64_t source_write_time = 0;  // nanoseconds since 1970
  std::uint32_t source_width_px = 0;
  std::uint32_t source_height_px = 0;
  double print_width_in = 0.0;
  double print_height_in = 0.0;
  ImageProcessingSettings settings;
  std::string model;
  std::int32_t scale = 4;
};

// "<upscale folder>/upscale_<16 hex digits>.png"; creates the folder.
std::string ai_upscale_cache_file_path(const AiUpscaleCacheKey& key);

// "%.6f" in the C locale; "nan" for a value that is not finite.
std::string format_cache_number(double value);

bool ai_upscale_cache_file_is_usable(const std::string& path, std::string* error = nullptr);

// Held while one cache file is checked and, on a miss, produced: a mutex per
// path within the process and an advisory lock on "<path>.lock" across
// processes. Blocks until both are held; without a lock file (a folder that
// cannot be written) only the mutex is held.
class AiUpscaleCacheLock {
 public:
  explicit AiUpscaleCacheLock(const std::string& cache_path);
  ~AiUpscaleCacheLock();
  AiUpscaleCacheLock(const AiUpscaleCacheLock&) = delete;
  AiUpscaleCacheLock& operator=(const AiUpscaleCacheLock&) = delete;

  struct Slot;  // the per-path mutex, defined with the lock

 private:
  std::string path_;
  std::shared_ptr<Slot> slot_;
  int fd_ = -1;
};

}  // namespace qor
