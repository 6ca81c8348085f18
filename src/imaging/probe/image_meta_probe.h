#pragma once

// Size, resolution, pages and channel make-up of a source without decoding
// its pixels. Answers are cached process-wide (at most 64, trusted while the
// file's identity is unchanged) and each file and page is probed by one
// caller at a time; others wait for that probe's answer.

#include "imaging/loaded_image.h"
#include "imaging/tiff/tiff_reader.h"

#include <cstdint>
#include <functional>
#include <string>

namespace qor {

struct ImageMeta {
  std::string source_path;
  std::string canonical_path;
  std::string file_name;
  std::string sanitized_name;
  ImageSourceKind kind = ImageSourceKind::unknown;
  std::int32_t page_index = 0;
  std::int32_t page_count = 1;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float dpi_x = 0.0f;
  float dpi_y = 0.0f;
  float effective_dpi = 0.0f;
  std::uint16_t channel_count = 0;
  bool has_alpha = false;
  bool has_white = false;
  bool has_extra_channels = false;
};

struct ProbeFileIdentity {
  std::uint64_t size_bytes = 0;
  std::int64_t last_write_unix_seconds = 0;
  std::string content_signature;
  bool valid = false;
};

// Both valid and all three values equal.
bool identities_match(const ProbeFileIdentity& a, const ProbeFileIdentity& b);

ImageMeta probe_image_meta_cached(const ImageLoadRequest& request);
ImageMeta probe_image_meta(const std::string& path);
ImageMeta probe_image_meta_page(const std::string& path, std::int32_t page);
ImageMeta probe_image_meta_uncached(const ImageLoadRequest& request);

std::string canonical_source_path(const std::string& path);
std::string image_meta_cache_key(const std::string& canonical_path, std::int32_t page);
ProbeFileIdentity source_file_identity(const std::string& path);
void apply_channel_flags(ImageMeta& meta, const TiffMeta& tiff);

// Counters of the process-wide probe, for diagnostics and tests.
struct ImageMetaProbeStats {
  std::uint64_t uncached_probes = 0;  // probes that ran a reader
  std::uint64_t cache_hits = 0;
  std::uint64_t waits = 0;  // callers that waited for another caller's probe
};
ImageMetaProbeStats image_meta_probe_stats();

// Replaces the function the cached probe runs for a miss (tests inject slow or
// counting probers); an empty function restores probe_image_meta_uncached.
// Returns the previous one.
using ImageMetaProber = std::function<ImageMeta(const ImageLoadRequest&)>;
ImageMetaProber set_image_meta_prober(ImageMetaProber prober);

}  // namespace qor
