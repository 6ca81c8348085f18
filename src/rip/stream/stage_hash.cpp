/*
 * Records FNV-1a fingerprints of a RIP run at several points, from decoded source images to the
 * finished print file, and writes them as one JSON document. StageHashRecorder is active only if
 * QOR_RIP_STAGE_HASH_JSON names a file when it is constructed; otherwise its methods return at
 * once. During the run it gathers the contract, the two stages and the source records in members,
 * and write_json puts them together last. The JSON is built as text by the small helpers at the
 * top, so commas, quotes and indentation are kept right by hand. Two runs can then be compared to
 * find the first point where they differ.
 */
#include "rip/stream/internal/stage_hash.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>

#include "core/logger.h"
#include "settings/job_tokens.h"
#include "settings/output_channels.h"

namespace qor {

namespace {

// A negative count gives no spaces; without the check the cast would ask for an enormous string.
std::string pad(int n) { return std::string(static_cast<std::size_t>(n > 0 ? n : 0), ' '); }

std::string quoted(const std::string& text) { return "\"" + json_escape(text) + "\""; }

// The classic locale keeps a decimal point, as JSON requires, whatever locale the process uses.
std::string float_text(float value) {
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << value;
  return os.str();
}

// Each comparison adds 0 or 1. With n equal to 0 the pointer is not read, so an empty vector's
// data() may be passed.
std::uint64_t count_nonzero(const std::uint8_t* bytes, std::size_t n) {
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += bytes[i] != 0;
  return count;
}

// Source coverage shares the default branch, so a value outside the enum is also reported as
// source_coverage.
const char* white_generation_name(WhiteGenerationMode mode) {
  switch (mode) {
    case WhiteGenerationMode::SolidUnderbase: return "solid_underbase";
    case WhiteGenerationMode::InkBudget: return "ink_budget";
    default: return "source_coverage";
  }
}

const char* hash_flag_text(bool value) { return value ? "true" : "false"; }

// Lines of one object's members; joined with "," at line ends.
std::string join_members(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    if (i + 1 < lines.size()) out += ",";
    out += "\n";
  }
  return out;
}

// Only the key is quoted and escaped here. The value goes in as it is, so callers quote strings
// themselves and can pass numbers, arrays or whole objects.
std::string member(int indent, const std::string& key, const std::string& value) {
  return pad(indent) + quoted(key) + ":" + value;
}

// Makes the path absolute against the current directory and folds "." and ".." purely as text:
// "a/../b.png" becomes the current directory plus "b.png". Symbolic links are not resolved and the
// file need not exist.
std::string normalized_source_path(const std::string& path) {
  try {
    std::filesystem::path p(path);
    if (!p.is_absolute()) p = std::filesystem::absolute(p);
    return p.lexically_normal().string();
  } catch (...) {
    // A path that cannot be converted is still worth recording, so it is returned as given.
    return path;
  }
}

}  // namespace

// Pads to 16 digits so that hashes have equal length: 255 becomes 00000000000000ff. The buffer
// holds those 16 and the terminator.
std::string format_hash_hex16(std::uint64_t hash) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(hash));
  return buf;
}

std::string json_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char ch : text) {
    // Where char is signed, UTF-8 bytes are negative and would pass the "below 0x20" test; the
    // cast prevents that.
    const auto byte = static_cast<unsigned char>(ch);
    switch (byte) {
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (byte < 0x20) {
          // Seven bytes hold the backslash, the u, four hex digits and the terminator.
          char buf[7];
          std::snprintf(buf, sizeof buf, "\\u%04x", byte);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  return out;
}

// Sizes the three per-channel lists alike, which to_json relies on when it indexes them together.
// Hashes start at the FNV basis, so a channel that received nothing shows the basis and not 0.
StageHash make_stage_hash(const std::string& name, std::int32_t width, std::int32_t height, std::uint32_t channels) {
  StageHash stage;
  stage.name = name;
  stage.width = width;
  stage.height = height;
  stage.channels = channels;
  stage.channel_hashes.assign(channels, kFnv1a64Basis);
  stage.channel_bytes.assign(channels, 0);
  stage.channel_nonzero_bytes.assign(channels, 0);
  return stage;
}

// Can be called repeatedly as strips arrive. The hash continues from its last value, so 100 bytes
// followed by 50 give the same result as 150 at once, provided the order is the same. A channel
// number outside the stage is ignored.
void StageHash::add_channel_bytes(std::size_t channel, const std::uint8_t* bytes, std::size_t n) {
  if (channel >= channels || channel >= channel_hashes.size()) return;
  // Counted before the null test, so a null pointer still adds n to the byte count but leaves the
  // hash and the nonzero count alone.
  channel_bytes[channel] += n;
  if (bytes == nullptr) return;
  channel_hashes[channel] = fnv1a64_update(channel_hashes[channel], bytes, n);
  channel_nonzero_bytes[channel] += count_nonzero(bytes, n);
}

// Writes the braces at the given indent and the members two columns further in. No comma or
// newline follows the closing brace, because the caller knows whether another object comes next.
std::string StageHash::to_json(int indent) const {
  auto hashes = std::string("[");
  auto bytes = std::string("[");
  auto nonzero = std::string("[");
  for (std::size_t i = 0; i < channel_hashes.size(); ++i) {
    const char* sep = i == 0 ? "" : ",";
    hashes += sep + quoted(format_hash_hex16(channel_hashes[i]));
    bytes += sep + std::to_string(channel_bytes[i]);
    nonzero += sep + std::to_string(channel_nonzero_bytes[i]);
  }
  hashes += "]";
  bytes += "]";
  nonzero += "]";
  const int in = indent + 2;
  std::string out = pad(indent) + "{\n";
  out += join_members({member(in, "name", quoted(name)), member(in, "hash_algorithm", "\"fnv1a64\""),
                       member(in, "row_order", quoted(row_order)), member(in, "width", std::to_string(width)),
                       member(in, "height", std::to_string(height)), member(in, "channels", std::to_string(channels)),
                       member(in, "channel_hashes", hashes), member(in, "channel_bytes", bytes),
                       member(in, "channel_nonzero_bytes", nonzero)});
  out += pad(indent) + "}";
  return out;
}

// The environment is read once, here. A later change to the variable has no effect on this
// recorder, and an empty value counts as unset.
StageHashRecorder::StageHashRecorder(StageHashSourceReaders readers) : readers_(std::move(readers)) {
  const char* value = std::getenv("QOR_RIP_STAGE_HASH_JSON");
  if (value != nullptr && *value != '\0') {
    enabled_ = true;
    json_path_ = value;
  }
}

// Replaces any earlier contract with the settings the run really uses, so hashes from two runs can
// be checked for equal conditions. The members appear in the JSON in the order listed here, texts
// before numbers.
void StageHashRecorder::set_runtime_contract(const StreamRipOptions& options, const PrintMode& mode,
                                             std::uint32_t src_w, std::uint32_t src_h, std::uint32_t dev_w,
                                             std::uint32_t dev_h, const std::string& output_path,
                                             const std::string& pipeline_path) {
  if (!enabled_) return;
  const JobSettings& job = options.job;
  // Values are stored raw; write_json quotes and escapes them, so escaping here would do it twice.
  contract_text_ = {
      {"pipeline_path", pipeline_path},
      {"output_path", output_path},
      {"output_backend", "file"},
      {"device_board", device_board_name(job.device_board)},
      {"print_head", print_head_name(job.print_head)},
      {"print_mode_id", mode.id},
      {"print_mode_display_name", mode.label},
      {"white_generation_mode", white_generation_name(job.white_generation_mode)},
      {"white_choke_algorithm", white_choke_algorithm_name(job.white_choke_algorithm)},
      {"color_resampling_mode", resampling_mode_name(job.color_resampling_mode)},
      {"color_resampling_linear_light", hash_flag_text(job.color_resampling_linear_light)},
      {"white_resampling_mode", resampling_mode_name(job.white_resampling_mode)},
      {"icc_enabled", hash_flag_text(job.icc.enabled)},
      {"icc_input_rgb_profile", job.icc.input_rgb_profile},
      {"icc_input_cmyk_profile", job.icc.input_cmyk_profile},
      {"icc_output_profile", job.icc.output_profile},
  };
  contract_numbers_ = {
      {"src_dpi", options.src_dpi},
      {"x_dpi", static_cast<std::uint64_t>(mode.x_dpi)},
      {"y_dpi", static_cast<std::uint64_t>(mode.y_dpi)},
      {"passes", static_cast<std::uint64_t>(mode.passes)},
      {"source_canvas_width_px", src_w},
      {"source_canvas_height_px", src_h},
      {"device_width_px", dev_w},
      {"device_height_px", dev_h},
      {"output_channels", effective_output_channel_map(job.target(), job.output_channel_map).size()},
  };
}

// Must run before channel bytes are added, since it replaces both stages with fresh ones. The
// canvas stage has the source pixel size and the final stage the device pixel size, each with five
// channels.
void StageHashRecorder::begin_stages(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t dev_w,
                                     std::uint32_t dev_h) {
  if (!enabled_) return;
  canvas_stage_ = make_stage_hash("layout_gangsheet_canvas_cmykw_after_white_underbase",
                                  static_cast<std::int32_t>(src_w), static_cast<std::int32_t>(src_h), 5);
  final_stage_ = make_stage_hash("final_channel_planes_before_prt_writer", static_cast<std::int32_t>(dev_w),
                                 static_cast<std::int32_t>(dev_h), 5);
}

// Records a source once per path and page, however often it is placed in this call: three copies
// of page 0 and one of page 1 make two records. Placements without a path are skipped. Each new
// source is decoded and loaded again for its record, which makes this step costly.
void StageHashRecorder::record_sources(const std::vector<NestingPlacement>& placements) {
  if (!enabled_) return;
  std::vector<std::pair<std::string, std::int32_t>> seen;
  for (const NestingPlacement& p : placements) {
    if (p.source_path.empty()) continue;
    const std::pair<std::string, std::int32_t> key{p.source_path, p.page_index};
    bool again = false;
    for (const auto& s : seen) again = again || s == key;
    if (again) continue;
    seen.push_back(key);
    sources_.push_back(source_record(p.source_path, p.page_index));
  }
}

// Builds the JSON object of one source, already indented for the sources array. Standard
// exceptions and others from the two readers become error members in the record, so an unreadable
// image does not stop the run.
std::string StageHashRecorder::source_record(const std::string& path, std::int32_t page_index) const {
  std::vector<std::string> lines = {
      member(6, "source_file_path", quoted(path)),
      member(6, "page_index", std::to_string(static_cast<std::uint32_t>(page_index))),
      member(6, "source_file_normalized_path", quoted(normalized_source_path(path))),
  };
  // Captures lines by reference, so it renders whatever has been added up to the moment it is
  // called; each return path uses it.
  auto close = [&lines] { return pad(4) + "{\n" + join_members(lines) + pad(4) + "}"; };

  std::string decoded;
  try {
    // Thrown into the catch below, so an absent reader is recorded like a decoding failure.
    if (!readers_.decode) throw std::runtime_error("no decoder");
    const DecodedRgbaImage image = readers_.decode(path);
    const std::uint8_t* px = image.pixels.data();
    const std::size_t n = image.pixels.size();
    std::uint64_t lanes[4] = {kFnv1a64Basis, kFnv1a64Basis, kFnv1a64Basis, kFnv1a64Basis};
    std::uint64_t lane_nonzero[4] = {0, 0, 0, 0};
    // Whole RGBA pixels only: with 10 bytes the loop covers 8. Writing the test as p + 4 <= n
    // avoids the unsigned wrap that n - 4 would have for short buffers. The overall hash below
    // covers all n bytes.
    for (std::size_t p = 0; p + 4 <= n; p += 4) {
      for (int k = 0; k < 4; ++k) {
        // The FNV-1a step written out for interleaved data, because each lane's bytes lie four
        // apart and a plain buffer update would mix the channels.
        lanes[k] = (lanes[k] ^ px[p + k]) * kFnv1a64Prime;
        lane_nonzero[k] += px[p + k] != 0;
      }
    }
    std::string lane_hashes = "[";
    std::string lane_counts = "[";
    for (int k = 0; k < 4; ++k) {
      lane_hashes += std::string(k == 0 ? "" : ",") + quoted(format_hash_hex16(lanes[k]));
      lane_counts += std::string(k == 0 ? "" : ",") + std::to_string(lane_nonzero[k]);
    }
    lane_hashes += "]";
    lane_counts += "]";
    decoded = pad(6) + quoted("decoded_input_bitmap") + ":{\n" +
              join_members({member(8, "hash_algorithm", "\"fnv1a64\""),
                            member(8, "hash", quoted(format_hash_hex16(fnv1a64_update(kFnv1a64Basis, px, n)))),
                            member(8, "channel_hashes", lane_hashes), member(8, "channel_nonzero_bytes", lane_counts),
                            member(8, "bytes", std::to_string(n)),
                            member(8, "nonzero_bytes", std::to_string(count_nonzero(px, n))),
                            member(8, "width", std::to_string(image.width)),
                            member(8, "height", std::to_string(image.height)),
                            member(8, "dpi", float_text(image.dpi)), member(8, "channels", "4"),
                            member(8, "channel_order", "\"RGBA8\""),
                            member(8, "has_alpha", hash_flag_text(image.has_alpha))}) +
              pad(6) + "}";
  } catch (const std::exception& e) {
    // A failed decode ends the record here; the coverage plane and the closing note are left out.
    lines.push_back(member(6, "decoded_input_bitmap_error", quoted(e.what())));
    return close();
  } catch (...) {
    lines.push_back(member(6, "decoded_input_bitmap_error", quoted("unknown")));
    return close();
  }
  lines.push_back(decoded);

  try {
    // Unlike a failed decode, a failure in this block only adds an error member and the record
    // goes on.
    if (!readers_.load) throw std::runtime_error("no loader");
    const LoadedImage image = readers_.load(ImageLoadRequest{path, page_index});
    // An opaque image stores no plane (255 everywhere); the record hashes the
    // plane it stands for, as it always has.
    std::vector<std::uint8_t> derived;
    if (image.white_coverage.empty() && image.width != 0) derived = white_coverage_from_channels(image);
    // Uses the derived plane when there is one, otherwise the stored plane. If both are empty, the
    // record shows 0 bytes and the bare FNV basis as the hash.
    const std::vector<std::uint8_t>& plane = derived.empty() ? image.white_coverage : derived;
    lines.push_back(
        pad(6) + quoted("loaded_image_white_coverage") + ":{\n" +
        join_members({member(8, "hash_algorithm", "\"fnv1a64\""),
                      member(8, "hash", quoted(format_hash_hex16(fnv1a64_update(kFnv1a64Basis, plane.data(),
                                                                                plane.size())))),
                      member(8, "bytes", std::to_string(plane.size())),
                      member(8, "nonzero_bytes", std::to_string(count_nonzero(plane.data(), plane.size()))),
                      member(8, "width", std::to_string(image.width)), member(8, "height", std::to_string(image.height)),
                      member(8, "samples_per_pixel", std::to_string(image.channel_count)),
                      member(8, "has_alpha", hash_flag_text(image.has_alpha))}) +
        pad(6) + "}");
  } catch (const std::exception& e) {
    lines.push_back(member(6, "loaded_image_white_coverage_error", quoted(e.what())));
  } catch (...) {
    lines.push_back(member(6, "loaded_image_white_coverage_error", quoted("unknown")));
  }
  lines.push_back(member(6, "normalized_imported_bitmap", "\"same as decoded_input_bitmap for this raster probe\""));
  return close();
}

// Call it after the print file has been finished, because the file is read back from disk for its
// hash. Problems with the JSON file are logged as warnings and do not throw.
void StageHashRecorder::write_json(const std::string& print_file_path) const {
  if (!enabled_ || json_path_.empty()) return;
  std::error_code ec;
  const std::filesystem::path target(json_path_);
  // The error code is not examined: if the directory could not be made, opening the file below
  // fails and reports it.
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);

  std::uint64_t hash = kFnv1a64Basis;
  std::uint64_t total = 0;
  {
    // A print file that cannot be opened skips the loop and is recorded with 0 bytes and the FNV
    // basis.
    std::ifstream in(print_file_path, std::ios::binary);
    std::vector<char> chunk(65536);
    while (in) {
      // The last short read sets the fail state but still delivers its bytes, so gcount decides
      // how much to hash. A file of 70000 bytes arrives as 65536 and then 4464.
      in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      const auto got = static_cast<std::size_t>(in.gcount());
      // Reached when the size is an exact multiple of the chunk, or zero: the stream notices the
      // end only on a further read that yields nothing.
      if (got == 0) break;
      hash = fnv1a64_update(hash, reinterpret_cast<const std::uint8_t*>(chunk.data()), got);
      total += got;
    }
  }

  // Truncates, so the document describes the latest run only.
  std::ofstream out(json_path_, std::ios::binary | std::ios::trunc);
  if (!out) {
    Logger::warn("StreamRip: cannot write stage hash JSON: ", json_path_);
    return;
  }
  std::vector<std::string> contract;
  // Text values are quoted here, while the numbers in the next loop stay bare so that readers get
  // JSON numbers.
  for (const auto& [key, value] : contract_text_) contract.push_back(member(4, key, quoted(value)));
  for (const auto& [key, value] : contract_numbers_) contract.push_back(member(4, key, std::to_string(value)));

  std::string sources = "[\n";
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    sources += sources_[i];
    // JSON allows no trailing comma, so one is written only between records. With no sources the
    // result is still a valid empty array.
    if (i + 1 < sources_.size()) sources += ",\n";
  }
  sources += "\n" + pad(2) + "]";
  // Canvas first, then final planes, following the order of the pipeline.
  const std::string stages = "[\n" + canvas_stage_.to_json(4) + ",\n" + final_stage_.to_json(4) + "\n" + pad(2) + "]";
  const std::string final_bytes =
      "{\n" +
      join_members({member(4, "path", quoted(print_file_path)), member(4, "hash", quoted(format_hash_hex16(hash))),
                    member(4, "bytes", std::to_string(total))}) +
      pad(2) + "}";

  std::string doc = "{\n";
  doc += join_members({member(2, "schema_version", "1"), member(2, "hash_algorithm", "\"fnv1a64\""),
                       member(2, "runtime_contract", "{\n" + join_members(contract) + pad(2) + "}"),
                       member(2, "sources", sources), member(2, "stages", stages),
                       member(2, "final_prt_bytes", final_bytes)});
  doc += "}\n";
  out.write(doc.data(), static_cast<std::streamsize>(doc.size()));
  out.flush();
  // Tested after the flush, since a full disk may show only when the buffered text is really
  // written.
  if (!out) Logger::warn("StreamRip: cannot write stage hash JSON: ", json_path_);
}

}  // namespace qor
