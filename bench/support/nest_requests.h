#pragma once

// Nest build requests over PNG files for the nest build benchmarks: print
// size from the file's resolution (300 dpi without one), roll 23 x 120 in,
// gap 0.25, no margins, up to 8 preview sheets.

#include "../support/sample_designs.h"
#include "imaging/probe/image_meta_probe.h"
#include "nesting/vector/nest_build.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qor::bench {

inline NestSource nest_source_of(const std::string& path, int copies) {
  const ImageMeta meta = probe_image_meta(path);
  const auto [dpi_x, dpi_y] = png_resolution(path);
  const double dx = dpi_x > 0.0 ? dpi_x : 300.0;
  const double dy = dpi_y > 0.0 ? dpi_y : dx;
  NestSource s;
  s.id = std::filesystem::path(path).stem().string();
  s.title = s.id;
  s.path = path;
  s.width_in = static_cast<float>(meta.width / dx);
  s.height_in = static_cast<float>(meta.height / dy);
  s.copies = copies;
  s.source_width_px = static_cast<std::uint32_t>(meta.width);
  s.source_height_px = static_cast<std::uint32_t>(meta.height);
  return s;
}

inline NestBuildRequest nest_request_of(const std::string& name, std::vector<NestSource> sources) {
  NestBuildRequest r;
  r.nest_id = name;
  r.title = name;
  r.sources = std::move(sources);
  r.max_preview_sheets = 8;
  r.job_settings.sheet_width_in = 23.0f;
  r.job_settings.max_length_in = 120.0f;
  r.job_settings.nesting_gap_in = 0.25f;
  r.job_settings.sheet_margin_left_in = 0.0f;
  r.job_settings.sheet_margin_right_in = 0.0f;
  r.job_settings.sheet_margin_top_in = 0.0f;
  r.job_settings.sheet_margin_bottom_in = 0.0f;
  return r;
}

}  // namespace qor::bench
