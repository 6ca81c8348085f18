// The logger's daily log files, their rotation, and the recent-lines ring.
#include "core/log_file_posix.h"
#include "core/logger.h"

#include <cstdio>
#include <system_error>

namespace qor {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kRotateBytes = 52'428'800;
constexpr int kRotatedCopies = 5;
constexpr std::size_t kMaxRecentLines = 5000;
constexpr std::uint64_t kMaxRecentBytes = 4'194'304;
constexpr std::size_t kMaxStoredLine = 65'536;
constexpr std::string_view kTruncatedSuffix = "... [truncated]";

std::string safe_stem(const std::string& stem) {
  std::string out = stem.empty() ? std::string("zelvo") : stem;
  for (char& c : out) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-' || c == '.';
    if (!keep) c = '_';
  }
  return out;
}

// The longest prefix of at most `limit` bytes that does not split a UTF-8
// sequence: a cut inside a character moves back to the character's lead byte.
std::size_t utf8_cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t cut = limit;
  std::size_t back = 0;
  while (cut > 0 && back < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
    ++back;
  }
  if (back > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) != 0xC0) {
    return limit;  // continuation bytes without a lead: not a character to keep whole
  }
  return cut;
}

}  // namespace

void rotate_log_file_if_large(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(fs::path(path), ec);
  if (ec || size < kRotateBytes) return;
  auto copy = [&](int n) { return path + "." + std::to_string(n); };
  fs::remove(fs::path(copy(kRotatedCopies)), ec);
  for (int n = kRotatedCopies - 1; n >= 1; --n) {
    const fs::path from(copy(n));
    if (fs::exists(fs::symlink_status(from, ec))) fs::rename(from, fs::path(copy(n + 1)), ec);
  }
  fs::rename(fs::path(path), fs::path(copy(1)), ec);
}

bool Logger::open_log_directory(const std::string& directory, const std::string& stem) {
  if (directory.empty()) return false;
  std::lock_guard lock(file_mutex_);
  file_->close();
  file_path_.clear();
  file_date_.clear();
  log_directory_ = directory;
  file_stem_ = safe_stem(stem);
  return open_log_file(format_log_date(now_seconds()));
}

bool Logger::open_log_file(const std::string& date) {
  if (log_directory_.empty()) return false;
  try {
    const fs::path dir(log_directory_);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return false;
    const std::string full = (dir / (file_stem_ + "_" + date + ".log")).string();
    rotate_log_file_if_large(full);
    if (file_->open(full)) {
      file_date_ = date;
      file_path_ = full;
      const std::string banner =
          "\n" + format_local_banner_time() + " [INFO ] ===== logging started: " + full + " =====\n";
      file_->append(banner);
      file_->flush();
      if (file_->usable()) return true;
    }
  } catch (...) {
  }
  file_->close();
  file_path_.clear();
  file_date_.clear();
  return false;
}

std::string Logger::format_local_banner_time() const {
  const std::time_t when = now_seconds();
  std::tm tm{};
  if (localtime_r(&when, &tm) == nullptr) return {};
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

void Logger::write_file_line(const std::string& line) {
  if (line.empty()) return;
  std::lock_guard lock(file_mutex_);
  remember_line(line);
  if (log_directory_.empty()) return;
  const std::string today = format_log_date(now_seconds());
  if (!file_->usable() || file_date_ != today) open_log_file(today);
  if (!file_->usable()) return;
  file_->append(line);
  file_->append("\n");
  // Every line goes to the file at once, in one write: an unattended run's
  // record must survive a kill or a crash, and another program reading the
  // file sees each line whole as soon as it is logged.
  file_->flush();
}

void Logger::remember_line(const std::string& line) {
  std::string stored;
  if (line.size() > kMaxStoredLine) {
    // Cut on a character boundary: crash reports serialise these lines as strict UTF-8.
    const std::size_t cut = utf8_cut(line, kMaxStoredLine);
    stored.reserve(cut + kTruncatedSuffix.size());
    stored.append(line, 0, cut);
    stored.append(kTruncatedSuffix);
  } else {
    stored = line;
  }
  recent_bytes_ += stored.size() + 1;
  recent_lines_.push_back(std::move(stored));
  while (recent_lines_.size() > kMaxRecentLines || recent_bytes_ > kMaxRecentBytes) {
    recent_bytes_ -= recent_lines_.front().size() + 1;
    recent_lines_.pop_front();
  }
}

std::vector<std::string> Logger::recent_log_tail(std::size_t max_lines) const {
  std::lock_guard lock(file_mutex_);
  const std::size_t count =
      (max_lines == 0 || max_lines >= recent_lines_.size()) ? recent_lines_.size() : max_lines;
  return std::vector<std::string>(recent_lines_.end() - static_cast<std::ptrdiff_t>(count), recent_lines_.end());
}

std::string Logger::current_log_path() const {
  std::lock_guard lock(file_mutex_);
  return file_path_;
}

void Logger::flush() {
  {
    std::lock_guard lock(file_mutex_);
    if (file_->usable()) file_->flush();
  }
  std::lock_guard lock(console_mutex_);
  std::fflush(stdout);
}

}  // namespace qor
