#pragma once

// An immutable, verified set of blue-noise threshold tiles read from a prebuilt
// mask file. Masks are never generated at run time: a cache that finds no valid
// file refuses to construct, so every live instance holds a complete set.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qor {

struct MaskCacheParams {
  std::uint32_t tile_w = 1024;
  std::uint32_t tile_h = 1024;
  std::uint32_t n_masks = 6;
  float sigma = 1.5f;
  std::uint32_t set_version = 5;
};

class MaskCache {
 public:
  // Searches `mask_dir` alone when it is non-empty, else "bn_cache" beside the
  // program and then the per-user "bn_cache". Throws std::invalid_argument for
  // bad parameters and std::runtime_error when no valid file is found.
  explicit MaskCache(const MaskCacheParams& params, const std::string& mask_dir = {});

  MaskCache(const MaskCache&) = delete;
  MaskCache& operator=(const MaskCache&) = delete;

  // Threshold of tile `mask` at (x, y), all three wrapped; 0 when not loaded.
  std::uint8_t threshold_at(std::int32_t mask, std::int32_t x, std::int32_t y) const;
  // Start of row y of tile `mask` (both wrapped non-negative); tile_w bytes.
  // Null when the set is not loaded or its bytes are short.
  const std::uint8_t* threshold_row(std::int32_t mask, std::int32_t y) const;
  // First byte of tile m (m < n_masks).
  const std::uint8_t* tile(std::uint32_t m) const { return mask_bytes_.data() + m * tile_pixels_; }

  const MaskCacheParams& params() const { return params_; }
  std::int32_t tile_w() const { return tile_w_; }
  std::int32_t tile_h() const { return tile_h_; }
  std::int32_t n_masks() const { return n_masks_; }
  std::uint64_t tile_pixels() const { return tile_pixels_; }
  std::uint64_t total_bytes() const { return total_bytes_; }
  std::uint32_t x_wrap_mask() const { return x_wrap_mask_; }
  std::uint32_t y_wrap_mask() const { return y_wrap_mask_; }
  bool x_is_pow2() const { return x_is_pow2_; }
  bool y_is_pow2() const { return y_is_pow2_; }
  bool loaded() const { return loaded_; }

  // Folder of the running program.
  static std::filesystem::path executable_dir();
  // <roaming application data>/ZELVO/bn_cache.
  static std::filesystem::path user_cache_dir();

  // The name of the file that holds the set of `params` ("bnmask_v5_...bin").
  static std::string set_file_name(const MaskCacheParams& params);
  // The folders the constructor searches, in order, made absolute.
  static std::vector<std::filesystem::path> search_folders(const std::string& mask_dir = {});
  // Empty when a file of the set with a matching header and length lies in
  // one of the search folders; else one line naming the file and the folders.
  static std::string missing_set_text(const MaskCacheParams& params = {}, const std::string& mask_dir = {});

  // Tests stand in another program folder; an empty path restores the real one.
  static void set_executable_dir_for_testing(const std::filesystem::path& dir);

 private:
  bool load_file(const std::filesystem::path& path);

  MaskCacheParams params_;
  std::vector<std::uint8_t> mask_bytes_;
  std::int32_t tile_w_ = 0;
  std::int32_t tile_h_ = 0;
  std::int32_t n_masks_ = 0;
  std::uint64_t tile_pixels_ = 0;
  std::uint64_t total_bytes_ = 0;
  std::uint32_t x_wrap_mask_ = 0;
  std::uint32_t y_wrap_mask_ = 0;
  bool x_is_pow2_ = false;
  bool y_is_pow2_ = false;
  bool loaded_ = false;
};

}  // namespace qor
