/*
 * Turns version texts into comparable parts and decides what an update check means for the running
 * build. parse_version splits a text into numbers and prerelease identifiers, compare_versions
 * orders two such results and asks compare_prerelease_identifiers only when the numbers tie, and
 * update_decision combines that order with a build id comparison. A malformed version is carried
 * on with valid set to false. The path check for component files stands apart from this chain.
 */
#include "update/update_version.h"

#include "core/ascii_text.h"

#include <sstream>

namespace qor::update {

bool UpdateComponentFile::has_safe_relative_path() const {
  if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
  const bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '/' || path[2] == '\\') &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (drive) return false;
  std::string element;
  // The index runs one past the end so that the last element is tested like the others. "a/b/"
  // therefore fails on the empty element after its final separator.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (element.empty() || element == "." || element == "..") return false;
      element.clear();
    } else {
      element += path[i];
    }
  }
  return true;
}

namespace {

// Digit strings compared as numbers of any length.
int compare_digit_strings(const std::string& a, const std::string& b) {
  const auto strip = [](const std::string& s) {
    const std::size_t first = s.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : s.substr(first);
  };
  const std::string x = strip(a);
  const std::string y = strip(b);
  // Without leading zeros the longer string is the larger number, so "10" beats "9"; at equal
  // length text order is number order.
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  const int c = x.compare(y);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::vector<std::string> split_string(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::istringstream in(text);
  for (std::string piece; std::getline(in, piece, separator);) pieces.push_back(piece);
  return pieces;
}

bool is_all_digits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "1.2.3-RC.1+x" gives the numbers 1, 2, 3 and the identifiers "rc" and "1", with numeric false
// and true. numeric and identifiers grow together and share their indexes, and numbers holds at
// least one entry even for invalid input.
ParsedVersion parse_version(const std::string& input) {
  ParsedVersion v;
  v.valid = true;
  std::string trimmed = trim_ascii_whitespace(input);
  v.text = to_lower_ascii(trimmed);
  if (trimmed.empty()) {
    v.valid = false;
    v.numbers.push_back(0);
    return v;
  }
  // The part from "+" on goes first, so a dash inside it, as in "1.0+a-b", does not start a
  // prerelease. It plays no part in comparing valid versions, but v.text keeps it.
  trimmed = trimmed.substr(0, trimmed.find('+'));
  const std::size_t dash = trimmed.find('-');
  const std::string core = trimmed.substr(0, dash);
  const std::string pre = dash == std::string::npos ? std::string() : trimmed.substr(dash + 1);
  // "1..2" is invalid because of its empty middle piece, while "1.2." is accepted: the split
  // yields no piece after the final dot.
  for (const std::string& piece : split_string(core, '.')) {
    if (is_all_digits(piece) && piece.find_first_not_of('0') == std::string::npos) {
      v.numbers.push_back(0);
    } else if (is_all_digits(piece) && compare_digit_strings(piece, "2147483647") <= 0) {
      // The limit was checked on the text beforehand, so stol cannot run out of range here;
      // "2147483648" goes to the invalid branch instead.
      v.numbers.push_back(static_cast<std::int32_t>(std::stol(piece)));
    } else {
      v.valid = false;
      v.numbers.push_back(0);
    }
  }
  // Reached when nothing stands before the dash or plus, as in "-beta".
  if (v.numbers.empty()) {
    v.valid = false;
    v.numbers.push_back(0);
  }
  if (!pre.empty()) {
    for (const std::string& piece : split_string(pre, '.')) {
      // Empty identifiers are dropped, so "1.0-a..b" equals "1.0-a.b".
      if (piece.empty()) continue;
      const bool numeric = is_all_digits(piece);
      v.numeric.push_back(numeric);
      v.identifiers.push_back(numeric ? piece : to_lower_ascii(piece));
    }
  }
  return v;
}

std::int32_t compare_prerelease_identifiers(const ParsedVersion& a, const ParsedVersion& b) {
  if (a.identifiers.empty() && b.identifiers.empty()) return 0;
  // A version without a prerelease is the finished one and ranks higher: "1.0" is above
  // "1.0-beta".
  if (a.identifiers.empty()) return 1;
  if (b.identifiers.empty()) return -1;
  for (std::size_t i = 0;; ++i) {
    const bool has_a = i < a.identifiers.size();
    const bool has_b = i < b.identifiers.size();
    if (!has_a && !has_b) return 0;
    // When all shared identifiers are equal the shorter list is lower: "alpha" comes before
    // "alpha.1".
    if (!has_a) return -1;
    if (!has_b) return 1;
    const bool na = a.numeric[i];
    const bool nb = b.numeric[i];
    if (na && nb) {
      // Numeric identifiers compare by value, which puts "beta.2" before "beta.10", and their
      // length has no limit.
      const int c = compare_digit_strings(a.identifiers[i], b.identifiers[i]);
      if (c != 0) return c;
    } else if (na != nb) {
      // A numeric identifier ranks below a word.
      return na ? -1 : 1;
    } else if (a.identifiers[i] != b.identifiers[i]) {
      return a.identifiers[i] < b.identifiers[i] ? -1 : 1;
    }
  }
}

std::int32_t compare_versions(const std::string& a_text, const std::string& b_text) {
  const ParsedVersion a = parse_version(a_text);
  const ParsedVersion b = parse_version(b_text);
  if (a.valid != b.valid) return a.valid ? 1 : -1;
  if (!a.valid) {
    // Two invalid versions still get a stable order from their trimmed, lower-cased texts.
    const int c = a.text.compare(b.text);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  const std::size_t n = std::max(a.numbers.size(), b.numbers.size());
  for (std::size_t i = 0; i < n; ++i) {
    // A missing number counts as 0, so "1.2" equals "1.2.0".
    const std::int32_t x = i < a.numbers.size() ? a.numbers[i] : 0;
    const std::int32_t y = i < b.numbers.size() ? b.numbers[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return compare_prerelease_identifiers(a, b);
}

bool is_newer_build_of_same_version(const std::string& current_version, const std::string& current_build_id,
                                    const std::string& latest_version, const std::string& latest_build_id) {
  // Two equal malformed texts compare as 0, so without this test they would pass as the same
  // version.
  if (!parse_version(current_version).valid || !parse_version(latest_version).valid) return false;
  if (compare_versions(current_version, latest_version) != 0) return false;
  return trim_ascii_whitespace(current_build_id) != trim_ascii_whitespace(latest_build_id);
}

UpdateDecision update_decision(const UpdateDecisionInput& in) {
  UpdateDecision d;
  if (!in.check_ok) {
    d.message = "Update check unavailable.";
    return d;
  }
  const bool newer_build =
      is_newer_build_of_same_version(in.current_version, in.current_build_id, in.latest_version, in.latest_build_id);
  const bool newer_version = compare_versions(in.latest_version, in.current_version) == 1;
  // The flag from the check is not enough by itself: an offered version older than the running
  // one, or the same version and build, ends as no update.
  if (in.update_available && (newer_version || newer_build)) {
    d.update = true;
    d.newer_build_of_same_version = newer_build;
    d.state = in.mandatory ? 2 : 1;
    // newer_build requires equal versions, so it cannot be true together with newer_version, and
    // the message fits one case.
    if (newer_build) {
      d.message = in.mandatory ? "A newer build of this version is required." : "A newer build of this version is available.";
    } else {
      d.message = in.mandatory ? "A mandatory update is required." : "An update is available.";
    }
    return d;
  }
  d.message = "No update available.";
  return d;
}

}  // namespace qor::update
