#include "core/support_redaction.h"

#include "core/ascii_text.h"

#include <array>
#include <string_view>

namespace qor {
namespace {

constexpr std::size_t npos = std::string::npos;
constexpr std::string_view kTokenMarker = "[redacted-token]";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }

// The credential value of the header, option and pair rules: bytes other than
// white space, comma, semicolon and quotes.
bool is_token_value_byte(char c) {
  return !is_space(c) && c != ',' && c != ';' && c != '"' && c != '\'';
}

std::size_t skip_spaces(const std::string& s, std::size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

std::size_t token_value_end(const std::string& s, std::size_t i) {
  while (i < s.size() && is_token_value_byte(s[i])) ++i;
  return i;
}

// A key of words where each boundary between two words may hold one byte of
// `separators` (or nothing). Returns the end of the key in `lc`, or npos.
struct Key {
  std::array<std::string_view, 3> words;
  std::string_view separators;
};

std::size_t match_key(const std::string& lc, std::size_t pos, const Key& key) {
  // Most positions differ in the first byte already; the rules try every key
  // at every position, so this keeps redaction of short texts cheap.
  if (!key.words[0].empty() && (pos >= lc.size() || lc[pos] != key.words[0][0])) return npos;
  std::size_t i = pos;
  bool first = true;
  for (const std::string_view word : key.words) {
    if (word.empty()) break;
    if (!first && i < lc.size() && key.separators.find(lc[i]) != std::string_view::npos) {
      // The separator is optional: take it only when the word follows it.
      if (lc.compare(i + 1, word.size(), word) == 0) {
        i += 1 + word.size();
        continue;
      }
    }
    if (lc.compare(i, word.size(), word) != 0) return npos;
    i += word.size();
    first = false;
  }
  return i;
}

// The bytes a key list can start with, so a rule skips most positions
// without trying each key there.
class KeyStarts {
 public:
  template <std::size_t N>
  explicit KeyStarts(const Key (&keys)[N]) {
    for (const Key& key : keys) {
      if (key.words[0].empty()) {
        starts_.fill(true);
        return;
      }
      starts_[static_cast<unsigned char>(key.words[0][0])] = true;
    }
  }
  bool may_start(char c) const { return starts_[static_cast<unsigned char>(c)]; }

 private:
  std::array<bool, 256> starts_{};
};

// The stretch a pattern rule matched: [start, prefix_end) is kept, the value
// [prefix_end, end) is replaced.
struct Match {
  std::size_t prefix_end = npos;
  std::size_t end = npos;
};

// Applies a rule left to right: every non-overlapping match, each found by
// `match_at` at the earliest position, has its value replaced by `marker`.
template <class MatchAt>
std::string replace_values(const std::string& text, std::string_view marker, MatchAt match_at) {
  const std::string lc = to_lower_ascii(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Match m = match_at(text, lc, pos);
    if (m.end == npos) {
      ++pos;
      continue;
    }
    out.append(text, copied, m.prefix_end - copied);
    out.append(marker);
    copied = m.end;
    pos = m.end > pos ? m.end : pos + 1;
  }
  out.append(text, copied, npos);
  return out;
}

bool is_local_part_byte(char c) {
  return is_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}
bool is_domain_byte(char c) { return is_alnum(c) || c == '.' || c == '-'; }

bool is_path_end(char c) {
  return is_space(c) || c == '\0' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '|';
}

bool is_url_end(char c) { return is_space(c) || c == '"' || c == '\'' || c == '<' || c == '>'; }

bool ends_file_extension(char c) {
  return is_space(c) || c == '"' || c == '\'' || c == ')' || c == ',' || c == ';' || c == ']' ||
         c == '}';
}

bool stops_file_name(char c) {
  return is_space(c) || c == '"' || c == '\'' || c == '(' || c == ',' || c == '/' || c == ';' ||
         c == '<' || c == '=' || c == '>' || c == '[' || c == '\\' || c == '{' || c == '|';
}

}  // namespace

std::string strip_url_query(const std::string& url) {
  const std::size_t cut = url.find_first_of("?#");
  return cut == npos ? url : url.substr(0, cut);
}

std::string strip_url_queries(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  // Each search result is kept until the scan passes it, so a text with many
  // URLs of one scheme is not searched to its end once per URL.
  std::size_t a = text.find("http://");
  std::size_t b = text.find("https://");
  while (pos < text.size()) {
    if (a != npos && a < pos) a = text.find("http://", pos);
    if (b != npos && b < pos) b = text.find("https://", pos);
    const std::size_t start = a < b ? a : b;
    if (start == npos) break;
    std::size_t end = start;
    while (end < text.size() && !is_url_end(text[end])) ++end;
    out.append(text, pos, start - pos);
    out += strip_url_query(text.substr(start, end - start));
    pos = end;
  }
  out.append(text, pos < text.size() ? pos : text.size(), npos);
  return out;
}

// [A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}, case-insensitive, found '@' by '@':
// the local part is the run before the '@', the domain the longest run after
// it that ends in a dot and two or more letters.
std::string redact_email_addresses(const std::string& text) {
  std::string out;
  std::size_t copied = 0;
  std::size_t at = text.find('@');
  while (at != npos) {
    std::size_t start = at;
    while (start > copied && is_local_part_byte(text[start - 1])) --start;
    std::size_t run_end = at + 1;
    while (run_end < text.size() && is_domain_byte(text[run_end])) ++run_end;
    std::size_t match_end = npos;
    if (start < at) {
      for (std::size_t k = run_end; k-- > at + 2;) {
        if (text[k] != '.') continue;
        std::size_t letters = k + 1;
        while (letters < text.size() && is_alpha(text[letters])) ++letters;
        if (letters - (k + 1) >= 2) {
          match_end = letters;
          break;
        }
      }
    }
    if (match_end != npos) {
      out.append(text, copied, start - copied);
      out += "[redacted-email]";
      copied = match_end;
    }
    at = text.find('@', match_end != npos ? match_end : at + 1);
  }
  if (copied == 0) return text;
  out.append(text, copied, npos);
  return out;
}

// authorization \s* : \s* (bearer|basic) \s+ <value>
std::string redact_authorization_headers(const std::string& text) {
  return replace_values(text, kTokenMarker, [](const std::string& s, const std::string& lc,
                                               std::size_t pos) -> Match {
    static constexpr std::string_view kHeader = "authorization";
    if (lc.compare(pos, kHeader.size(), kHeader) != 0) return {};
    std::size_t i = skip_spaces(s, pos + kHeader.size());
    if (i >= s.size() || s[i] != ':') return {};
    i = skip_spaces(s, i + 1);
    if (lc.compare(i, 6, "bearer") == 0) {
      i += 6;
    } else if (lc.compare(i, 5, "basic") == 0) {
      i += 5;
    } else {
      return {};
    }
    const std::size_t value = skip_spaces(s, i);
    if (value == i) return {};
    const std::size_t end = token_value_end(s, value);
    if (end == value) return {};
    return {value, end};
  });
}

// (--|/)(api[-_]?token|token|secret|password|client[-_]?secret|
//        access[-_]?token|refresh[-_]?token)(\s+|=)<value>
std::string redact_secret_options(const std::string& text) {
  static const Key kKeys[] = {
      {{"api", "token"}, "-_"},    {{"token"}, ""},           {{"secret"}, ""},
      {{"password"}, ""},          {{"client", "secret"}, "-_"}, {{"access", "token"}, "-_"},
      {{"refresh", "token"}, "-_"},
  };
  return replace_values(text, kTokenMarker, [](const std::string& s, const std::string& lc,
                                               std::size_t pos) -> Match {
    std::size_t i = pos;
    if (lc.compare(i, 2, "--") == 0) {
      i += 2;
    } else if (s[i] == '/') {
      i += 1;
    } else {
      return {};
    }
    for (const Key& key : kKeys) {
      const std::size_t key_end = match_key(lc, i, key);
      if (key_end == npos) continue;
      std::size_t value = skip_spaces(s, key_end);
      if (value == key_end) {
        if (value >= s.size() || s[value] != '=') continue;
        ++value;
      }
      const std::size_t end = token_value_end(s, value);
      if (end > value) return {value, end};
    }
    return {};
  });
}

// <key> \s* [:=] \s* <value>, the keys tried in order.
std::string redact_secret_pairs(const std::string& text) {
  static const Key kKeys[] = {
      {{"session", "token"}, "_-"},          {{"api", "key"}, "_-"},
      {{"secret", "access", "key"}, "_-"},   {{"access", "key"}, "_-"},
      {{"access", "token"}, "_-"},           {{"refresh", "token"}, "_-"},
      {{"token"}, ""},                       {{"secret"}, ""},
      {{"password"}, ""},
  };
  static const KeyStarts kStarts(kKeys);
  return replace_values(text, kTokenMarker, [](const std::string& s, const std::string& lc,
                                               std::size_t pos) -> Match {
    if (!kStarts.may_start(lc[pos])) return {};
    for (const Key& key : kKeys) {
      const std::size_t key_end = match_key(lc, pos, key);
      if (key_end == npos) continue;
      std::size_t i = skip_spaces(s, key_end);
      if (i >= s.size() || (s[i] != ':' && s[i] != '=')) continue;
      const std::size_t value = skip_spaces(s, i + 1);
      const std::size_t end = token_value_end(s, value);
      if (end > value) return {value, end};
    }
    return {};
  });
}

// (job|source|file|shop|customer|person|operator)[_ -]?(name|label) \s* [:=] \s*
// followed by everything up to the line's end, a comma or a semicolon.
std::string redact_names(const std::string& text) {
  static const Key kKeys[] = {
      {{"job", "name"}, "_ -"},      {{"source", "label"}, "_ -"},  {{"file", "name"}, "_ -"},
      {{"shop", "name"}, "_ -"},     {{"customer", "name"}, "_ -"}, {{"person", "name"}, "_ -"},
      {{"operator", "name"}, "_ -"},
  };
  static const KeyStarts kStarts(kKeys);
  auto ends_name = [](char c) { return c == '\r' || c == '\n' || c == ',' || c == ';'; };
  return replace_values(text, "[redacted-name]", [&](const std::string& s, const std::string& lc,
                                                     std::size_t pos) -> Match {
    if (!kStarts.may_start(lc[pos])) return {};
    for (const Key& key : kKeys) {
      const std::size_t key_end = match_key(lc, pos, key);
      if (key_end == npos) continue;
      std::size_t i = skip_spaces(s, key_end);
      if (i >= s.size() || (s[i] != ':' && s[i] != '=')) continue;
      const std::size_t spaces = i + 1;
      std::size_t value = skip_spaces(s, spaces);
      if (value >= s.size() || ends_name(s[value])) {
        // The value may begin with the last blank of the spaces, as long as
        // that blank is not a line break.
        std::size_t k = value;
        while (k > spaces && (s[k - 1] == '\r' || s[k - 1] == '\n')) --k;
        if (k == spaces) continue;
        value = k - 1;
      }
      std::size_t end = value;
      while (end < s.size() && !ends_name(s[end])) ++end;
      return {value, end};
    }
    return {};
  });
}

bool starts_with_home_prefix(const std::string& text, std::size_t pos) {
  if (pos >= text.size() || text[pos] != '/') return false;
  for (const std::string_view prefix : {"/Users/", "/home/", "/tmp/", "/var/folders/"}) {
    if (text.compare(pos, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

std::string redact_paths(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const bool drive = i + 2 < n && is_alpha(text[i]) && text[i + 1] == ':' &&
                       (text[i + 2] == '\\' || text[i + 2] == '/') &&
                       (i == 0 || !(is_alnum(text[i - 1]) || text[i - 1] == '_' ||
                                    text[i - 1] == '-'));
    const bool share = i + 1 < n && text[i] == '\\' && text[i + 1] == '\\';
    if (drive || share || starts_with_home_prefix(text, i)) {
      std::size_t end = i;
      while (end < n && !is_path_end(text[end])) ++end;
      out += "[redacted-path]";
      i = end;
      continue;
    }
    out += text[i++];
  }
  return out;
}

bool is_inside_url(const std::string& text, std::size_t pos) {
  if (pos > text.size()) pos = text.size();
  std::size_t from = 0;
  for (std::size_t k = pos + 1; k-- > 0;) {
    if (k >= text.size()) continue;
    const char c = text[k];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '<' ||
        c == '>') {
      from = k + 1;
      break;
    }
  }
  if (from > pos) return false;
  return std::string_view(text).substr(from, pos - from).find("://") != std::string_view::npos;
}

namespace {

// What is_inside_url and the backward name search would find at a position,
// kept up to date while redact_file_names moves forward, so a long text
// without blanks is not walked back to its start at every dot.
struct FileNameScan {
  std::size_t scanned = 0;      // bytes before this have been looked at
  std::size_t url_from = 0;     // just after the last blank, quote, '<' or '>'
  std::size_t name_from = 0;    // just after the last byte that stops a name
  std::size_t scheme_at = npos; // start of the last "://" seen

  void advance_to(const std::string& text, std::size_t pos) {
    for (; scanned < pos; ++scanned) {
      const char c = text[scanned];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '<' ||
          c == '>') {
        url_from = scanned + 1;
      }
      if (stops_file_name(c)) name_from = scanned + 1;
      if (scanned >= 2 && text.compare(scanned - 2, 3, "://") == 0) scheme_at = scanned - 2;
    }
  }
  bool inside_url() const { return scheme_at != npos && scheme_at >= url_from; }
};

}  // namespace

std::string redact_file_names(const std::string& text) {
  static constexpr std::string_view kExtensions[] = {
      ".png", ".jpg", ".jpeg", ".tif", ".tiff", ".pdf", ".zip",
      ".prt", ".prn", ".txt",  ".log", ".dmp",  ".qorcolor"};
  const std::string lc = to_lower_ascii(text);
  const std::size_t n = text.size();
  std::string out;
  out.reserve(n);
  std::size_t copied = 0;
  std::size_t i = 0;
  FileNameScan scan;
  while (i < n) {
    if (text[i] != '.') {
      ++i;
      continue;
    }
    bool matched = false;
    for (const std::string_view ext : kExtensions) {
      if (lc.compare(i, ext.size(), ext) != 0) continue;
      const std::size_t after = i + ext.size();
      if (after == n || ends_file_extension(text[after])) {
        matched = true;
        break;
      }
    }
    if (!matched) {
      ++i;
      continue;
    }
    scan.advance_to(text, i);
    const std::size_t start = scan.name_from > copied ? scan.name_from : copied;
    if (start == i || scan.inside_url()) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < n && (is_alnum(text[end]) || text[end] == '.')) ++end;
    out.append(text, copied, start - copied);
    out += "[redacted-filename]";
    copied = end;
    i = end;
  }
  out.append(text, copied, npos);
  return out;
}

std::string redact_support_text(const std::string& text) {
  if (text.empty()) return {};
  std::string out = strip_url_queries(text);
  out = redact_email_addresses(out);
  out = redact_authorization_headers(out);
  out = redact_secret_options(out);
  out = redact_secret_pairs(out);
  out = redact_names(out);
  out = redact_paths(out);
  out = redact_file_names(out);
  return out;
}

}  // namespace qor
