// Entry names: UTF-8 checks, the Info-ZIP Unicode Path field, the CP866 and
// CP1251 guess for names written by old Russian-locale tools, and the rules
// that keep a name inside the extraction folder.

#include "imaging/zip/zip_archive.h"

#include "core/ascii_text.h"
#include "core/text_encoding.h"

#include <zlib.h>

#include <array>
#include <string_view>

namespace qor {
namespace {

// Marks a byte with no meaning in the code page. name_char_score gives it the heaviest penalty,
// which pushes the guess towards the other code page.
constexpr char32_t kReplacement = 0xFFFD;

// CP866 bytes 0x80..0xFF (IBM's Cyrillic DOS code page).
constexpr std::array<char16_t, 128> kCp866High = {
    // 0x80..0xAF: А..Я, а..п
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C,
    0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429,
    0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436,
    0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    // 0xB0..0xDF: shades, box drawing and blocks
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D,
    0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554,
    0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553,
    0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0..0xEF: р..я
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C,
    0x044D, 0x044E, 0x044F,
    // 0xF0..0xFF
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116,
    0x00A4, 0x25A0, 0x00A0};

// CP1251 bytes 0x80..0xFF, taken once from core's codec. Core keeps the
// unassigned 0x98 as the C1 control Windows gives it; a name guess treats it
// as the unknown character it is.
const std::array<char16_t, 128>& cp1251_high() {
  // Built on the first call and then shared. C++ makes the initialisation of a local static
  // thread-safe, so callers need no lock.
  static const std::array<char16_t, 128> table = [] {
    std::array<char16_t, 128> t{};
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
      const std::u16string unit = multibyte_to_wide(std::string(1, static_cast<char>(b)), kCodePageWindows1251);
      // The table holds one UTF-16 unit per byte, so a conversion yielding none or several becomes
      // the replacement character.
      t[b - 0x80] = unit.size() == 1 ? unit[0] : static_cast<char16_t>(kReplacement);
    }
    t[0x98 - 0x80] = static_cast<char16_t>(kReplacement);
    return t;
  }();
  return table;
}

// Writes one to three bytes. For example, U+0416 becomes 0xC0 | 0x10 and 0x80 | 0x16, that is D0
// 96.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {  // the tables hold only BMP characters
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_ascii_alnum(char32_t cp) {
  return (cp >= '0' && cp <= '9') || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
}

// How much one character looks like part of a Cyrillic file name.
std::int32_t name_char_score(char32_t cp) {
  // Control characters hardly occur in real names, so one of them outweighs several plausible
  // letters.
  if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) return -40;
  if (cp == kReplacement) return -50;
  if (cp < 0x80) {
    if (is_ascii_alnum(cp)) return 2;
    if (std::u32string_view(U" ()-./[\\]_").find(cp) != std::u32string_view::npos) return 2;
    if (cp == ':') return -4;
    return 0;
  }
  if (cp == 0x00AD) return -8;
  if (cp == 0x00B0 || cp == 0x00B7 || cp == 0x2013 || cp == 0x2014 || cp == 0x2022 || cp == 0x2116) return 1;
  // U+0401 lies outside the 0x0410..0x042F block that is lowered below, so it gets its vowel score
  // here.
  if (cp == 0x0401) return 11;
  if (cp >= 0x0400 && cp <= 0x052F) {
    // Capitals in this block sit 0x20 below their small letters, as 0x0416 and 0x0436 do, so each
    // letter list needs only the small forms.
    const char32_t lower = (cp >= 0x0410 && cp <= 0x042F) ? cp + 0x20 : cp;
    if (std::u32string_view(U"аеиоуыэюяё").find(lower) != std::u32string_view::npos) return 11;
    if (std::u32string_view(U"вдклмнпрст").find(lower) != std::u32string_view::npos) return 10;
    if (lower == U'ъ' || lower == U'ь') return 7;
    if (std::u32string_view(U"єіїўґ").find(lower) != std::u32string_view::npos) return 4;
    return 8;
  }
  // CP866 puts box drawing and blocks at 0xB0..0xDF, where CP1251 has its capitals from 0xC0. A
  // CP1251 name read as CP866 therefore collects this penalty.
  if (cp >= 0x2500 && cp <= 0x259F) return -12;
  if (cp >= 0x00A0 && cp <= 0x024F) return 0;
  return -1;
}

std::uint16_t read_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Little-endian whatever the host order. Each byte is widened to unsigned before shifting, so a
// high top byte does not reach a sign bit. The caller guarantees four readable bytes.
std::uint32_t read_u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) {
  // Names and extra fields are at most 65535 bytes, so one call suffices.
  return static_cast<std::uint32_t>(::crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

// The UTF-8 name of a valid Info-ZIP Unicode Path block, or nothing.
bool unicode_path_name(std::span<const std::uint8_t> name, std::span<const std::uint8_t> extra,
                       std::string& text) {
  std::size_t pos = 0;
  // pos never passes extra.size(), because each size is checked before pos moves, so the
  // subtraction cannot wrap. One to three trailing bytes are too short for a header and are
  // ignored.
  while (extra.size() - pos >= 4) {
    const std::uint16_t id = read_u16(extra.data() + pos);
    const std::uint16_t size = read_u16(extra.data() + pos + 2);
    // A block that claims more than is left makes every later boundary unknown, so the search
    // ends.
    if (size > extra.size() - pos - 4) return false;
    const auto data = extra.subspan(pos + 4, size);
    pos += 4 + std::size_t{size};
    // The data starts with a version byte and the CRC-32 of the plain entry name, five bytes in
    // all. The size test must come first, as it guards the reads after it. The CRC ties the block
    // to the current name: if a tool renamed the entry but kept the old field, the sums differ and
    // the block is skipped.
    if (id != 0x7075 || size < 5 || data[0] != 1 || read_u32(data.data() + 1) != crc32_of(name)) continue;
    const auto utf8 = data.subspan(5);
    if (utf8.empty() || !is_valid_utf8(utf8)) continue;
    // A zero byte is valid UTF-8 but would cut the name short wherever it is used as a C string.
    bool has_zero = false;
    for (auto b : utf8) has_zero = has_zero || b == 0;
    if (has_zero) continue;
    text.assign(utf8.begin(), utf8.end());
    return true;
  }
  return false;
}

}  // namespace

// Checks strict UTF-8. Only the second byte has a range that depends on the lead byte, and later
// bytes are always 80..BF. E0 80 80 fails, for instance, because after E0 the second byte must be
// at least A0. Empty input is valid.
bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b0 = bytes[i];
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 could only start overlong forms, so they fall through to the final rejection, as
    // do stray continuation bytes and F5..FF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;       // overlong
      else if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;       // overlong
      else if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    // Must precede the indexing below, since a sequence cut off at the end would otherwise be read
    // past the span.
    if (n - i < len) return false;
    if (bytes[i + 1] < lo || bytes[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k)
      if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return false;
    i += len;
  }
  return true;
}

// Decodes every byte through one code page and adds up how plausible the characters look. It
// cannot fail: a wrong code page merely gives a low score, which decode_zip_entry_name compares
// with the other reading.
LegacyZipNameDecode decode_legacy_zip_name(std::span<const std::uint8_t> name, bool cp1251) {
  const auto& high = cp1251 ? cp1251_high() : kCp866High;
  LegacyZipNameDecode out;
  // Cyrillic letters take two bytes in UTF-8. Box drawing takes three, and then the string simply
  // grows.
  out.text.reserve(name.size() * 2);
  for (std::uint8_t b : name) {
    const char32_t cp = b < 0x80 ? char32_t{b} : char32_t{high[b - 0x80]};
    append_utf8(out.text, cp);
    out.score += name_char_score(cp);
  }
  return out;
}

DecodedZipName decode_zip_entry_name(std::span<const std::uint8_t> name, bool utf8_flag,
                                     std::span<const std::uint8_t> extra_field) {
  // Many tools write UTF-8 without setting the flag, and some set it over
  // legacy bytes, so the bytes decide, not the flag.
  (void)utf8_flag;
  DecodedZipName out;
  if (name.empty()) return out;
  // Pure ASCII names also end here, so the Unicode field and the guess matter only for bytes that
  // are not valid UTF-8.
  if (is_valid_utf8(name)) {
    out.text.assign(name.begin(), name.end());
    return out;
  }
  if (unicode_path_name(name, extra_field, out.text)) {
    out.name_from_unicode_field = true;
    return out;
  }
  LegacyZipNameDecode dos = decode_legacy_zip_name(name, false);
  LegacyZipNameDecode windows = decode_legacy_zip_name(name, true);
  // A tie goes to CP866. The single byte CF, for example, scores 10 as the CP1251 letter П and -12
  // as a CP866 box character, so CP1251 wins.
  out.text = windows.score > dos.score ? std::move(windows.text) : std::move(dos.text);
  return out;
}

// Rebuilds the name from its useful segments, so "a//.\b/" becomes "a/b". On failure relative_path
// is empty and reason says why. The two must be different strings from name, because both are
// cleared before name is copied.
bool make_zip_relative_path(const std::string& name, ZipNameRules rules, std::string& relative_path,
                            std::string& reason) {
  relative_path.clear();
  reason.clear();
  std::string text = name;
  for (char& c : text)
    if (c == '\\') c = '/';
  if (text.empty()) {
    reason = "empty name";
    return false;
  }
  const auto first = static_cast<unsigned char>(text[0]);
  // A drive letter is a folder name here, and stays below the folder.
  const bool drive = rules == ZipNameRules::portable && text.size() >= 2 && text[1] == ':' &&
                     ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'));
  // Under the portable rules "C:x" is refused as well as "C:/x", since a drive prefix alone
  // already leads out of the folder.
  if (text[0] == '/' || drive) {
    reason = "absolute path";
    return false;
  }
  std::string out;
  std::size_t start = 0;
  // The comparison includes size() so that the last segment is handled like the others. After a
  // trailing slash that segment is empty and is skipped.
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view segment(text.data() + start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    // Refused even where the path would stay inside, as in "a/../b", so no depth has to be
    // tracked.
    if (segment == "..") {
      reason = "path leaves the archive folder";
      return false;
    }
    for (char c : segment) {
      // The cast keeps UTF-8 bytes from 0x80 up from turning negative where char is signed, which
      // would make them look like control characters.
      if (static_cast<unsigned char>(c) < 0x20) {
        reason = "control character in name";
        return false;
      }
      if (rules == ZipNameRules::portable && std::string_view("\"*:<>?|").find(c) != std::string_view::npos) {
        reason = std::string("character '") + c + "' in name";
        return false;
      }
    }
    if (!out.empty()) out.push_back('/');
    out.append(segment);
  }
  // Names such as "." or "./" are not empty at the start but have no segment left.
  if (out.empty()) {
    reason = "empty name";
    return false;
  }
  relative_path = std::move(out);
  return true;
}

bool make_safe_relative_path(const std::string& name, std::string& relative_path) {
  std::string reason;
  return make_zip_relative_path(name, ZipNameRules::portable, relative_path, reason);
}

// Tests every segment, so a file inside a __MACOSX folder counts as junk too, whatever the letter
// case. The "._" prefix catches AppleDouble companions such as "photos/._a.jpg".
bool is_zip_junk_path(const std::string& relative_path) {
  std::string text = relative_path;
  for (char& c : text)
    if (c == '\\') c = '/';
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string segment = text.substr(start, end - start);
    start = end + 1;
    if (segment.empty()) continue;
    const std::string lower = to_lower_ascii(segment);
    if (lower == "__macosx" || lower == ".ds_store") return true;
    if (segment.size() >= 2 && segment.compare(0, 2, "._") == 0) return true;
  }
  return false;
}

// Accepts "a.ZIP" but not "zip" or "a.zip.". In "a.zip/b" the text after the last dot is "zip/b",
// so that is no match either.
bool is_zip_path(const std::string& path) {
  const auto dot = path.rfind('.');
  if (dot == std::string::npos || dot + 1 == path.size()) return false;
  return to_lower_ascii(path.substr(dot + 1)) == "zip";
}

}  // namespace qor
