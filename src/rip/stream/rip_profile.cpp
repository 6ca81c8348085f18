/*
 * Renders the timings and counters of one finished RIP run as a single text line or a JSON object,
 * and can append the JSON to a file. Both renderers walk the same StreamRipProfile in nearly the
 * same order, with times kept in nanoseconds and shown in milliseconds. Two environment variables
 * control it separately: QOR_RIP_PROFILE answers the enabled question for callers, while
 * QOR_RIP_PROFILE_JSONL alone decides whether a record is appended.
 */
#include "rip/stream/internal/rip_profile.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <sstream>

#include "core/ascii_text.h"
#include "core/logger.h"
#include "rip/stream/internal/stage_hash.h"

namespace qor {

namespace {

// Overloaded for signed and unsigned nanoseconds, so callers need no cast at either kind of
// counter. Three decimals are always printed: 1234567 ns becomes "1.235" and 0 becomes "0.000".
std::string fixed3_ms(std::uint64_t ns) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(ns) / 1000000.0);
  return buf;
}

std::string fixed3_ms(std::int64_t ns) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(ns) / 1000000.0);
  return buf;
}

template <class T>
std::string default_ms(T ns) {
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << static_cast<double>(ns) / 1000000.0;
  return os.str();
}

const char* bool_text(bool value) { return value ? "true" : "false"; }

}  // namespace

// Case does not matter, so "TRUE" and "On" count. An unset variable or other text, such as "2",
// reads as off.
bool rip_profile_enabled() {
  const char* value = std::getenv("QOR_RIP_PROFILE");
  if (value == nullptr) return false;
  const std::string text = to_lower_ascii(value);
  return text == "1" || text == "true" || text == "on" || text == "yes";
}

std::string format_stream_rip_profile(const StreamRipProfile& p, const std::string& output_path) {
  // Compositor counters are read by position, so these indices must agree with the code that fills
  // the array. The print order is not the index order: slot 14 comes between 10 and 11, and slot
  // 15 comes last.
  const auto& c = p.compositor;
  std::string s = "StreamRip profile: path=";
  s += p.streaming ? "streaming" : "full_buffer";
  s += std::string(" parallel_channels=") + bool_text(p.parallel_channels);
  s += " output=\"" + output_path + "\"";
  s += " src_px=" + std::to_string(p.src_width_px) + "x" + std::to_string(p.src_height_px);
  s += " dev_px=" + std::to_string(p.dev_width_px) + "x" + std::to_string(p.dev_height_px);
  s += " strips=" + std::to_string(p.strip_count);
  s += " source_strip_pixels=" + std::to_string(p.source_strip_pixels);
  s += " device_channel_pixels=" + std::to_string(p.device_channel_pixels);
  s += " total_ms=" + fixed3_ms(p.total_ns);
  s += " compose_ms=" + fixed3_ms(p.compose_ns);
  s += " occupancy_ms=" + fixed3_ms(p.occupancy_ns);
  s += " choke_context_ms=" + fixed3_ms(p.choke_context_ns);
  s += " full_buffer_copy_ms=" + fixed3_ms(p.full_buffer_copy_ns);
  // One entry per channel, named by its index: rip_ch0_ms, rip_ch1_ms and so on. The number of
  // fields in the line therefore varies with the channel count.
  for (std::size_t i = 0; i < p.rip_channel_ns.size(); ++i) {
    s += " rip_ch" + std::to_string(i) + "_ms=" + fixed3_ms(p.rip_channel_ns[i]);
  }
  s += " writer_ms=" + fixed3_ms(p.writer_ns);
  s += " finalize_ms=" + fixed3_ms(p.finalize_ns);
  s += " comp_items_seen=" + std::to_string(c[1]);
  s += " comp_items_blitted=" + std::to_string(c[2]);
  s += " comp_lowmem_items=" + std::to_string(c[3]);
  s += " comp_full_load_items=" + std::to_string(c[4]);
  s += " comp_pixels_written=" + std::to_string(c[5]);
  s += " comp_blit_ms=" + fixed3_ms(c[6]);
  s += " comp_source_open_ms=" + fixed3_ms(c[7]);
  s += " comp_source_read_ms=" + fixed3_ms(c[8]);
  s += " comp_image_load_ms=" + fixed3_ms(c[9]);
  s += " comp_icc_init_ms=" + fixed3_ms(c[10]);
  s += " comp_color_convert_ms=" + fixed3_ms(c[14]);
  s += " comp_white_classify_ms=" + fixed3_ms(c[11]);
  s += " comp_white_classify_hits=" + std::to_string(c[12]);
  s += " comp_white_classify_misses=" + std::to_string(c[13]);
  s += " comp_white_underbase_ms=" + fixed3_ms(c[15]);
  s += " writer_rows=" + std::to_string(p.writer_rows);
  s += " writer_bytes=" + std::to_string(p.writer_bytes);
  s += " writer_pack_ms=" + fixed3_ms(p.writer_pack_ns);
  s += " writer_file_ms=" + fixed3_ms(p.writer_write_ns);
  return s;
}

// The values match the text line apart from the time format and compose_calls. Readers can tell
// records apart by kind and schema_version, so a change to the meaning of a key affects whoever
// parses them.
std::string stream_rip_profile_json(const StreamRipProfile& p, const std::string& output_path) {
  const auto& c = p.compositor;
  std::string s = "{\"schema_version\":1,\"kind\":\"stream_rip_profile\",\"output_path\":\"" +
                  json_escape(output_path) + "\"";
  // Puts a comma before the key, which works because the object already opens with three members.
  // The value is inserted raw, so text has to arrive with its own quotes, as "path" does below.
  auto num = [&s](const char* key, const std::string& value) { s += std::string(",\"") + key + "\":" + value; };
  num("path", p.streaming ? "\"streaming\"" : "\"full_buffer\"");
  num("parallel_channels", bool_text(p.parallel_channels));
  num("src_width_px", std::to_string(p.src_width_px));
  num("src_height_px", std::to_string(p.src_height_px));
  num("dev_width_px", std::to_string(p.dev_width_px));
  num("dev_height_px", std::to_string(p.dev_height_px));
  num("strip_count", std::to_string(p.strip_count));
  num("source_strip_pixels", std::to_string(p.source_strip_pixels));
  num("device_channel_pixels", std::to_string(p.device_channel_pixels));
  num("total_ms", default_ms(p.total_ns));
  num("compose_ms", default_ms(p.compose_ns));
  num("occupancy_ms", default_ms(p.occupancy_ns));
  num("choke_context_ms", default_ms(p.choke_context_ns));
  num("full_buffer_copy_ms", default_ms(p.full_buffer_copy_ns));
  for (std::size_t i = 0; i < p.rip_channel_ns.size(); ++i) {
    const std::string key = "rip_ch" + std::to_string(i) + "_ms";
    num(key.c_str(), default_ms(p.rip_channel_ns[i]));
  }
  num("writer_ms", default_ms(p.writer_ns));
  num("finalize_ms", default_ms(p.finalize_ns));
  // Slot 0 is reported here and not in the text line.
  num("compose_calls", std::to_string(c[0]));
  num("comp_items_seen", std::to_string(c[1]));
  num("comp_items_blitted", std::to_string(c[2]));
  num("comp_lowmem_items", std::to_string(c[3]));
  num("comp_full_load_items", std::to_string(c[4]));
  num("comp_pixels_written", std::to_string(c[5]));
  num("comp_blit_ms", default_ms(c[6]));
  num("comp_source_open_ms", default_ms(c[7]));
  num("comp_source_read_ms", default_ms(c[8]));
  num("comp_image_load_ms", default_ms(c[9]));
  num("comp_icc_init_ms", default_ms(c[10]));
  num("comp_color_convert_ms", default_ms(c[14]));
  num("comp_white_classify_ms", default_ms(c[11]));
  num("comp_white_classify_hits", std::to_string(c[12]));
  num("comp_white_classify_misses", std::to_string(c[13]));
  num("comp_white_underbase_ms", default_ms(c[15]));
  num("writer_rows", std::to_string(p.writer_rows));
  num("writer_bytes", std::to_string(p.writer_bytes));
  num("writer_pack_ms", default_ms(p.writer_pack_ns));
  num("writer_file_ms", default_ms(p.writer_write_ns));
  s += "}";
  return s;
}

// An unset or empty variable means no record is wanted. A file that cannot be opened costs a
// warning and nothing else, so profiling does not fail a job that has already run.
void append_stream_rip_profile_jsonl(const StreamRipProfile& profile, const std::string& output_path) {
  const char* path = std::getenv("QOR_RIP_PROFILE_JSONL");
  if (path == nullptr || *path == '\0') return;
  std::ofstream out(path, std::ios::app);
  if (!out) {
    Logger::warn("StreamRip profile: cannot open QOR_RIP_PROFILE_JSONL path: ", path);
    return;
  }
  // One object per line in append mode, so records from successive runs collect in the same file.
  out << stream_rip_profile_json(profile, output_path) << '\n';
}

}  // namespace qor
