#pragma once

// Which PDF colour spaces stand for white ink: colorant names, the spot
// colour spaces a page's vector content paints in, the colour spaces of image
// XObjects (Indexed lookups included), and the spot-white and soft-mask planes
// of an image. Everything answers absent instead of failing.

#include "imaging/pdf/internal/pdf_objects.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor {

struct SpotColorSpaceInfo {
  bool valid = false;
  std::int32_t white_component_index = 0;
  std::int32_t component_count = 0;
  bool is_white = false;
};

struct PdfImageColorSpace {
  bool separation = false;
  bool gray = false;
  bool indexed = false;
  bool white = false;
  std::string lookup;  // Indexed only
  bool present = false;
};

// Decoded resource name (no slash) -> spot colour space.
using SpotColorSpaceMap = std::map<std::string, SpotColorSpaceInfo>;

struct PdfImagePlane {
  std::vector<std::uint8_t> samples;  // width x height, row 0 first
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// References among colour-space objects are followed this deep; a colour
// space further down (a reference cycle, say) is not valid or absent.
inline constexpr int kPdfMaxColorSpaceDepth = 32;

bool is_white_colorant_name(std::string_view name);
bool is_real_colorant_name(std::string_view name);

std::optional<SpotColorSpaceInfo> classify_spot_color_space(const PdfTokens& tokens, std::size_t first,
                                                            std::size_t last, const PdfObjectTable& table);
// Non-white Separations are dropped once a white one or a second non-white one exists.
SpotColorSpaceMap collect_spot_color_spaces(std::string_view resources, const PdfObjectTable& table);

std::optional<PdfImageColorSpace> pdf_image_color_space(std::string_view image_body, const PdfObjectTable& table,
                                                        std::string_view resources);
std::optional<PdfImageColorSpace> resolve_pdf_image_color_space(const PdfTokens& tokens, std::size_t first,
                                                                std::size_t last, const PdfObjectTable& table,
                                                                std::string_view resources);
std::optional<PdfImageColorSpace> lookup_named_color_space(std::string_view resources, std::string_view name,
                                                           const PdfObjectTable& table);
// (non-white Separations, a white Separation exists)
std::pair<int, bool> count_separation_color_spaces(std::string_view resources, const PdfObjectTable& table);

std::optional<PdfImagePlane> decode_spot_image_plane(std::string_view image_body, const PdfObjectTable& table,
                                                     std::string_view resources);
std::optional<PdfImagePlane> decode_image_soft_mask(std::string_view image_body, const PdfObjectTable& table,
                                                    std::string_view resources);

}  // namespace qor
