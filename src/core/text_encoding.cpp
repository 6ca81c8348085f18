/*
 * Converts between UTF-8, UTF-16 and a few single-byte code pages, and checks, repairs or reads
 * text on top of that. The UTF-8 readers share one stepper, utf8_step, which judges a single
 * sequence at a time; the callers differ only in what they do with a bad one: fail, write U+FFFD,
 * or copy a replacement into UTF-8 output. Strict conversion also serves as the validity test,
 * which in turn guards the environment lookup. The tables are constant and no state survives a
 * call, so the functions can be called in any order.
 */
#include "core/text_encoding.h"

#include <array>
#include <cstdlib>
#include <string_view>

namespace qor {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Expects a value up to U+10FFFF that is not a surrogate, which utf8_step ensures for its valid
// results. Above U+FFFF the 20 bits left after the subtraction are split in two: U+1F600 gives
// 0xF600, so the units are 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
void append_code_point(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// One step of the UTF-8 reader at `i` (below `n`): returns how many bytes it
// covers and whether they form one well-formed sequence (its value in `cp`).
// An ill-formed step covers one maximal invalid subpart (the Unicode
// recommended practice), so a replacement character stands for each.
std::size_t utf8_step(const unsigned char* s, std::size_t n, std::size_t i, char32_t& cp, bool& valid) {
  const unsigned char b0 = s[i];
  valid = false;
  if (b0 < 0x80) {
    cp = b0;
    valid = true;
    return 1;
  }
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII; they end in
  // the one-byte invalid case below.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;        // overlong
    else if (b0 == 0xED) hi = 0x9F;   // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;        // overlong
    else if (b0 == 0xF4) hi = 0x8F;   // above U+10FFFF
  } else {
    // A stray continuation byte or an impossible lead is a bad sequence of its own. The length is
    // at least 1 on every path, which keeps the callers' loops moving.
    return 1;
  }
  std::size_t k = 1;
  // The byte that breaks the sequence is not consumed, so it is read afresh by the next step. For
  // E2 82 41 the loop stops at k = 2: the first two bytes make one invalid subpart and 41 is then
  // read as "A".
  for (; k < len && i + k < n; ++k) {
    const unsigned char b = s[i + k];
    const unsigned char min = (k == 1) ? lo : 0x80;
    const unsigned char max = (k == 1) ? hi : 0xBF;
    if (b < min || b > max) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (k < len) return k;
  valid = true;
  return len;
}

// Decodes UTF-8 up to the first NUL. Strict mode fails on the first invalid
// sequence; lenient mode writes U+FFFD for each maximal invalid subpart and
// goes on.
bool decode_utf8(std::string_view in, std::u16string& out, bool strict) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  // Enough in the worst case: a unit takes at least one byte of input, and a four-byte sequence
  // yields just two units.
  out.reserve(n);
  while (i < n) {
    if (s[i] == 0) break;
    char32_t cp = 0;
    bool valid = false;
    const std::size_t step = utf8_step(s, n, i, cp, valid);
    if (valid) {
      append_code_point(out, cp);
    } else {
      // `out` still holds what was decoded before the bad sequence, so a strict caller must
      // discard it on false.
      if (strict) return false;
      out.push_back(kReplacement);
    }
    i += step;
  }
  return true;
}

// Windows-1251 and Windows-1252 bytes 0x80..0xBF / 0x80..0x9F. Bytes that the
// code page leaves undefined map to the C1 control of the same value, as the
// Windows tables do.
constexpr std::array<char16_t, 64> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

// Only 32 entries are needed, since from 0xA0 up this code page equals Latin-1 and the byte is its
// own code point.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t single_byte_unit(unsigned code_page, unsigned char b) {
  if (b < 0x80) return b;
  switch (code_page) {
    case kCodePageWindows1251:
      // The 64 letters from 0xC0 up are consecutive in Unicode, so an offset replaces a table:
      // 0xE0 becomes 0x0410 + 0x20 = 0x0430. Smaller bytes index the table with 0 to 63.
      return b >= 0xC0 ? static_cast<char16_t>(0x0410 + (b - 0xC0)) : kCp1251High[b - 0x80];
    case kCodePageWindows1252:
      return b >= 0xA0 ? static_cast<char16_t>(b) : kCp1252High[b - 0x80];
    case kCodePageLatin1:
      return b;
    default:  // ASCII
      return kReplacement;
  }
}

}  // namespace

std::u16string utf8_to_wide(const std::string& text) {
  std::u16string out;
  if (text.empty()) return out;
  if (!decode_utf8(text, out, true)) return {};
  return out;
}

std::string wide_to_utf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    char32_t cp = text[i];
    if (cp == 0) break;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= n || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return {};
      // Reverses the split in append_code_point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600. The low unit was checked above, and the extra increment keeps the loop from
      // meeting it again as an unpaired surrogate.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return {};
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// Runs a full strict conversion, so the check ends at the first NUL and bytes after it have no
// influence on the answer.
bool is_valid_utf8(const std::string& text) { return text.empty() || !utf8_to_wide(text).empty(); }

std::string replace_invalid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::string out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    char32_t cp = 0;
    bool valid = false;
    const std::size_t step = utf8_step(s, n, i, cp, valid);
    if (valid) {
      out.append(text.data() + i, step);
    } else {
      // A single bad byte grows to three here, so the result can be longer than the input and
      // outgrow the reserved size.
      out.append("\xEF\xBF\xBD");
    }
    i += step;
  }
  return out;
}

// A plain substring search in which one hit anywhere is enough. The last two patterns cannot occur
// in well-formed UTF-8, because a lead byte must be followed by a continuation byte.
bool looks_like_mojibake(const std::string& text) {
  static constexpr std::string_view kSequences[] = {
      "\xC3\x90",
      "\xC3\x91",
      "\xC3\x83",
      "\xC3\x82",
      "\xC3\xAF\xC2\xBB\xC2\xBF",
      "\xC3\xA2\xE2\x82\xAC\xE2\x80\x9D",
      "\xC3\xA2\xE2\x82\xAC\xE2\x80\x9C",
      "\xC3\xA2\xE2\x82\xAC\xCB\x9C",
      "\xC3\xA2\xE2\x82\xAC\xE2\x84\xA2",
      "\xC3\xA2\xE2\x82\xAC\xC5\x93",
      "\xC3\xA2\xE2\x82\xAC\xC2\x9D",
      "\xEF\xBF\xBD",
      "\xD0?",
      "\xD1?",
  };
  if (text.empty()) return false;
  for (std::string_view seq : kSequences) {
    if (text.find(seq) != std::string::npos) return true;
  }
  return false;
}

std::string get_environment_utf8(const std::string& name) {
  // An environment entry's name ends at its first "=", so a name containing one cannot match a
  // variable.
  if (name.empty() || !is_valid_utf8(name) || name.find('=') != std::string::npos) return {};
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || *value == '\0') return {};
  // Copied at once, because the storage behind getenv belongs to the environment and later changes
  // to it may overwrite the value.
  std::string out(value);
  // Environment bytes are not guaranteed to be UTF-8; everything downstream assumes it.
  if (!is_valid_utf8(out)) return {};
  return out;
}

std::u16string multibyte_to_wide(const std::string& bytes, unsigned code_page) {
  std::u16string out;
  if (bytes.empty()) return out;
  switch (code_page) {
    case kCodePageSystem:
    case kCodePageUtf8:
      // The result can be ignored: lenient mode has no failing path.
      decode_utf8(bytes, out, false);
      return out;
    case kCodePageWindows1251:
    case kCodePageWindows1252:
    case kCodePageLatin1:
    case kCodePageAscii:
      out.reserve(bytes.size());
      for (char c : bytes) {
        if (c == '\0') break;
        out.push_back(single_byte_unit(code_page, static_cast<unsigned char>(c)));
      }
      return out;
    // Unknown code pages are turned away here, so single_byte_unit can treat its own default case
    // as ASCII.
    default:
      return {};
  }
}

}  // namespace qor
