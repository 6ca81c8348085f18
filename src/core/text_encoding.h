#pragma once

// Text is UTF-8 in std::string everywhere; UTF-16 (std::u16string) appears only
// where a caller needs code units. Every function returns a fresh string and
// never throws for bad input: an empty result is the only failure signal.

#include <cstdint>
#include <string>
#include <string_view>

namespace qor {

// Code page numbers accepted by multibyte_to_wide.
inline constexpr unsigned kCodePageSystem = 0;      // the system code page: UTF-8 here
inline constexpr unsigned kCodePageUtf8 = 65001;
inline constexpr unsigned kCodePageWindows1251 = 1251;
inline constexpr unsigned kCodePageWindows1252 = 1252;
inline constexpr unsigned kCodePageLatin1 = 28591;
inline constexpr unsigned kCodePageAscii = 20127;

// Strict UTF-8 to UTF-16: empty when the input is empty or holds any invalid
// sequence (overlong forms, encoded surrogates, values above U+10FFFF, cut
// sequences). Conversion stops at the first NUL byte.
std::u16string utf8_to_wide(const std::string& text);

// Strict UTF-16 to UTF-8: empty when the input is empty or holds an unpaired
// surrogate. Conversion stops at the first NUL unit.
std::string wide_to_utf8(const std::u16string& text);

// True for an empty text; otherwise true exactly when utf8_to_wide is non-empty
// (so a text that starts with NUL is not valid).
bool is_valid_utf8(const std::string& text);

// The text with each maximal invalid UTF-8 subpart replaced by U+FFFD; valid
// sequences and NUL bytes are kept, so valid text comes back unchanged.
std::string replace_invalid_utf8(std::string_view text);

// True when the text holds one of the byte sequences that UTF-8 read through a
// single-byte code page and encoded again leaves behind (or U+FFFD, or a
// Cyrillic lead byte followed by "?").
bool looks_like_mojibake(const std::string& text);

// The variable's value; empty when the name is empty or not valid UTF-8, or the
// variable is unset, empty, or not valid UTF-8.
std::string get_environment_utf8(const std::string& name);

// Bytes of the given code page to UTF-16. Bytes invalid in that code page become
// U+FFFD rather than failing. Empty for an empty input or an unknown code page.
std::u16string multibyte_to_wide(const std::string& bytes, unsigned code_page);

}  // namespace qor
