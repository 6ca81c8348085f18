#pragma once

// A small reader of PDF syntax for the spot-white extraction: tokens, indirect
// objects found by scanning for "obj" ... "endobj" (no cross-reference table,
// so objects inside object streams stay invisible), dictionary lookups by
// searching token lists, Flate streams, one-component image samples, content
// streams and image XObjects. It reads outside input, so every step is capped
// and every operation answers absent (empty optional, empty list, false)
// instead of failing; only allocation failure escapes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor {

enum class PdfTokenKind : std::uint8_t {
  number = 0,
  name = 1,
  keyword = 2,  // any other bare word: operators, "R", "true", "null", hex-string digits
  array_open = 3,
  array_close = 4,
  dict_open = 5,
  dict_close = 6,
};

struct PdfToken {
  PdfTokenKind kind = PdfTokenKind::keyword;
  std::string text;     // the bytes as written; a name keeps its "/"
  double number = 0.0;  // the value of a number token, 0 otherwise
};

using PdfTokens = std::vector<PdfToken>;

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

inline constexpr std::size_t kPdfMaxTokens = 750000;
inline constexpr std::size_t kPdfMaxObjects = 100000;
inline constexpr int kPdfMaxInheritedDictionaries = 16;
inline constexpr std::uint64_t kPdfMaxImageSamples = 64000000;
inline constexpr std::size_t kPdfContentStreamCap = 16u << 20;
inline constexpr std::size_t kPdfPageContentCap = 32u << 20;
inline constexpr std::size_t kPdfLookupCap = 16u << 20;

// --- Files -------------------------------------------------------------------

// The whole file, or absent when it cannot be opened or read whole, or is
// larger than `cap` bytes. An empty file gives an empty string.
std::optional<std::string> read_pdf_file_bytes(const std::string& path, std::uint64_t cap);
// True when "%PDF-" occurs in the first 1024 bytes, and also when the file
// cannot be opened at all (the later load reports that); false for a readable
// file without the signature.
bool read_pdf_file_head(const std::string& path);

// --- Tokens and objects -------------------------------------------------------

// Strings produce no token; an input of more than kPdfMaxTokens tokens gives
// an empty list. Numbers follow strtod in the C locale whatever LC_NUMERIC is.
PdfTokens tokenize_pdf(std::string_view text);

// The last definition of a number wins; at most kPdfMaxObjects entries.
PdfObjectTable parse_pdf_indirect_objects(std::string_view file);
std::optional<std::string> pdf_object_body(const PdfObjectTable& table, std::int32_t number);
// The dictionary part of an object body: the text before the first "stream",
// or the whole body. Lookups on an object's own keys read this part, so that
// stream data (which may hold any bytes) cannot fill the token cap or fake a key.
std::string_view pdf_object_dictionary(std::string_view body);

// The first name token equal to `key` (with slash) that has a following token:
// (value index, container end of the value).
std::optional<std::pair<std::size_t, std::size_t>> find_pdf_key(const PdfTokens& tokens, std::string_view key);
// Index of the value's last token: the matching close of "<<" / "[", the "R"
// of a reference, else `i`.
std::size_t pdf_value_end(const PdfTokens& tokens, std::size_t i);
// As pdf_value_end without the reference rule.
std::size_t pdf_container_end(const PdfTokens& tokens, std::size_t i);
// True when tokens[i..i+2] are number, number, "R".
bool pdf_is_reference_at(const PdfTokens& tokens, std::size_t i);
// The object number of the reference at i (already checked), or absent when
// it is not a whole number in the 32-bit range.
std::optional<std::int32_t> pdf_reference_number(const PdfTokens& tokens, std::size_t i);

std::optional<std::int32_t> pdf_dict_int(std::string_view text, std::string_view key);
std::optional<std::int32_t> pdf_dict_ref(std::string_view text, std::string_view key);
bool pdf_dict_has_name_pair(std::string_view text, std::string_view key, std::string_view value);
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

// --- Names and strings --------------------------------------------------------

// Drops one leading "/", decodes "#xx".
std::string decode_pdf_name(std::string_view name);
// Decoded, lower-cased, ASCII letters and digits only: "/Spot#20White" -> "spotwhite".
std::string normalize_pdf_name(std::string_view name);
std::optional<std::string> parse_pdf_string_object(std::string_view body);

// --- Streams and images -------------------------------------------------------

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
// Decoded XObject name -> object number, image XObjects only.
std::map<std::string, std::int32_t> collect_pdf_image_xobjects(std::string_view resources,
                                                               const PdfObjectTable& table);

}  // namespace qor
