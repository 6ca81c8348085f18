/*
 * Reads a prebuilt set of threshold tiles from disk into one byte array and serves thresholds from
 * it by tile, row and column. Construction checks the parameters, derives the file name from them
 * and tries the search folders in order; the first file that passes header, length and checksum
 * wins, and if none does the constructor throws. The set-up check missing_set_text goes through
 * the same name and folders but stops short of the payload. Lookups only read members fixed at
 * construction; the one piece of changing shared state is the program folder override, kept under
 * a mutex.
 */
#include "rip/screening/mask_cache.h"

#include "core/logger.h"
#include "platform/app_dirs.h"
#include "rip/screening/mask_format.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace qor {
namespace {

namespace fs = std::filesystem;

// Held for each read and write of g_exe_override. An empty path there means no override is set.
std::mutex g_exe_override_mutex;
fs::path g_exe_override;

// Subtracting 1 flips the lowest set bit and those below it, so 1024 & 1023 is 0. Zero would pass
// that test too and is excluded first.
bool is_pow2(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Byte count of a set, or 0 when it overflows or passes the 512 MiB cap.
std::uint64_t set_bytes(const MaskCacheParams& p) {
  const std::uint64_t px = std::uint64_t{p.tile_w} * p.tile_h;  // both < 2^31: no overflow
  // The limit is tested by division before multiplying, so the product below cannot wrap. A zero
  // count skips the division and ends as 0 bytes. The default set gives 1024 * 1024 * 6 = 6291456.
  if (p.n_masks != 0 && px > UINT64_MAX / p.n_masks) return 0;
  const std::uint64_t n = px * p.n_masks;
  return n > mask_format::kMaxPayloadBytes ? 0 : n;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// The order matters: set_bytes returns 0 for a zero dimension as well as for an oversized set, so
// zeros are ruled out first and a 0 from it can then only mean too large.
void validate(const MaskCacheParams& p) {
  if (p.tile_w == 0 || p.tile_h == 0 || p.n_masks == 0)
    throw std::invalid_argument("MaskCache: tile_w/tile_h/n_masks must be > 0");
  // Values below 2^31 fit the signed tile_w_, tile_h_ and n_masks_ that the constructor casts them
  // to.
  constexpr std::uint32_t kLimit = 0x80000000u;
  if (p.tile_w >= kLimit || p.tile_h >= kLimit || p.n_masks >= kLimit)
    throw std::invalid_argument("MaskCache: dimensions exceed supported range");
  if (set_bytes(p) == 0) throw std::invalid_argument("MaskCache: requested cache is too large");
  if (std::uint64_t{p.tile_w} * p.tile_h < 2)
    throw std::invalid_argument("MaskCache: tile must contain at least two pixels");
  // NaN compares false with both bounds, so the isfinite test is what rejects it.
  if (!std::isfinite(p.sigma) || p.sigma <= 0.0f || p.sigma > 64.0f)
    throw std::invalid_argument("MaskCache: sigma must be finite and within supported range");
}

// Normalising works on the text alone, so the folder need not exist, and two spellings such as
// a/../b and b compare equal in search_folders. If the absolute path cannot be had, the path is
// used as given.
fs::path absolute_folder(const fs::path& p) {
  std::error_code ec;
  fs::path abs = p.is_absolute() ? p : fs::absolute(p, ec);
  if (ec) abs = p;
  return abs.lexically_normal();
}

}  // namespace

MaskCache::MaskCache(const MaskCacheParams& params, const std::string& mask_dir) : params_(params) {
  validate(params_);
  tile_w_ = static_cast<std::int32_t>(params_.tile_w);
  tile_h_ = static_cast<std::int32_t>(params_.tile_h);
  n_masks_ = static_cast<std::int32_t>(params_.n_masks);
  tile_pixels_ = std::uint64_t{params_.tile_w} * params_.tile_h;
  total_bytes_ = tile_pixels_ * params_.n_masks;
  // Meaningful only for a power-of-two width: with 1024 the mask is 1023 and column 1030 wraps to
  // 1030 & 1023 = 6. The x_is_pow2_ and y_is_pow2_ flags tell threshold_at when it may use the
  // masks instead of a division.
  x_wrap_mask_ = params_.tile_w - 1;
  y_wrap_mask_ = params_.tile_h - 1;
  x_is_pow2_ = is_pow2(params_.tile_w);
  y_is_pow2_ = is_pow2(params_.tile_h);

  const std::string name = set_file_name(params_);
  const std::vector<fs::path> folders = search_folders(mask_dir);
  for (const auto& folder : folders) {
    // A file that is absent or fails its checks just moves the search on, so a damaged copy in the
    // first folder does not hide a good one in the second.
    if (load_file(folder / name)) {
      loaded_ = true;
      return;
    }
  }
  std::string msg = "MaskCache: required blue-noise mask resource missing or invalid: " + quoted(name) + ". Searched:";
  for (const auto& folder : folders) msg += " " + (folder / name).string();
  msg += ". Install or bundle bn_cache; runtime mask generation is disabled.";
  Logger::error(msg);
  throw std::runtime_error(msg);
}

std::string MaskCache::set_file_name(const MaskCacheParams& params) {
  return mask_format::file_name(params.set_version, params.tile_w, params.tile_h, params.n_masks, params.sigma);
}

std::vector<fs::path> MaskCache::search_folders(const std::string& mask_dir) {
  std::vector<fs::path> folders;
  // Keeps the search order and drops repeats. When both default folders fall back to the current
  // directory they are the same path, which is then searched and reported once.
  auto add = [&](const fs::path& folder) {
    const fs::path abs = absolute_folder(folder);
    for (const auto& f : folders)
      if (f == abs) return;
    folders.push_back(abs);
  };
  if (!mask_dir.empty()) {
    add(fs::path(mask_dir));
  } else {
    add(executable_dir() / "bn_cache");
    add(user_cache_dir());
  }
  return folders;
}

std::string MaskCache::missing_set_text(const MaskCacheParams& params, const std::string& mask_dir) {
  const std::string name = set_file_name(params);
  const std::vector<fs::path> folders = search_folders(mask_dir);
  // Zero when the parameters describe no usable set; the test below then rejects every file and
  // the text is returned.
  const std::uint64_t len = set_bytes(params);
  for (const auto& folder : folders) {
    // The header and the length only: the payload check is left to the load.
    const fs::path path = folder / name;
    std::ifstream in(path, std::ios::binary);
    std::uint8_t head[mask_format::kHeaderSize];
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) continue;
    mask_format::Header h;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    // Sigma is compared exactly because the file name keeps only one truncated decimal. Bytes
    // after the payload are accepted, as load_file accepts them.
    if (!ec && len != 0 && size >= mask_format::kHeaderSize + len && mask_format::decode_header(head, h) &&
        h.format_version == mask_format::kFormatVersion && h.tile_w == params.tile_w && h.tile_h == params.tile_h &&
        h.n_masks == params.n_masks && h.sigma == params.sigma && h.set_version == params.set_version) {
      return {};
    }
  }
  std::string text = "Screening mask file " + quoted(name) + " is missing or invalid in ";
  for (std::size_t i = 0; i < folders.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == folders.size() ? " and " : ", ") + quoted(folders[i].string());
  }
  text += "; every RIP will fail until the bn_cache folder is installed.";
  return text;
}

// Returns true only with the full payload in mask_bytes_ and its checksum matched. A failed
// attempt may leave bytes in the buffer; loaded_ is set by the constructor alone, after success.
bool MaskCache::load_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::uint8_t head[mask_format::kHeaderSize];
  in.read(reinterpret_cast<char*>(head), sizeof head);
  mask_format::Header h;
  // The byte count comes first, so a short header is not decoded, and the fields of h are compared
  // only once decode_header has filled them.
  if (in.gcount() != static_cast<std::streamsize>(sizeof head) || !mask_format::decode_header(head, h) ||
      h.format_version != mask_format::kFormatVersion || h.tile_w != params_.tile_w || h.tile_h != params_.tile_h ||
      h.n_masks != params_.n_masks || !(h.sigma == params_.sigma) || h.set_version != params_.set_version) {
    Logger::error("MaskCache: invalid or incompatible mask resource at ", path.string());
    return false;
  }
  const std::uint64_t len = set_bytes(params_);
  if (len == 0) {
    Logger::error("MaskCache: params exceed supported cache size");
    return false;
  }
  // Sized from the parameters, which the header has just been matched against; assign also
  // replaces whatever an earlier failed folder left.
  mask_bytes_.assign(static_cast<std::size_t>(len), 0);
  in.read(reinterpret_cast<char*>(mask_bytes_.data()), static_cast<std::streamsize>(len));
  if (static_cast<std::uint64_t>(in.gcount()) != len) return false;
  if (mask_format::fnv1a64(mask_bytes_.data(), mask_bytes_.size()) != h.payload_fnv1a64) {
    Logger::error("MaskCache: CRC mismatch in mask resource at ", path.string());
    return false;
  }
  Logger::info("MaskCache: loaded from ", path.string());
  return true;
}

// Tiles lie one after another, each stored row by row. In the default set, mask 1 at x 1030, y 2
// reads byte 1 * 1048576 + 2 * 1024 + 6 = 1050630.
std::uint8_t MaskCache::threshold_at(std::int32_t mask, std::int32_t x, std::int32_t y) const {
  if (!loaded_ || tile_w_ <= 0 || tile_h_ <= 0 || n_masks_ == 0 || mask_bytes_.empty() ||
      mask_bytes_.size() < total_bytes_)
    return 0;
  if (x >= 0 && y >= 0 && mask >= 0 && mask < n_masks_) {
    const std::uint32_t xu = x_is_pow2_ ? (static_cast<std::uint32_t>(x) & x_wrap_mask_)
                                        : static_cast<std::uint32_t>(x) % params_.tile_w;
    const std::uint32_t yu = y_is_pow2_ ? (static_cast<std::uint32_t>(y) & y_wrap_mask_)
                                        : static_cast<std::uint32_t>(y) % params_.tile_h;
    return mask_bytes_[static_cast<std::size_t>(mask) * tile_pixels_ + std::size_t{yu} * params_.tile_w + xu];
  }
  // The remainder takes the sign of the dividend in C++, so negatives need a step up: -1 % 1024 is
  // -1, which becomes 1023.
  auto wrap = [](std::int64_t v, std::int64_t n) {
    std::int64_t r = v % n;
    return r < 0 ? r + n : r;
  };
  const std::uint64_t idx = static_cast<std::uint64_t>(wrap(y, tile_h_)) * params_.tile_w +
                            static_cast<std::uint64_t>(wrap(mask, n_masks_)) * tile_pixels_ +
                            static_cast<std::uint64_t>(wrap(x, tile_w_));
  return idx < mask_bytes_.size() ? mask_bytes_[static_cast<std::size_t>(idx)] : 0;
}

// Wraps only the tile and the row; the caller must wrap its column to tile_w before indexing. The
// pointer goes into this cache's own bytes and must not outlive it.
const std::uint8_t* MaskCache::threshold_row(std::int32_t mask, std::int32_t y) const {
  if (!loaded_ || n_masks_ <= 0 || tile_h_ <= 0 || mask_bytes_.size() < total_bytes_) return nullptr;
  std::int64_t m = mask % n_masks_;
  if (m < 0) m += n_masks_;
  std::int64_t r = y % tile_h_;
  if (r < 0) r += tile_h_;
  const std::uint64_t start = static_cast<std::uint64_t>(m) * tile_pixels_ + static_cast<std::uint64_t>(r) * params_.tile_w;
  if (start + params_.tile_w > mask_bytes_.size()) return nullptr;
  return mask_bytes_.data() + start;
}

fs::path MaskCache::executable_dir() {
  {
    // The lock covers only the copy of the override and is released before the platform is asked.
    std::lock_guard<std::mutex> lock(g_exe_override_mutex);
    if (!g_exe_override.empty()) return g_exe_override;
  }
  const AppDirResult dir = program_dir();
  if (dir.ok && !dir.path.empty()) return fs::path(dir.path);
  std::error_code ec;
  // The error_code form does not throw; on failure it returns an empty path.
  return fs::current_path(ec);
}

fs::path MaskCache::user_cache_dir() {
  // The per-user application-data folder with the program's own override.
  const AppDirResult dir = app_config_dir("ZELVO");
  // A fallback folder reported by app_config_dir is not used; the current directory takes its
  // place.
  if (!dir.used_fallback && !dir.path.empty()) return fs::path(dir.path) / "bn_cache";
  std::error_code ec;
  return fs::current_path(ec) / "bn_cache";
}

// Affects later folder searches only; a cache already built keeps the bytes it loaded.
void MaskCache::set_executable_dir_for_testing(const fs::path& dir) {
  std::lock_guard<std::mutex> lock(g_exe_override_mutex);
  g_exe_override = dir;
}

}  // namespace qor
