/*
 * Turns a path and page into an ImageMeta: a reader is chosen by the path, and the answer is
 * remembered under canonical path plus page. Lookup, registration of a running probe and
 * publication of its result happen under one mutex, which is released while the probe itself runs.
 * A caller that finds the same key in flight sleeps on that probe's condition variable, then takes
 * its result or error, or looks again if the file changed meanwhile.
 */
#include "imaging/probe/image_meta_probe.h"

#include "imaging/image_decode_service.h"
#include "imaging/pdf/internal/pdf_render_service.h"
#include "imaging/psd/internal/psd_reader.h"
#include "imaging/source_identity.h"
#include "imaging/probe/source_resolution.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include <sys/stat.h>

namespace qor {
namespace {

constexpr std::size_t kCacheCapacity = 64;

struct ImageMetaCacheEntry {
  ProbeFileIdentity identity;
  ImageMeta meta;
  std::uint64_t last_use = 0;
};

// Shared by the probing caller and its waiters; the shared_ptr keeps it alive after finish() drops
// it from the map. ProbeState::mu guards its data fields.
struct InflightProbe {
  ProbeFileIdentity identity;
  ImageMeta result;
  std::string error;
  bool done = false;
  bool ok = false;
  std::condition_variable cv;
};

// `mu` guards the maps, use_counter and prober. The counters are atomic so that statistics need no
// lock.
struct ProbeState {
  std::mutex mu;
  std::unordered_map<std::string, ImageMetaCacheEntry> cache;
  std::unordered_map<std::string, std::shared_ptr<InflightProbe>> inflight;
  // A logical clock, raised on each hit and each store; the smallest last_use marks the eviction
  // candidate.
  std::uint64_t use_counter = 0;
  ImageMetaProber prober;  // empty: the real probe
  std::atomic<std::uint64_t> uncached{0}, hits{0}, waits{0};
};

ProbeState& state() {
  static ProbeState* s = new ProbeState();  // lives to the end of the process, like its callers' threads
  return *s;
}

// A missing horizontal value becomes 300 and a missing vertical one copies the horizontal: 600 and
// 0 give 600 and 600. page_count is left as the caller set it.
void fill_from_tiff_meta(ImageMeta& m, const TiffMeta& t, ImageSourceKind kind) {
  m.kind = kind;
  m.page_index = 0;
  m.width = t.width;
  m.height = t.height;
  m.dpi_x = t.dpi_x > 0.0f ? t.dpi_x : 300.0f;
  m.dpi_y = t.dpi_y > 0.0f ? t.dpi_y : m.dpi_x;
  m.effective_dpi = effective_image_dpi(m.dpi_x, m.dpi_y, 300.0f);
  apply_channel_flags(m, t);
}

// The caller must set last_use on a new entry first; with its initial 0 the new entry would be the
// one evicted.
void evict_least_recently_used(std::unordered_map<std::string, ImageMetaCacheEntry>& cache) {
  while (cache.size() > kCacheCapacity) {
    auto oldest = std::min_element(cache.begin(), cache.end(), [](const auto& a, const auto& b) {
      return a.second.last_use < b.second.last_use;
    });
    cache.erase(oldest);
  }
}

}  // namespace

// Two invalid identities do not match either, so a file that cannot be identified is not served
// from the cache.
bool identities_match(const ProbeFileIdentity& a, const ProbeFileIdentity& b) {
  return a.valid && b.valid && a.size_bytes == b.size_bytes &&
         a.last_write_unix_seconds == b.last_write_unix_seconds && a.content_signature == b.content_signature;
}

// Brings different spellings of one file to one cache key. Each filesystem step that fails gives
// way to a weaker form, down to the path as it was passed in.
std::string canonical_source_path(const std::string& path) {
  namespace fs = std::filesystem;
  try {
    fs::path p(path);
    std::error_code ec;
    fs::path abs = p.is_absolute() ? p : fs::absolute(p, ec);
    if (ec) abs = p;
    if (fs::exists(abs, ec)) {
      fs::path c = fs::canonical(abs, ec);
      if (!ec) return c.string();
      c = fs::weakly_canonical(abs, ec);
      if (!ec) return c.string();
    }
    fs::path weak = fs::weakly_canonical(abs, ec);
    if (!ec && !weak.empty()) return weak.lexically_normal().string();
    return abs.lexically_normal().string();
  } catch (...) {
    return path;
  }
}

// The separator keeps path "a1" page 2 apart from path "a" page 12. A negative page is keyed as
// unsigned, so -1 becomes 4294967295, which still fits `num`.
std::string image_meta_cache_key(const std::string& canonical_path, std::int32_t page) {
  char num[16];
  const auto r = std::to_chars(num, num + sizeof num, static_cast<std::uint32_t>(page));
  return canonical_path + "\npage=" + std::string(num, r.ptr);
}

// Size and time may be filled in while `valid` stays false; it turns true only once the signature
// is computed too. Time is kept in whole seconds, so a rewrite within the same second must show in
// the size or signature.
ProbeFileIdentity source_file_identity(const std::string& path) {
  ProbeFileIdentity id;
  try {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return id;
    id.size_bytes = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    id.last_write_unix_seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    std::string signature;
    if (compute_path_content_signature(path, signature, nullptr)) {
      id.content_signature = signature;
      id.valid = true;
    }
  } catch (...) {
    id.valid = false;
  }
  return id;
}

void apply_channel_flags(ImageMeta& meta, const TiffMeta& tiff) {
  meta.channel_count = tiff.samples_per_pixel;
  meta.has_alpha = has_role(tiff.channels, ImageChannelRole::alpha);
  meta.has_white = has_role(tiff.channels, ImageChannelRole::white);
  // More than four samples count as extra whatever their roles, so CMYK plus alpha (5) sets the
  // flag and RGBA (4) does not.
  meta.has_extra_channels = meta.has_white || has_role(tiff.channels, ImageChannelRole::spot) ||
                            tiff.samples_per_pixel > 4;
}

ImageMeta probe_image_meta_uncached(const ImageLoadRequest& request) {
  const std::string& path = request.source_path;
  const std::int32_t page = is_paged_image_path(path) ? request.page_index : 0;
  ImageMeta m;
  m.source_path = path;
  m.canonical_path = canonical_source_path(path);
  m.file_name = source_file_name(path);
  m.sanitized_name = sanitize_image_name(m.file_name);
  m.page_index = page;
  m.page_count = 1;
  if (is_tiff_path(path)) {
    TiffReader reader;
    reader.open(path);
    // Copied out before close(), so the metadata does not depend on the open reader.
    const TiffMeta t = reader.meta();
    reader.close();
    fill_from_tiff_meta(m, t, ImageSourceKind::tiff);
  } else if (is_decodable_raster_path(path)) {
    const ImageProbeInfo info = image_decode_service().probe(path);
    m.kind = ImageSourceKind::decoded_raster;
    m.page_index = 0;
    m.page_count = 1;
    m.width = info.width;
    m.height = info.height;
    // Decoded rasters without a stated resolution get 96 here, not the 300 used by the other
    // kinds.
    m.dpi_x = info.dpi_x > 0.0f ? info.dpi_x : 96.0f;
    m.dpi_y = info.dpi_y > 0.0f ? info.dpi_y : m.dpi_x;
    m.effective_dpi = effective_image_dpi(m.dpi_x, m.dpi_y, 300.0f);
    m.channel_count = info.has_alpha ? 4 : 3;
    m.has_alpha = info.has_alpha;
  } else if (is_pdf_path(path)) {
    const PdfPageInfo info = pdf_render_service().probe(path, static_cast<std::uint32_t>(page), 300.0f);
    m.kind = ImageSourceKind::pdf_page;
    // The page the service reports is stored, while the cache key keeps the page that was
    // requested.
    m.page_index = static_cast<std::int32_t>(info.page_index);
    m.page_count = info.page_count != 0 ? info.page_count : 1;
    m.width = info.width;
    m.height = info.height;
    m.dpi_x = info.dpi_x > 0.0f ? info.dpi_x : 300.0f;
    m.dpi_y = info.dpi_y > 0.0f ? info.dpi_y : m.dpi_x;
    m.effective_dpi = effective_image_dpi(m.dpi_x, m.dpi_y, 300.0f);
    m.channel_count = 4;
    m.has_alpha = true;
  } else if (is_photoshop_path(path)) {
    fill_from_tiff_meta(m, probe_psd_metadata(path), ImageSourceKind::photoshop);
  } else {
    throw std::runtime_error("ImageMetaProbe: unsupported image extension: " + path);
  }
  return m;
}

ImageMeta probe_image_meta_cached(const ImageLoadRequest& request) {
  const std::string& path = request.source_path;
  const std::string canonical = canonical_source_path(path);
  const std::int32_t page = is_paged_image_path(path) ? request.page_index : 0;
  const std::string key = image_meta_cache_key(canonical, page);
  // Taken before the probe: if the file is rewritten meanwhile, the stored entry carries the old
  // identity and the next caller probes again.
  const ProbeFileIdentity identity = source_file_identity(canonical);

  ProbeState& s = state();
  std::shared_ptr<InflightProbe> mine;
  ImageMetaProber prober;
  {
    std::unique_lock<std::mutex> lock(s.mu);
    while (true) {
      auto hit = s.cache.find(key);
      // A stale entry is left in place here; finish() later overwrites or erases it.
      if (hit != s.cache.end() && identities_match(hit->second.identity, identity)) {
        hit->second.last_use = ++s.use_counter;
        s.hits.fetch_add(1, std::memory_order_relaxed);
        return hit->second.meta;
      }
      auto running = s.inflight.find(key);
      if (running == s.inflight.end()) break;
      // An own reference, because finish() erases the map entry before the waiters wake.
      std::shared_ptr<InflightProbe> other = running->second;
      s.waits.fetch_add(1, std::memory_order_relaxed);
      other->cv.wait(lock, [&] { return other->done; });
      // A caller without a valid identity has nothing to compare, so it accepts the answer instead
      // of probing in turn. Failures are shared too, but only as text: the original exception type
      // is lost for waiters.
      if (!identity.valid || identities_match(other->identity, identity)) {
        if (other->ok) return other->result;
        throw std::runtime_error(other->error.empty() ? std::string("ImageMetaProbe: metadata probe failed")
                                                      : other->error);
      }
      // The file changed while that probe ran: look again, and probe ourselves if needed.
    }
    // Registered under the same lock that found no running probe, so two callers cannot both start
    // one for this key.
    mine = std::make_shared<InflightProbe>();
    mine->identity = identity;
    s.inflight.emplace(key, mine);
    // Copied so that it can run unlocked, unaffected by a later set_image_meta_prober.
    prober = s.prober;
  }

  // Must run on every way out of the probe, or waiters would sleep forever and the key would stay
  // in flight. A success without a valid identity reaches the waiters but is not cached.
  auto finish = [&](bool ok, ImageMeta* result, std::string error) {
    {
      std::lock_guard<std::mutex> lock(s.mu);
      if (ok && identity.valid) {
        ImageMetaCacheEntry& e = s.cache[key];
        e.identity = identity;
        e.meta = *result;
        e.last_use = ++s.use_counter;
        evict_least_recently_used(s.cache);
      } else {
        s.cache.erase(key);
      }
      if (ok) mine->result = *result;
      mine->error = std::move(error);
      mine->ok = ok;
      mine->done = true;
      // Erased in the same locked section that fills the cache, so a newcomer sees either the
      // running probe or its stored answer.
      s.inflight.erase(key);
    }
    mine->cv.notify_all();
  };

  try {
    s.uncached.fetch_add(1, std::memory_order_relaxed);
    ImageMeta m = prober ? prober(request) : probe_image_meta_uncached(request);
    // Thrown inside the try, so an empty size reaches waiters as a failure and is not cached.
    if (m.width == 0 || m.height == 0) throw std::runtime_error("ImageMetaProbe: empty image metadata for " + path);
    // An injected prober may leave these unset; the negated test also catches NaN.
    if (!(m.dpi_x > 0.0f)) m.dpi_x = 300.0f;
    if (!(m.dpi_y > 0.0f)) m.dpi_y = m.dpi_x;
    if (!(m.effective_dpi > 0.0f)) m.effective_dpi = effective_image_dpi(m.dpi_x, m.dpi_y, 300.0f);
    finish(true, &m, {});
    return m;
  } catch (const std::exception& e) {
    finish(false, nullptr, e.what());
    throw;
  } catch (...) {
    finish(false, nullptr, "ImageMetaProbe: metadata probe failed with unknown exception");
    throw;
  }
}

ImageMeta probe_image_meta(const std::string& path) { return probe_image_meta_cached({path, 0}); }

ImageMeta probe_image_meta_page(const std::string& path, std::int32_t page) {
  return probe_image_meta_cached({path, page});
}

ImageMetaProbeStats image_meta_probe_stats() {
  ProbeState& s = state();
  ImageMetaProbeStats out;
  // Three separate loads, so the numbers need not belong to one moment.
  out.uncached_probes = s.uncached.load(std::memory_order_relaxed);
  out.cache_hits = s.hits.load(std::memory_order_relaxed);
  out.waits = s.waits.load(std::memory_order_relaxed);
  return out;
}

// Cached entries stay, so a file already known and unchanged does not reach the new prober.
ImageMetaProber set_image_meta_prober(ImageMetaProber prober) {
  ProbeState& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  std::swap(s.prober, prober);
  return prober;
}

}  // namespace qor
