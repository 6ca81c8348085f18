/*
 * Holds probe results in entries_, with order_ listing the same keys by age, and mirrors them to a
 * JSON file. The first look-up or store starts a background read, and take_loaded later merges its
 * result exactly once, on the calling thread. Keys come from metadata_probe_cache_key; an empty
 * one is refused by both find and store. Nothing reaches the disk until save is called, as the
 * destructor only waits for the read.
 */
#include "gui/runtime/workspace/previews/metadata_probe_cache.h"

#include "core/logger.h"
#include "gui/runtime/workspace/source_identity_records.h"
#include "settings/rip_settings.h"
#include "platform/app_dirs.h"
#include "platform/json_file_io.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <exception>
#include <filesystem>
#include <future>
#include <utility>

namespace qor::gui::runtime {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// 64 MiB, or 67,108,864 bytes, passed to the JSON reader as its size limit.
constexpr std::uint64_t kCacheFileCap = 64ull << 20;

json rect_json(const PixelRect& r) { return json::array({r[0], r[1], r[2], r[3]}); }

// Does not throw on a bad shape, unlike the reads in meta_value: anything but an array of four
// gives a zero box, and an element that is no unsigned integer counts as 0.
PixelRect rect_value(const json& value) {
  PixelRect r{0, 0, 0, 0};
  if (!value.is_array() || value.size() != 4) return r;
  for (std::size_t i = 0; i < 4; ++i) r[i] = value[i].is_number_unsigned() ? value[i].get<std::uint32_t>() : 0u;
  return r;
}

// The names must match those meta_value reads, since it requires each of them and a missing one
// loses the entry. The pin, hot-folder flag and error are left out because store resets them.
json meta_json(const RuntimeFilePreviewMeta& m) {
  return {{"path", m.path},
          {"page", m.page},
          {"page_count", m.page_count},
          {"source_format", m.source_format},
          {"width_px", m.width_px},
          {"height_px", m.height_px},
          {"dpi_x", m.dpi_x},
          {"dpi_y", m.dpi_y},
          {"width_in", m.width_in},
          {"height_in", m.height_in},
          {"channel_count", m.channel_count},
          {"channel_flag", m.channel_flag},
          {"has_extra_channels", m.has_extra_channels},
          {"detected_crop", rect_json(m.detected_crop)},
          {"active_crop", rect_json(m.active_crop)},
          {"source_identity", write_source_identity_json(m.identity)},
          {"data_checked", true}};
}

// Throws json errors on a wrong type; the caller drops the entry.
RuntimeFilePreviewMeta meta_value(const json& v) {
  RuntimeFilePreviewMeta m;
  m.path = v.at("path").get<std::string>();
  m.page = v.at("page").get<std::uint32_t>();
  m.page_count = v.at("page_count").get<std::uint32_t>();
  m.source_format = v.at("source_format").get<std::uint8_t>();
  m.width_px = v.at("width_px").get<std::uint32_t>();
  m.height_px = v.at("height_px").get<std::uint32_t>();
  m.dpi_x = v.at("dpi_x").get<float>();
  m.dpi_y = v.at("dpi_y").get<float>();
  m.width_in = v.at("width_in").get<float>();
  m.height_in = v.at("height_in").get<float>();
  m.channel_count = v.at("channel_count").get<std::uint8_t>();
  m.channel_flag = v.at("channel_flag").get<std::uint8_t>();
  m.has_extra_channels = v.at("has_extra_channels").get<bool>();
  m.detected_crop = rect_value(v.at("detected_crop"));
  m.active_crop = rect_value(v.at("active_crop"));
  // An unreadable identity is emptied rather than costing the whole entry.
  if (!read_source_identity_json(v.at("source_identity"), m.identity)) m.identity = {};
  // Validity is not stored but worked out again by the probe's own size rule.
  m.valid = m.width_in > 0.0f && m.height_in > 0.0f;
  return m;
}

}  // namespace

// The probe reads only auto_crop_enabled from the settings, so that switch alone is in the key;
// another setting that alters its result would have to join it. Page 0 of a 1200 byte a.png under
// auto crop gives "a.png|1200|", the time in nanoseconds, then "|0|crop".
std::string metadata_probe_cache_key(const std::string& path, std::uint32_t page,
                                     const ImageProcessingSettings& settings) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return {};
  const auto written = fs::last_write_time(path, ec);
  if (ec) return {};
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(written.time_since_epoch()).count();
  return path + "|" + std::to_string(size) + "|" + std::to_string(ns) + "|" + std::to_string(page) + "|" +
         (settings.auto_crop_enabled ? "crop" : "whole");
}

std::string metadata_probe_cache_path() {
  const AppDirResult cache = app_cache_dir(product_display_name());
  // Without a cache folder the path is empty, which makes the cache work in memory only.
  if (!cache.ok || cache.path.empty()) return {};
  return (fs::path(cache.path) / "metadata_probe_cache.json").string();
}

MetadataProbeCache::~MetadataProbeCache() {
  if (loading_.valid()) loading_.wait();
}

MetadataProbeCache::FileEntries MetadataProbeCache::read_file(const std::string& file) {
  FileEntries read;
  std::error_code ec;
  // A file that does not exist yet is a normal start, so unreadable stays false and no warning
  // follows.
  if (file.empty() || !fs::exists(file, ec)) return read;
  json document;
  if (!read_json_file(file, kCacheFileCap, document) || !document.is_object() || !document.contains("entries") ||
      !document["entries"].is_array()) {
    read.unreadable = true;
    return read;
  }
  for (const json& entry : document["entries"]) {
    // The try is inside the loop so that one bad entry does not cost the others.
    try {
      std::string key = entry.at("key").get<std::string>();
      RuntimeFilePreviewMeta meta = meta_value(entry.at("meta"));
      if (key.empty() || !meta.valid) continue;
      // Entries of probes that read only the header may hold a damaged PNG
      // as sound: such a file is probed again.
      if (!entry.at("meta").value("data_checked", false)) continue;
      read.entries.emplace_back(std::move(key), std::move(meta));
    } catch (const std::exception&) {
      // A damaged entry is left out; the file is probed again.
    }
  }
  return read;
}

void MetadataProbeCache::start_loading() {
  // Allows one read per cache: loading_ is valid until its result is taken, and loaded_ is set
  // from then on.
  if (loaded_ || loading_.valid()) return;
  if (file_.empty()) {
    loaded_ = true;
    return;
  }
  try {
    // The task works on a copy of the path through a static function, so it touches no member
    // while the owner goes on storing.
    loading_ = std::async(std::launch::async, [file = file_] { return read_file(file); });
  } catch (const std::exception&) {
    // No thread to spare: the file is read here.
    std::promise<FileEntries> here;
    // A future that is already ready lets take_loaded treat both cases alike.
    here.set_value(read_file(file_));
    loading_ = here.get_future();
  }
}

void MetadataProbeCache::take_loaded(bool wait) {
  start_loading();
  if (loaded_) return;
  // When the read is still running, the merge is left to a later call.
  if (!wait && loading_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  FileEntries read;
  try {
    read = loading_.get();
  } catch (const std::exception& error) {
    Logger::warn("ProductGuiRuntime: metadata probe cache not read, starting empty: ", file_, ": ", error.what());
  }
  // Set after a failed read as well: get() has used up the future, and a second read would
  // otherwise start.
  loaded_ = true;
  if (read.unreadable) Logger::warn("ProductGuiRuntime: metadata probe cache unreadable, starting empty: ", file_);
  // What the file holds is older than anything stored while it was read.
  std::deque<std::string> order;
  for (auto& [key, meta] : read.entries) {
    if (entries_.count(key) != 0) continue;
    // The key is copied here before the next statement moves it into the map.
    order.push_back(key);
    entries_.emplace(std::move(key), std::move(meta));
  }
  if (order.empty()) return;
  // Keys from the file go in front as the older ones: A and B from the file with C stored
  // meanwhile give A, B, C, and trim drops A first.
  order.insert(order.end(), order_.begin(), order_.end());
  order_ = std::move(order);
  trim();
}

void MetadataProbeCache::trim() {
  // Relies on order_ holding each key of entries_ once. With 20,003 keys the three at the front
  // go.
  while (order_.size() > kMaxEntries) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
}

std::optional<RuntimeFilePreviewMeta> MetadataProbeCache::find(const std::string& key) {
  if (key.empty()) return std::nullopt;
  take_loaded(true);
  const auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void MetadataProbeCache::store(const std::string& key, const RuntimeFilePreviewMeta& meta) {
  if (key.empty() || !meta.valid) return;
  take_loaded(false);
  RuntimeFilePreviewMeta kept = meta;
  // What belongs to the row, not to the file, stays with the row.
  kept.identity_pinned = false;
  kept.hotfolder_source = false;
  kept.error.clear();
  const auto [it, added] = entries_.insert_or_assign(key, std::move(kept));
  (void)it;
  // A replaced key keeps its place and age. Adding it twice would make trim erase the entry while
  // a later copy of the key remained.
  if (added) order_.push_back(key);
  trim();
  changed_ = true;
}

void MetadataProbeCache::save() {
  // Checked before the wait, so a session that stored nothing does not block here.
  if (!changed_ || file_.empty()) return;
  take_loaded(true);
  json entries = json::array();
  // Written by age because read_file takes the array's order as oldest first.
  for (const std::string& key : order_) {
    const auto it = entries_.find(key);
    if (it != entries_.end()) entries.push_back({{"key", key}, {"meta", meta_json(it->second)}});
  }
  std::error_code ec;
  // The error code is not looked at: if the folder is missing, the write below fails and is
  // logged.
  fs::create_directories(fs::path(file_).parent_path(), ec);
  std::string error;
  if (write_json_file_atomic(file_, json{{"version", 1}, {"entries", std::move(entries)}}, -1, &error)) {
    // Cleared only on success, so the next save tries again after a failure.
    changed_ = false;
  } else {
    Logger::warn("ProductGuiRuntime: metadata probe cache not written: ", file_, ": ", error);
  }
}

}  // namespace qor::gui::runtime
