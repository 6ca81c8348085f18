/*
 * Turns the fields that identify an upscale into a cache file name and judges whether a file at
 * that name can be reused. Each field is fed as text into one running hash, which becomes the
 * name, so a changed field normally leads to another file instead of an overwrite. The order and
 * text form of the fields are therefore part of the naming: altering either orphans the existing
 * entries.
 */
#include "ai/upscale/ai_upscale_cache.h"

#include "ai/upscale/ai_upscale_request.h"
#include "ai/upscale/ai_upscale_run.h"
#include "core/fnv1a.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace qor {
namespace {

class KeyHash {
 public:
  void item(std::string_view text) {
    hash_ = fnv1a_hash_seeded(text, hash_);
    // Marks where a field ends. Without it, 12 followed by 3 would hash the same as 1 followed by
    // 23.
    const std::uint8_t separator = '|';
    hash_ = fnv1a64(&separator, 1, hash_);
  }
  std::uint64_t value() const { return hash_; }

 private:
  // FNV-1a from the seeded start, so these names never collide with
  // plain checksums of the same texts.
  std::uint64_t hash_ = kFnv1a64SeededStart;
};

const char* flag(bool value) { return value ? "1" : "0"; }

}  // namespace

// Six decimals decide what counts as the same number: 8.0 and 8.0000001 both give "8.000000" and
// so share a cache name.
std::string format_cache_number(double value) {
  if (!std::isfinite(value)) return "nan";
  char buf[400];  // room for the largest double in fixed notation
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
  if (res.ec != std::errc()) return "nan";
  return std::string(buf, res.ptr);
}

std::string ai_upscale_cache_file_path(const AiUpscaleCacheKey& key) {
  // Normalised before hashing, so settings that normalise alike share one file.
  const ImageProcessingSettings s = normalize_image_processing_settings(key.settings);
  KeyHash hash;
  hash.item(key.source_path);
  hash.item(std::to_string(key.source_size_bytes));
  hash.item(std::to_string(key.source_write_time));
  hash.item(std::to_string(key.source_width_px));
  hash.item(std::to_string(key.source_height_px));
  hash.item(format_cache_number(key.print_width_in));
  hash.item(format_cache_number(key.print_height_in));
  hash.item(flag(s.ai_upscale_enabled));
  hash.item(format_cache_number(s.ai_upscale_below_dpi));
  hash.item(s.ai_upscale_device == AiUpscaleDevice::gpu ? "gpu" : "auto");
  hash.item(std::to_string(s.ai_upscale_gpu_id));
  hash.item(flag(s.post_upscale_alpha_cleanup_enabled));
  hash.item(format_cache_number(s.post_upscale_alpha_cutoff_pct));
  hash.item(kAiUpscaleCacheVersion);
  // An empty model hashes as the default one and scales below 2 hash as 1, so equivalent requests
  // meet at the same name.
  hash.item(key.model.empty() ? std::string(kDefaultAiUpscaleModel) : key.model);
  hash.item(std::to_string(key.scale >= 2 ? key.scale : 1));
  char name[40];
  std::snprintf(name, sizeof name, "upscale_%016llx.png", static_cast<unsigned long long>(hash.value()));
  return (std::filesystem::path(ai_upscale_cache_dir()) / name).string();
}

bool ai_upscale_cache_file_is_usable(const std::string& path, std::string* error) {
  try {
    std::error_code ec;
    const std::filesystem::path file(path);
    const bool exists = !path.empty() && std::filesystem::exists(file, ec);
    const std::uintmax_t size = exists ? std::filesystem::file_size(file, ec) : 0;
    // Only a known size of zero counts as a miss; a failed size query falls through to the output
    // check.
    if (!exists || (!ec && size == 0)) {
      if (error) *error = kAiUpscaleCacheMissing;
      return false;
    }
    return check_realesrgan_output(path, 0, 0, error);
  } catch (const std::exception& e) {
    if (error) *error = std::string("cannot read cache PNG: ") + e.what();
  } catch (...) {
    if (error) *error = "cannot read cache PNG";
  }
  return false;
}

}  // namespace qor
