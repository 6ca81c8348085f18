#pragma once

// A small reader of PDF syntax for the spot-white extraction: tokens, indirect
// objects found by scanning for "obj" ... "endobj" (no cross-reference table,
// so objects inside object streams stay invisible), dictionary lookups by
// searching token lists, Flate streams, one-component image samples, content
// streams and image XObjects. It reads outside input, so every step is capped
// and every operation answers absent (empty optional, empty list, false)
// instead of failing; only allocation failure escapes.

#include "imaging/pdf/internal/pdf_tokens.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

struct PdfIndirectObject {
  std::int32_t number = 0;
  std::int32_t generation = 0;
  std::string body;  // everything between "obj" and the next "endobj"
};

// Iterated in ascending object number.
using PdfObjectTable = std::map<std::int32_t, PdfIndirectObject>;

// PDF points, x1 > x0 and y1 > y0, corners in the order written.
struct PdfMediaBox {
  double x0 = 0.0;
  double y0 = 0.0;
  double x1 = 0.0;
  double y1 = 0.0;
};

inline constexpr std::size_t kPdfMaxObjects = 100000;
inline constexpr int kPdfMaxInheritedDictionaries = 16;

// --- Files -------------------------------------------------------------------

// The whole file, or absent when it cannot be opened or read whole, or is
// larger than `cap` bytes. An empty file gives an empty string.
std::optional<std::string> read_pdf_file_bytes(const std::string& path, std::uint64_t cap);
// True when "%PDF-" occurs in the first 1024 bytes, and also when the file
// cannot be opened at all (the later load reports that); false for a readable
// file without the signature.
bool read_pdf_file_head(const std::string& path);

// --- Objects ------------------------------------------------------------------

// The last definition of a number wins; at most kPdfMaxObjects entries.
PdfObjectTable parse_pdf_indirect_objects(std::string_view file);
std::optional<std::string> pdf_object_body(const PdfObjectTable& table, std::int32_t number);
// The dictionary part of an object body: the text before the first "stream",
// or the whole body. Lookups on an object's own keys read this part, so that
// stream data (which may hold any bytes) cannot fill the token cap or fake a key.
std::string_view pdf_object_dictionary(std::string_view body);

// A reference gives the object's body; "<<" or "[" the tokens of the value
// joined by single spaces; other values are passed over.
std::optional<std::string> pdf_dict_value_text(std::string_view text, const PdfObjectTable& table,
                                               std::string_view key);

// Looked up in the page, then through "/Parent" references: the page and at
// most 15 ancestors.
std::optional<std::string> resolve_inherited_page_value(std::string_view page, const PdfObjectTable& table,
                                                        std::string_view key);
std::optional<PdfMediaBox> parse_pdf_media_box(std::string_view text);
std::optional<PdfMediaBox> resolve_page_media_box(std::string_view page, const PdfObjectTable& table);
// The same rules for any box key ("/CropBox").
std::optional<PdfMediaBox> parse_pdf_box(std::string_view text, std::string_view key);
std::optional<PdfMediaBox> resolve_page_box(std::string_view page, const PdfObjectTable& table,
                                            std::string_view key);
// An integer value looked up the inherited way ("/Rotate").
std::optional<std::int32_t> resolve_inherited_page_int(std::string_view page, const PdfObjectTable& table,
                                                       std::string_view key);

// Decoded XObject name -> object number, image XObjects only.
std::map<std::string, std::int32_t> collect_pdf_image_xobjects(std::string_view resources,
                                                               const PdfObjectTable& table);

}  // namespace qor
