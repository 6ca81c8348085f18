#pragma once

// PDF tokens, value spans in token lists, names and string objects: the
// lowest layer of the small PDF reader (see imaging/pdf_objects.h).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor {

// PDF white space: NUL, tab, line feed, form feed, carriage return, space.
inline bool is_pdf_white(unsigned char c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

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

inline constexpr std::size_t kPdfMaxTokens = 750000;

// Strings produce no token; an input of more than kPdfMaxTokens tokens gives
// an empty list. Numbers follow strtod in the C locale whatever LC_NUMERIC is.
PdfTokens tokenize_pdf(std::string_view text);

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

// --- Names and strings --------------------------------------------------------

// Drops one leading "/", decodes "#xx".
std::string decode_pdf_name(std::string_view name);
// Decoded, lower-cased, ASCII letters and digits only: "/Spot#20White" -> "spotwhite".
std::string normalize_pdf_name(std::string_view name);
std::optional<std::string> parse_pdf_string_object(std::string_view body);

}  // namespace qor
