#pragma once

// Small sheets for the stream RIP tests: PNG items written in code and the
// option blocks of the common print setups.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nesting/nesting_records.h"
#include "rip/stream/stream_rip.h"
#include "support/png_fixtures.h"
#include "support/text_file.h"

namespace qor::test {

// An RGBA noise PNG recording `dpi` (0: no pHYs chunk).
inline std::string write_item_png(const std::filesystem::path& dir, const std::string& name, std::uint32_t w,
                                  std::uint32_t h, float dpi, std::uint32_t seed = 7) {
  PngFixture f;
  f.width = w;
  f.height = h;
  f.color = PngColor::rgba;
  f.data = noise_rgba(w, h, seed);
  if (dpi > 0.0f) {
    const auto ppm = static_cast<std::uint32_t>(dpi / 0.0254f + 0.5f);
    f.phys = PngPhys{ppm, ppm, 1};
  }
  const std::string path = (dir / name).string();
  write_png_fixture(path, f);
  return path;
}

// Hoson i3200 "720x1800_6pass", margins 0, labels off, source 300 dpi.
inline StreamRipOptions i3200_options(float configured_width_in, bool choke) {
  StreamRipOptions options;
  options.job.print_mode.id = "720x1800_6pass";
  options.configured_sheet_width_in = configured_width_in;
  options.job.white_choke_enabled = choke;
  options.explicit_x_dpi = 720;
  options.explicit_y_dpi = 1800;
  options.explicit_passes = 6;
  return options;
}

inline NestingSheet one_item_sheet(const std::string& path, float x, float y, float w, float h) {
  NestingPlacement p;
  p.id = "item";
  p.source_id = "item";
  p.source_path = path;
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  p.item_width = w;
  p.item_height = h;
  NestingSheet sheet;
  sheet.placements.push_back(p);
  sheet.used_length = y + h;
  return sheet;
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) { return read_file_bytes(path); }

// Files in a folder, for checking that nothing but the target is left behind.
inline std::vector<std::string> folder_entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

}  // namespace qor::test
