// PDF tokens, value spans in token lists, names and string objects.

#include "imaging/pdf/internal/pdf_tokens.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace qor {
namespace {


// Splits PDF text into a flat token list and answers lookups on it. tokenize_pdf feeds the
// dictionary helpers, which scan for a key name and inspect the token after it; the scan ignores
// nesting, so a key inside an inner dictionary can match as well. A reference stays three tokens,
// number, number and "R", and has to be told apart before its first number is read as a value.
// Literal strings leave no token; string objects are read straight from their text by
// parse_pdf_string_object.
bool is_delimiter(unsigned char c) {
  return c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' || c == ']' ||
         c == '{' || c == '}';
}

bool ends_word(unsigned char c) { return is_pdf_white(c) || is_delimiter(c); }

// strtod's rules in the C locale, independent of the process's LC_NUMERIC.
class CNumberParser {
 public:
  // If the locale cannot be created the handle stays null, and parse falls back to strtod under
  // the process's locale.
  CNumberParser() : locale_(newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr))) {}
  ~CNumberParser() {
    if (locale_ != static_cast<locale_t>(nullptr)) freelocale(locale_);
  }
  // A copy would free the same locale twice.
  CNumberParser(const CNumberParser&) = delete;
  CNumberParser& operator=(const CNumberParser&) = delete;

  // True with the value when the whole word converts.
  bool parse(std::string_view word, double& value) {
    // Only a sign, digit, "." or the first letter of inf/nan can start a number;
    // operators and other words skip the conversion.
    std::size_t i = (word[0] == '+' || word[0] == '-') ? 1 : 0;
    // A sign alone is no number. The word must not be empty, since its first character is read
    // above; the tokenizer passes words of at least one character.
    if (i >= word.size()) return false;
    const unsigned char c = static_cast<unsigned char>(word[i]);
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'i' || c == 'I' || c == 'n' || c == 'N')) return false;
    // Plain decimals (the bulk of content streams): from_chars rounds exactly
    // as strtod does and needs no copy. Everything else goes to strtod itself.
    if (plain_decimal(word.substr(i))) {
      // from_chars does not accept a leading "+", though strtod does, so it is stepped over.
      const char* begin = word.data() + (word[0] == '+' ? 1 : 0);
      const auto [end, ec] = std::from_chars(begin, word.data() + word.size(), value);
      if (ec == std::errc() && end == word.data() + word.size()) return true;
    }
    // strtod needs a terminated string, which a view does not promise. The member buffer keeps its
    // memory between calls.
    buffer_.assign(word);
    char* end = nullptr;
    const char* start = buffer_.c_str();
    value = locale_ != static_cast<locale_t>(nullptr) ? strtod_l(start, &end, locale_) : std::strtod(start, &end);
    // A word that converts only in part, such as "12abc", is not a number and becomes a keyword.
    return end == start + buffer_.size();
  }

 private:
  // Digits with at most one ".", at least one digit, nothing else.
  static bool plain_decimal(std::string_view s) {
    bool digit = false, dot = false;
    for (const char ch : s) {
      if (ch >= '0' && ch <= '9') {
        digit = true;
      } else if (ch == '.' && !dot) {
        dot = true;
      } else {
        return false;
      }
    }
    return digit;
  }

  locale_t locale_;
  std::string buffer_;
};

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

PdfTokens tokenize_pdf(std::string_view text) {
  // One parser per thread creates the locale once and lets the shared buffer work without locking.
  thread_local CNumberParser numbers;
  PdfTokens tokens;
  const std::size_t n = text.size();
  // Dictionaries are tokenized again on every lookup: one allocation for the
  // common small ones, growth only for long texts.
  tokens.reserve(std::min<std::size_t>(n / 4 + 4, 4096));
  std::size_t i = 0;
  auto push = [&](PdfTokenKind kind, std::string_view t, double value) {
    // Reaching the cap discards the whole list at the end of the loop, so callers see no tokens
    // rather than a truncated document.
    if (tokens.size() >= kPdfMaxTokens) return false;
    tokens.push_back(PdfToken{kind, std::string(t), value});
    return true;
  };
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (is_pdf_white(c)) {
      ++i;
      continue;
    }
    if (c == '%') {
      while (i < n && text[i] != '\n' && text[i] != '\r') ++i;
      continue;
    }
    bool ok = true;
    if (c == '[' || c == ']') {
      ok = push(c == '[' ? PdfTokenKind::array_open : PdfTokenKind::array_close, text.substr(i, 1), 0.0);
      ++i;
    } else if ((c == '<' || c == '>') && i + 1 < n && text[i + 1] == static_cast<char>(c)) {
      ok = push(c == '<' ? PdfTokenKind::dict_open : PdfTokenKind::dict_close, text.substr(i, 2), 0.0);
      i += 2;
    } else if (c == '(') {
      int depth = 1;
      ++i;
      while (i < n && depth > 0) {
        if (text[i] == '\\') {
          // Steps over the backslash and the character after it, so an escaped parenthesis does
          // not change the depth.
          i += 2;
          continue;
        }
        if (text[i] == '(') ++depth;
        if (text[i] == ')') --depth;
        ++i;
      }
      // A backslash as the last character moves i one past the end, and this brings it back.
      if (i > n) i = n;
    } else if (c == '/') {
      std::size_t j = i + 1;
      while (j < n && !ends_word(static_cast<unsigned char>(text[j]))) ++j;
      ok = push(PdfTokenKind::name, text.substr(i, j - i), 0.0);
      i = j;
    } else if (is_delimiter(c)) {
      // Only the bracket is dropped, so the digits of a hex string follow as an ordinary word:
      // <41> yields the number 41.
      ++i;  // "<" of a hex string, ">", ")", "{", "}"
    } else {
      std::size_t j = i;
      while (j < n && !ends_word(static_cast<unsigned char>(text[j]))) ++j;
      const std::string_view word = text.substr(i, j - i);
      double value = 0.0;
      if (numbers.parse(word, value))
        ok = push(PdfTokenKind::number, word, value);
      else
        ok = push(PdfTokenKind::keyword, word, 0.0);
      i = j;
    }
    if (!ok) return {};
  }
  return tokens;
}

// Returns the index of the matching close, inclusive: for "[ 1 [ 2 ] ]" index 0 gives 5. Any other
// token ends at itself, and an unclosed container ends at the last token. Only brackets of the
// opening kind are counted.
std::size_t pdf_container_end(const PdfTokens& tokens, std::size_t i) {
  if (i >= tokens.size()) return i;
  const PdfTokenKind open = tokens[i].kind;
  if (open != PdfTokenKind::array_open && open != PdfTokenKind::dict_open) return i;
  const PdfTokenKind close = open == PdfTokenKind::array_open ? PdfTokenKind::array_close : PdfTokenKind::dict_close;
  std::size_t depth = 0;
  for (std::size_t j = i; j < tokens.size(); ++j) {
    if (tokens[j].kind == open) ++depth;
    if (tokens[j].kind == close && --depth == 0) return j;
  }
  return tokens.size() - 1;
}

bool pdf_is_reference_at(const PdfTokens& tokens, std::size_t i) {
  return i + 2 < tokens.size() && tokens[i].kind == PdfTokenKind::number &&
         tokens[i + 1].kind == PdfTokenKind::number && tokens[i + 2].kind == PdfTokenKind::keyword &&
         tokens[i + 2].text == "R";
}

// Gives the object number and ignores the generation. The caller must have checked i, usually with
// pdf_is_reference_at.
std::optional<std::int32_t> pdf_reference_number(const PdfTokens& tokens, std::size_t i) {
  const double v = std::trunc(tokens[i].number);
  // NaN fails both comparisons.
  if (!(v >= -2147483648.0 && v <= 2147483647.0)) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

std::size_t pdf_value_end(const PdfTokens& tokens, std::size_t i) {
  if (i >= tokens.size()) return i;
  if (pdf_is_reference_at(tokens, i)) return i + 2;
  return pdf_container_end(tokens, i);
}

// Both indices are inclusive. A reference is not widened here: for "/Kids 5 0 R" both point at the
// 5, so callers that need all three tokens use pdf_value_end.
std::optional<std::pair<std::size_t, std::size_t>> find_pdf_key(const PdfTokens& tokens, std::string_view key) {
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].kind == PdfTokenKind::name && tokens[i].text == key)
      return std::make_pair(i + 1, pdf_container_end(tokens, i + 1));
  }
  return std::nullopt;
}

std::optional<std::int32_t> pdf_dict_int(std::string_view text, std::string_view key) {
  const PdfTokens tokens = tokenize_pdf(text);
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].kind != PdfTokenKind::name || tokens[i].text != key) continue;
    // A key followed by something else, or by a reference, does not end the search; a later
    // occurrence may still hold a direct number.
    if (tokens[i + 1].kind != PdfTokenKind::number || pdf_is_reference_at(tokens, i + 1)) continue;
    // Rounds halves away from zero, so 2.5 gives 3.
    const double v = std::round(tokens[i + 1].number);
    // strtod takes "nan", "inf" and "1e300": such a value is no integer.
    if (!(v >= -2147483648.0 && v <= 2147483647.0)) return std::nullopt;
    return static_cast<std::int32_t>(v);
  }
  return std::nullopt;
}

std::optional<std::int32_t> pdf_dict_ref(std::string_view text, std::string_view key) {
  const PdfTokens tokens = tokenize_pdf(text);
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].kind == PdfTokenKind::name && tokens[i].text == key && pdf_is_reference_at(tokens, i + 1))
      return pdf_reference_number(tokens, i + 1);
  }
  return std::nullopt;
}

// Compares names as written, slash included and escapes undecoded, and needs the full name:
// "/Page" does not match "/Pages".
bool pdf_dict_has_name_pair(std::string_view text, std::string_view key, std::string_view value) {
  const PdfTokens tokens = tokenize_pdf(text);
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].kind == PdfTokenKind::name && tokens[i].text == key && tokens[i + 1].kind == PdfTokenKind::name &&
        tokens[i + 1].text == value)
      return true;
  }
  return false;
}

std::string decode_pdf_name(std::string_view name) {
  if (!name.empty() && name[0] == '/') name.remove_prefix(1);
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    // "/Spot#20White" becomes "Spot White". A "#" without two hex digits after it is kept as it
    // stands.
    if (name[i] == '#' && i + 2 < name.size()) {
      const int hi = hex_value(static_cast<unsigned char>(name[i + 1]));
      const int lo = hex_value(static_cast<unsigned char>(name[i + 2]));
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += name[i];
  }
  return out;
}

// Reduces a name to lowercase ASCII letters and digits so that spellings compare equal:
// "/Spot#20White" and "/spot_white" both give "spotwhite". A name without such characters comes
// out empty.
std::string normalize_pdf_name(std::string_view name) {
  std::string out;
  for (const char ch : decode_pdf_name(name)) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 'A' && c <= 'Z')
      out += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      out += static_cast<char>(c);
  }
  return out;
}

// Reads a hex or literal string after leading white space and comments. Anything else gives
// nullopt, while an unterminated string returns what was read so far.
std::optional<std::string> parse_pdf_string_object(std::string_view body) {
  std::size_t i = 0;
  const std::size_t n = body.size();
  while (i < n) {
    if (is_pdf_white(static_cast<unsigned char>(body[i]))) {
      ++i;
    } else if (body[i] == '%') {
      while (i < n && body[i] != '\n' && body[i] != '\r') ++i;
    } else {
      break;
    }
  }
  if (i >= n) return std::nullopt;
  std::string out;
  if (body[i] == '<') {
    // "<<" opens a dictionary, not a hex string.
    if (i + 1 < n && body[i + 1] == '<') return std::nullopt;
    int pending = -1;
    for (++i; i < n && body[i] != '>'; ++i) {
      const int v = hex_value(static_cast<unsigned char>(body[i]));
      if (v < 0) continue;
      if (pending < 0) {
        pending = v;
      } else {
        out += static_cast<char>(pending * 16 + v);
        pending = -1;
      }
    }
    // A missing last digit counts as 0, as PDF defines it: <414> gives the bytes 0x41 and 0x40.
    if (pending >= 0) out += static_cast<char>(pending * 16);
    return out;
  }
  if (body[i] != '(') return std::nullopt;
  int depth = 1;
  for (++i; i < n; ++i) {
    const char c = body[i];
    if (c == '\\') {
      if (++i >= n) break;
      switch (body[i]) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        // Drops the backslash and keeps the character, which is how escaped parentheses and
        // backslashes reach the result.
        default: out += body[i]; break;
      }
      continue;
    }
    if (c == '(') ++depth;
    // Breaks before the append, so the outer parenthesis is left out while balanced inner ones
    // stay: "(a(b)c)" gives "a(b)c".
    if (c == ')' && --depth == 0) break;
    out += c;
  }
  return out;
}

}  // namespace qor
