/*
 * Turns fixed message texts into wording for the operator, and finds a short cause for a file that
 * could not be read. Messages go through a table of literal phrases and then through a parser for
 * one line that carries counts. The file cause comes from the file itself where possible, with the
 * reader's own text as the last resort. Nothing is kept between calls.
 */
#include "gui/runtime/operator_words.h"

#include "imaging/png/png_damage.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

namespace qor::gui::runtime {
namespace {

// Phrases replaced wherever they stand, in this order (a longer phrase
// before a shorter one it begins with).
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kPlainPhrases{{
    {"Could not read selected source metadata: ", "Some selected designs cannot be read: "},
    {"Could not read selected source metadata.", "Some selected designs cannot be read."},
    {"polygon bounds exceed sheet constraints", "too wide for the sheet in every orientation"},
    {"damaged PNG: the data ends early", "the file ends early"},
    {"What's New dialog completed.", "What's New closed."},
    {" dialog completed.", " dialog closed."},
    // The system's words for a socket error and its number.
    {"Connection reset by peer (104)", "the printer closed the connection"},
    {"Broken pipe (32)", "the printer closed the connection"},
    {"Connection refused (111)", "the printer refused the connection"},
    {"Connection timed out (110)", "the printer did not answer in time"},
    {"No route to host (113)", "the printer cannot be reached"},
    {"Network is unreachable (101)", "the network does not reach the printer"},
}};

// The search resumes behind the inserted text, so a replacement is not itself searched again.
// `fixed` must not be empty: an empty phrase matches at every position and the loop would not end.
void replace_phrase(std::string& text, std::string_view fixed, std::string_view plain) {
  for (std::size_t at = text.find(fixed); at != std::string::npos; at = text.find(fixed, at + plain.size())) {
    text.replace(at, fixed.size(), plain);
  }
}

// A count after "<name>=" at `at`; false when there is none.
bool read_count(const std::string& text, std::size_t& at, std::string_view name, std::string& count) {
  // On success `at` stands behind the last digit, ready for the next name. The count stays text,
  // so a long number cannot overflow. After a failure `at` may already have moved, so the caller
  // has to give up on the line.
  if (text.compare(at, name.size(), name) != 0) return false;
  at += name.size();
  const std::size_t first = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  count = text.substr(first, at - first);
  return !count.empty();
}

// "Hot Folder source lifecycle finalized (<reason>): ordinary=<n>,
// archive=<m>, failed=<k>" in words.
void plain_lifecycle_line(std::string& text) {
  static constexpr std::string_view kFixed = "Hot Folder source lifecycle finalized (";
  const std::size_t start = text.find(kFixed);
  if (start == std::string::npos) return;
  const std::size_t close = text.find("): ", start + kFixed.size());
  if (close == std::string::npos) return;
  const std::string reason = text.substr(start + kFixed.size(), close - start - kFixed.size());
  // Skips the three characters of "): " to reach the first count.
  std::size_t at = close + 3;
  std::string files;
  std::string archives;
  std::string failed;
  if (!read_count(text, at, "ordinary=", files) || !read_count(text, at, ", archive=", archives) ||
      !read_count(text, at, ", failed=", failed)) {
    // The text has not been touched yet, so a line with a missing count keeps its fixed wording.
    return;
  }
  // With "(manual remove): ordinary=3, archive=1, failed=0" the result is "Hot Folder sources
  // finished after their removal from the list: 3 file(s), 1 archive(s)." An unlisted reason is
  // shown as it stands, in parentheses.
  const std::string when = reason == "successful RIP cleanup" ? "after the RIP"
                           : reason == "manual remove"        ? "after their removal from the list"
                                                              : "(" + reason + ")";
  std::string plain = "Hot Folder sources finished " + when + ": " + files + " file(s), " + archives + " archive(s)";
  if (failed != "0") plain += ", " + failed + " could not be finished";
  plain += ".";
  // Only the stretch from the fixed opening to the last digit is replaced; text before and after
  // it stays.
  text.replace(start, at - start, plain);
}

}  // namespace

std::string operator_words(std::string text) {
  for (const auto& [fixed, plain] : kPlainPhrases) replace_phrase(text, fixed, plain);
  plain_lifecycle_line(text);
  return text;
}

namespace {

bool has_png_suffix(const std::string& path) {
  std::string suffix = std::filesystem::path(path).extension().string();
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 can be where char is signed.
  std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](unsigned char c) { return std::tolower(c); });
  return suffix == ".png";
}

}  // namespace

std::string damaged_file_cause(const std::string& path, const std::string& reader_text) {
  std::error_code error;
  // Checked before the suffix, so an empty file of whatever type gets this answer. If the size
  // cannot be read, file_size returns its largest value and sets `error`, and the checks below go
  // on.
  if (!path.empty() && std::filesystem::is_regular_file(path, error) && std::filesystem::file_size(path, error) == 0 &&
      !error) {
    return "empty file";
  }
  if (!path.empty() && has_png_suffix(path)) {
    const std::string damage = png_damage_text(path);
    static constexpr std::string_view kDamaged = "damaged PNG: ";
    if (damage == "not a PNG file") return damage;
    // Must stand before the general prefix case, which would otherwise return "the data ends
    // early".
    if (damage == "damaged PNG: the data ends early") return "the file ends early";
    if (damage.starts_with(kDamaged)) return damage.substr(kDamaged.size());
  }
  return reader_text;
}

}  // namespace qor::gui::runtime
