/*
 * Turns the configured folder into a capture folder and a log folder, and the receive log's text
 * into records. The log's tail is split into lines; a line with a session path opens a record, and
 * later lines fill in its total and saved size until the next session path closes it. The line
 * parsers keep no state, so the order of lines alone decides which session a number belongs to.
 * File-system problems end in an empty result or a code.
 */
#include "gui/runtime/rip_jobs/delivery/printexp_receive_log.h"

#include "core/ascii_text.h"
#include "core/file_paths.h"

#include <fstream>
#include <optional>
#include <system_error>

namespace qor::gui::runtime {
namespace {

namespace fs = std::filesystem;

// The error_code overload keeps a missing or unreadable path from throwing; it counts as no
// directory.
bool is_directory_followed(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Separators, spaces and non-ASCII bytes end a session name, while dots stay in it, so "job_1.prn"
// is kept whole.
bool is_session_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '-' || c == '.';
}

// Digits from `i` on as an unsigned number (wrapping, as the log's numbers
// are never checked); `i` ends behind the run.
std::uint64_t read_digits(const std::string& line, std::size_t& i) {
  std::uint64_t value = 0;
  while (i < line.size() && is_digit(line[i])) value = value * 10 + static_cast<std::uint64_t>(line[i++] - '0');
  return value;
}

}  // namespace

std::string path_filename_utf8(const fs::path& path) { return path.filename().string(); }

bool resolve_printexp_capture_folder(const std::string& configured, std::string& capture_folder,
                                     std::string& log_folder, std::string* error) {
  capture_folder.clear();
  log_folder.clear();
  const auto failed = [&](const char* code) {
    if (error != nullptr) *error = code;
    return false;
  };
  if (configured.empty()) return failed("folder_empty");
  fs::path folder(configured);
  std::error_code ec;
  // If this fails, the folder is used as configured.
  fs::path absolute = fs::absolute(folder, ec);
  if (!ec) folder = absolute;
  if (!is_directory_followed(folder)) return failed("folder_not_found");

  // The text after the last separator: empty for a folder written with a
  // trailing "/", which then counts as the PrintExp root.
  const std::string name = to_lower_ascii(file_name_utf8(folder.string()));
  fs::path capture;
  fs::path log;
  // With "/p/temp" configured, captures come from "/p/temp" and the log from "/p/Log"; "/p/Log"
  // gives the same pair. The name is compared in lower case, but the sibling is looked up exactly
  // as spelled here.
  if (name == "temp") {
    capture = folder;
    log = folder.parent_path() / "Log";
  } else if (name == "log") {
    capture = folder.parent_path() / "temp";
    log = folder;
  } else {
    log = folder / "Log";
    // A root without a "temp" inside serves as the capture folder itself, so a missing "temp" is
    // an error mainly when the log folder was configured.
    capture = is_directory_followed(folder / "temp") ? folder / "temp" : folder;
  }
  if (!is_directory_followed(capture)) return failed("temp_folder_not_found");
  capture_folder = capture.string();
  // A missing log folder is no failure: log_folder stays empty and the capture folder can still be
  // used.
  if (is_directory_followed(log)) log_folder = log.string();
  return true;
}

std::string read_file_tail(const std::string& path, std::uint64_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  // Covers both an empty file and a failed tellg, which gives -1.
  if (end <= 0) return {};
  const std::uint64_t size = static_cast<std::uint64_t>(end);
  const std::uint64_t take = size < limit ? size : limit;
  // With 10 bytes and a limit of 4, reading starts at offset 6, which may be in the middle of a
  // line.
  in.seekg(static_cast<std::streamoff>(size - take), std::ios::beg);
  std::string text(static_cast<std::size_t>(take), '\0');
  in.read(text.data(), static_cast<std::streamsize>(take));
  // Drops the zero padding if fewer bytes arrived than were asked for.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

std::string extract_receive_log_session(const std::string& line) {
  std::size_t at = line.size() < 5 ? std::string::npos : line.find("temp\\");
  if (at == std::string::npos) at = line.find("temp/");
  if (at == std::string::npos) return {};
  // Both spellings are five characters long. Repeated separators are skipped, so "temp\\job_1\0"
  // gives "job_1".
  std::size_t i = at + 5;
  while (i < line.size() && (line[i] == '\\' || line[i] == '/')) ++i;
  const std::size_t begin = i;
  while (i < line.size() && is_session_char(line[i])) ++i;
  return line.substr(begin, i - begin);
}

// The search for digits also passes over further "=" signs: "a=, b=7" gives just 7, and "size =
// 120 of 300, n=5" gives 120 and 5.
std::vector<std::uint64_t> parse_numbers_after_equals(const std::string& line) {
  std::vector<std::uint64_t> numbers;
  std::size_t equals = line.find('=');
  while (equals != std::string::npos) {
    std::size_t i = equals + 1;
    while (i < line.size() && !is_digit(line[i])) ++i;
    if (i == line.size()) break;
    numbers.push_back(read_digits(line, i));
    equals = line.find('=', i);
  }
  return numbers;
}

// Signs and punctuation only separate runs: "12:05 -3.5" gives 12, 5, 3 and 5.
std::vector<std::uint64_t> parse_all_numbers(const std::string& line) {
  std::vector<std::uint64_t> numbers;
  std::size_t i = 0;
  while (i < line.size()) {
    if (is_digit(line[i])) {
      numbers.push_back(read_digits(line, i));
    } else {
      ++i;
    }
  }
  return numbers;
}

std::vector<PrintExpReceiveRecord> read_printexp_receive_log(const std::string& path) {
  std::vector<PrintExpReceiveRecord> records;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return records;
  const std::string text = read_file_tail(path, kPrintExpReceiveLogTailBytes);
  if (text.empty()) return records;

  std::optional<PrintExpReceiveRecord> open;
  std::size_t start = 0;
  // A text ending in a newline gives one last empty line, which adds nothing. A carriage return
  // stays on its line but is neither a digit nor a session character.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;

    std::string session = extract_receive_log_session(line);
    if (!session.empty()) {
      // A session named again gets a further record instead of being merged, so readers wanting
      // its latest state must search from the end.
      if (open) records.push_back(std::move(*open));
      open = PrintExpReceiveRecord{};
      open->session = std::move(session);
      // Numbers on the session line are not read, which keeps digits in a path from becoming a
      // total.
      continue;
    }
    // Lines before the first session path, such as the rest of a session cut off by the tail
    // limit, belong to no record.
    if (!open) continue;
    const std::vector<std::uint64_t> after_equals = parse_numbers_after_equals(line);
    if (!after_equals.empty()) {
      // A later "=" line replaces the total but leaves a saved size already found.
      open->total = after_equals.front();
      open->has_total = true;
      continue;
    }
    if (!open->has_total) continue;
    const std::vector<std::uint64_t> all = parse_all_numbers(line);
    if (all.size() < 2) continue;
    // A total/saved pair: both at least half the total seen so far, so that
    // small numbers on the line (times, counters) are not taken for sizes.
    const std::uint64_t a = all[all.size() - 2];
    const std::uint64_t b = all.back();
    // With a total of 1000 the threshold is 500: "12:30 1000 998" sets total 1000 and saved 998,
    // while a line ending in "12:30" is passed over. A total of 0 or 1 is its own threshold, as
    // halving 1 would let zeros through.
    const std::uint64_t threshold = open->total > 1 ? open->total / 2 : open->total;
    if (a >= threshold && b >= threshold) {
      open->total = a;
      open->saved = b;
      open->has_total = true;
      open->has_saved = true;
    }
  }
  // The last session has no following session line to close it.
  if (open) records.push_back(std::move(*open));
  return records;
}

}  // namespace qor::gui::runtime
