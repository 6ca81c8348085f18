#pragma once

// PDF stream data on top of the object layer: Flate, one-component image
// samples, Indexed lookup tables and page content streams.

#include "imaging/pdf/internal/pdf_objects.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

inline constexpr std::uint64_t kPdfMaxImageSamples = 64000000;
inline constexpr std::size_t kPdfContentStreamCap = 16u << 20;
inline constexpr std::size_t kPdfPageContentCap = 32u << 20;
inline constexpr std::size_t kPdfLookupCap = 16u << 20;

// The stream data of an object body, inflated when the dictionary names
// "/FlateDecode" (any case), at most min(expected, cap) bytes.
std::optional<std::string> decode_pdf_stream(std::string_view body, std::size_t expected, std::size_t cap);
// A zlib stream with its header, decoded in 16 KiB steps; absent on any error,
// a truncated stream or output past `limit`.
std::optional<std::string> inflate_pdf_stream(std::string_view data, std::size_t limit);
// One-component 8- or 16-bit samples as a width x height plane of bytes.
std::optional<std::vector<std::uint8_t>> decode_pdf_image_samples(std::string_view body, std::uint32_t width,
                                                                  std::uint32_t height);
std::optional<std::string> read_pdf_lookup_data(const PdfObjectTable& table, std::int32_t number,
                                                std::size_t length);
// Empty when any stream of the page fails or the page passes kPdfPageContentCap.
std::vector<std::string> collect_pdf_content_streams(std::string_view page, const PdfObjectTable& table);

}  // namespace qor
