#pragma once

// Stage-hash report: with QOR_RIP_STAGE_HASH_JSON naming a file, a sheet run
// fingerprints its contract, its sources, the composed canvas, the final drop
// maps and the print file (64-bit FNV-1a) and writes them as one JSON document
// once the print file is committed. Without the variable it costs nothing.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/fnv1a.h"
#include "imaging/loaded_image.h"
#include "imaging/png/png_io.h"
#include "nesting/nesting_records.h"
#include "rip/stream/stream_rip.h"
#include "settings/print_modes.h"

namespace qor {

inline std::uint64_t fnv1a64_update(std::uint64_t state, const std::uint8_t* bytes, std::size_t n) {
  return fnv1a64(bytes, n, state);
}

// 16 lower-case hexadecimal digits.
std::string format_hash_hex16(std::uint64_t hash);
// JSON string escaping of the diagnostic files (bytes from 0x20 up unchanged).
std::string json_escape(const std::string& text);

struct StageHash {
  std::string name;
  std::string row_order = "writer_bottom_to_top";
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint32_t channels = 0;
  std::vector<std::uint64_t> channel_hashes;
  std::vector<std::uint64_t> channel_bytes;
  std::vector<std::uint64_t> channel_nonzero_bytes;

  // Channels past the record's count are ignored; null bytes add only n.
  void add_channel_bytes(std::size_t channel, const std::uint8_t* bytes, std::size_t n);
  std::string to_json(int indent) const;
};

StageHash make_stage_hash(const std::string& name, std::int32_t width, std::int32_t height, std::uint32_t channels);

// How the recorder reads a source again; replaceable in tests.
struct StageHashSourceReaders {
  std::function<DecodedRgbaImage(const std::string&)> decode;
  std::function<LoadedImage(const ImageLoadRequest&)> load;
};

class StageHashRecorder {
 public:
  // Reads QOR_RIP_STAGE_HASH_JSON once.
  explicit StageHashRecorder(StageHashSourceReaders readers = {});

  bool enabled() const { return enabled_; }
  const std::string& json_path() const { return json_path_; }

  void set_runtime_contract(const StreamRipOptions& options, const PrintMode& mode, std::uint32_t src_w,
                            std::uint32_t src_h, std::uint32_t dev_w, std::uint32_t dev_h,
                            const std::string& output_path, const std::string& pipeline_path);
  void begin_stages(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t dev_w, std::uint32_t dev_h);
  void record_sources(const std::vector<NestingPlacement>& placements);
  // Writes the document for the committed print file; a failure only warns.
  void write_json(const std::string& print_file_path) const;

  StageHash& canvas_stage() { return canvas_stage_; }
  StageHash& final_stage() { return final_stage_; }
  const std::vector<std::string>& sources() const { return sources_; }

 private:
  std::string source_record(const std::string& path, std::int32_t page_index) const;

  bool enabled_ = false;
  std::string json_path_;
  StageHashSourceReaders readers_;
  std::vector<std::string> sources_;
  std::map<std::string, std::string> contract_text_;
  std::map<std::string, std::uint64_t> contract_numbers_;
  StageHash canvas_stage_;
  StageHash final_stage_;
};

}  // namespace qor
