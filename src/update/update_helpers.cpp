/*
 * Converts update text between UTF-8 and UTF-16, checks and normalizes paths, splits update URLs
 * and formats numbers and sizes. The lenient converters try the shared strict codec first and
 * repair only what it refuses, while the strict one decodes here and gives up at the first bad
 * sequence. Path building uses the strict decoder as a gate; URL parsing uses the lenient one for
 * its output. Nothing is kept between calls.
 */
#include "update/update_helpers.h"

#include "core/ascii_text.h"
#include "core/text_encoding.h"

#include <charconv>
#include <climits>
#include <cstdlib>
#include <system_error>

namespace qor::update {
namespace fs = std::filesystem;

namespace {

constexpr char16_t kReplacement = 0xFFFD;

void append_code_point(std::u16string& out, char32_t cp) {
  // Code points above the 16-bit range become a surrogate pair. U+1F600 less 0x10000 is 0xF600;
  // its upper bits give 0xD83D and its low ten bits 0xDE00.
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

// Length of the well-formed sequence at `i` and its value; 0 when ill-formed.
std::size_t decode_one(const std::string& s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  // `min` is the smallest value that needs this length, which is how overlong forms are caught
  // later. C3 A9 decodes to 0xE9 and passes; C0 80 decodes to 0, below 0x80, and is refused.
  std::size_t len = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

}  // namespace

std::u16string utf8_to_wide(const std::string& text) {
  if (text.empty()) return {};
  std::u16string strict = qor::utf8_to_wide(text);
  if (!strict.empty()) return strict;
  // The strict codec refused the text: decode again, replacing each bad byte.
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t len = decode_one(text, i, cp);
    if (len == 0) {
      out.push_back(kReplacement);
      // Moving on by a single byte lets decoding resume at the next valid lead byte. A text ending
      // in the cut-off sequence E2 82 therefore gives two U+FFFD, one per byte.
      ++i;
    } else {
      append_code_point(out, cp);
      i += len;
    }
  }
  return out;
}

std::string wide_to_utf8(const std::u16string& text) {
  if (text.empty()) return {};
  std::string strict = qor::wide_to_utf8(text);
  if (!strict.empty()) return strict;
  // Each surrogate left after this loop is half of a pair, so the strict codec gets well-formed
  // input the second time. D83D DE00 is copied whole, while D83D followed by 'a' becomes FFFD and
  // 'a'.
  std::u16string repaired;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      repaired.push_back(c);
      repaired.push_back(text[++i]);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      repaired.push_back(kReplacement);
    } else {
      repaired.push_back(c);
    }
  }
  return qor::wide_to_utf8(repaired);
}

bool try_utf8_to_wide(const std::string& text, std::u16string& out) {
  out.clear();
  if (text.empty()) return true;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t len = decode_one(text, i, cp);
    if (len == 0) {
      // Drops the part already decoded, so a caller never sees a truncated text after a failure.
      out.clear();
      return false;
    }
    append_code_point(out, cp);
    i += len;
  }
  return true;
}

std::u16string format_wide_int64(std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters. to_chars writes no terminator,
  // so the length comes from res.ptr.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::u16string(buf, res.ptr);
}

bool file_name_equals_ignore_case(const fs::path& path, const std::u16string& name) {
  const std::u16string last = path.filename().u16string();
  if (last.size() != name.size()) return false;
  for (std::size_t i = 0; i < last.size(); ++i) {
    if (fold(last[i]) != fold(name[i])) return false;
  }
  return true;
}

fs::path path_from_utf8(const std::string& text, const std::string& label, std::string* error) {
  std::u16string wide;
  // The wide text serves only as a validity test; the path is built from the original bytes. Empty
  // text needs its own test because the strict decoder accepts it.
  if (text.empty() || !try_utf8_to_wide(text, wide)) {
    if (error) *error = label + " path is not valid UTF-8.";
    return {};
  }
  return fs::path(text);
}

fs::path normalize_update_path(const fs::path& path, const std::string& label, std::string* error) {
  fs::path result;
  if (!path.empty()) {
    char resolved[PATH_MAX];
    // realpath fails when a component does not exist, as for a file still to be created.
    // weakly_canonical then resolves the part that exists and normalizes the rest lexically.
    if (::realpath(path.c_str(), resolved) != nullptr) {
      result = resolved;
    } else {
      std::error_code ec;
      result = fs::weakly_canonical(path, ec);
      if (ec) result.clear();
    }
  }
  if (result.empty()) {
    if (error) *error = label + " path cannot be normalized.";
  }
  return result;
}

ParsedUpdateUrl parse_update_url(const std::string& url) {
  ParsedUpdateUrl r;
  const std::string text = trim_ascii_whitespace(url);
  if (text.empty() || utf8_to_wide(text).empty()) {
    r.error = "Invalid URL";
    return r;
  }
  const auto fail = [&r](const char* message) {
    r.error = message;
    return r;
  };
  const std::size_t sep = text.find("://");
  if (sep == std::string::npos || sep == 0) return fail("Cannot parse update URL");
  const std::string scheme = to_lower_ascii(text.substr(0, sep));
  if (scheme != "https" && scheme != "http") return fail("Cannot parse update URL");
  const std::size_t auth_begin = sep + 3;
  const std::size_t auth_end = text.find_first_of("/?#", auth_begin);
  std::string authority = text.substr(auth_begin, auth_end == std::string::npos ? std::string::npos : auth_end - auth_begin);
  const std::string rest = auth_end == std::string::npos ? std::string() : text.substr(auth_end);
  // Cuts at the last '@', so user information never ends up in the host, even if it contains an
  // '@' itself.
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);

  std::string host;
  std::string port_text;
  bool has_port = false;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return fail("Cannot parse update URL");
    host = authority.substr(0, close + 1);
    const std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("Cannot parse update URL");
      has_port = true;
      port_text = after.substr(1);
    }
  } else {
    const std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      has_port = true;
      port_text = authority.substr(colon + 1);
    }
  }
  std::uint16_t port = 443;
  if (scheme == "http") port = 80;
  // A bare trailing colon keeps the scheme's default port. Otherwise the whole text must be a
  // number from 1 to 65535: "8443" passes, while "0", "70000" and "80a" fail.
  if (has_port && !port_text.empty()) {
    unsigned value = 0;
    const auto res = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (res.ec != std::errc() || res.ptr != port_text.data() + port_text.size() || value == 0 || value > 65535) {
      return fail("Cannot parse update URL");
    }
    port = static_cast<std::uint16_t>(value);
  }
  if (host.empty()) return fail("Update URL host is empty");

  r.host = utf8_to_wide(host);
  std::string path = rest;
  // A URL may go straight from host to query: "?x=1" becomes "/?x=1".
  if (path.empty() || path.front() != '/') path.insert(0, "/");
  r.path = utf8_to_wide(path);
  if (scheme != "https") {
    r.https = false;
    return fail("Update URL must use HTTPS");
  }
  r.port = port;
  r.ok = true;
  return r;
}

std::u16string format_byte_size(std::uint64_t bytes) {
  if (bytes < 1024) return utf8_to_wide(std::to_string(bytes) + " B");
  double value = 0;
  const char* unit = nullptr;
  // The unit is chosen from the exact byte count, before rounding to one decimal: 1536 gives "1.5
  // KB", and 1048575, one byte short of a megabyte, gives "1024.0 KB".
  if (bytes < (1ULL << 20)) {
    value = static_cast<double>(bytes) / 1024.0, unit = " KB";
  } else if (bytes < (1ULL << 30)) {
    value = static_cast<double>(bytes) / 1048576.0, unit = " MB";
  } else {
    value = static_cast<double>(bytes) / 1073741824.0, unit = " GB";
  }
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
  return utf8_to_wide(std::string(buf, res.ptr) + unit);
}

}  // namespace qor::update
