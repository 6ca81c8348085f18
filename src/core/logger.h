#pragma once

// The process-wide logger. Every component logs through it:
//
//   qor::Logger::info("JobSettings: loaded ", count, " entries");
//   qor::Logger::log_category(qor::LogCategory::diagnostics, qor::LogLevel::warn, "report queued");
//
// A call is gated on the level before anything is formatted, so a dropped line
// costs two integer comparisons and no allocation. A passing line gets a local
// timestamp and the level tag, goes to the recent-lines ring and the daily log
// file (when a log directory is set; written at once, never held back), and
// then to every registered sink or, while no sink is registered, to standard
// output.

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace qor {

enum class LogLevel : std::int32_t { debug = 0, info = 1, warn = 2, error = 3 };

// The value indexes the table of category minimum levels; values above 3 count
// as general.
enum class LogCategory : std::uint32_t { general = 0, diagnostics = 1, reserved = 2, updater = 3 };

// Receives the level and the finished line (UTF-8, no line end). Sinks run
// outside every logger lock and may be called from several threads at once.
using LogSink = std::function<void(LogLevel, const std::string&)>;

// Time source of the logger; tests inject one to cross midnight.
using LogClock = std::chrono::system_clock::time_point (*)();

// "DEBUG", "INFO ", "WARN ", "ERROR", or "?????" for any other value.
std::string_view log_level_tag(LogLevel level);
// "diagnostics" for 1, "updater" for 3, "general" otherwise.
const char* log_category_name(LogCategory category);

// Level and category names: trimmed, ASCII case ignored. On success the result is
// stored when `out` is given; on failure nothing is stored.
bool parse_log_level(std::string text, LogLevel* out = nullptr);
bool parse_log_category(std::string text, LogCategory* out = nullptr);

// The current local time as "%H:%M:%S" and today's local date as "%Y%m%d".
std::string format_log_time();
std::string format_log_date();
std::string format_log_time(std::time_t when);
std::string format_log_date(std::time_t when);
// The local time of `when` in a strftime format (at most 63 bytes); empty when
// the time cannot be converted.
std::string format_local_time(std::time_t when, const char* format);

// Moves a log file of 52,428,800 bytes or more to "<path>.1", shifting older
// copies up to ".5" (the oldest is deleted). Errors are ignored.
void rotate_log_file_if_large(const std::string& path);

namespace log_detail {

class LogFileStream;  // buffered append-only file, see log_file_posix.h

template <class T>
inline constexpr bool is_path_v = std::is_same_v<std::remove_cvref_t<T>, std::filesystem::path>;

// Appends one message part the way a default-formatted standard stream would,
// in the C locale whatever the global locale says.
inline void append_part(std::string& out, std::string_view text) { out.append(text); }
inline void append_part(std::string& out, const std::string& text) { out.append(text); }
inline void append_part(std::string& out, const char* text) {
  if (text != nullptr) out.append(text);
}
inline void append_part(std::string& out, char* text) { append_part(out, static_cast<const char*>(text)); }
inline void append_part(std::string& out, char c) { out.push_back(c); }

void append_floating(std::string& out, double value);
void append_floating(std::string& out, long double value);

template <class T>
void append_part(std::string& out, const T& value) {
  static_assert(!std::is_same_v<T, bool>, "log parts take booleans as text (\"true\"/\"false\")");
  static_assert(!is_path_v<T>, "log parts take paths as UTF-8 strings (path.string())");
  if constexpr (std::is_enum_v<T>) {
    append_part(out, static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_integral_v<T>) {
    // 8-bit integers are numbers here (channel codes, roles), not characters.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
  } else if constexpr (std::is_same_v<T, long double>) {
    append_floating(out, value);
  } else if constexpr (std::is_floating_point_v<T>) {
    append_floating(out, static_cast<double>(value));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    out.append(std::string_view(value));
  } else {
    std::ostringstream os;
    os.imbue(std::locale::classic());
    os << value;
    out.append(os.str());
  }
}

}  // namespace log_detail

class Logger {
 public:
  // The one process-wide logger: built on first use and never destroyed, so
  // threads that still log during process exit find it intact; its file is
  // flushed at exit.
  static Logger& instance();

  // A separate logger (tests, tools). It starts in the same state as the
  // process-wide one.
  Logger();
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // --- the process-wide entry points -------------------------------------
  template <class... Parts>
  static void log(LogLevel level, const Parts&... parts) {
    instance().write(level, parts...);
  }
  template <class... Parts>
  static void log_category(LogCategory category, LogLevel level, const Parts&... parts) {
    instance().write_category(category, level, parts...);
  }
  template <class... Parts>
  static void debug(const Parts&... parts) { instance().write(LogLevel::debug, parts...); }
  template <class... Parts>
  static void info(const Parts&... parts) { instance().write(LogLevel::info, parts...); }
  template <class... Parts>
  static void warn(const Parts&... parts) { instance().write(LogLevel::warn, parts...); }
  template <class... Parts>
  static void error(const Parts&... parts) { instance().write(LogLevel::error, parts...); }

  // --- the same on this logger ---------------------------------------------
  // A general line: "HH:MM:SS [TAG  ] parts".
  template <class... Parts>
  void write(LogLevel level, const Parts&... parts) {
    if (!passes(LogCategory::general, level)) return;
    std::string line = line_prefix(level, nullptr);
    (log_detail::append_part(line, parts), ...);
    emit(LogCategory::general, level, line);
  }
  // A category line: "HH:MM:SS [TAG  ] [category] parts".
  template <class... Parts>
  void write_category(LogCategory category, LogLevel level, const Parts&... parts) {
    if (!passes(category, level)) return;
    std::string line = line_prefix(level, log_category_name(category));
    (log_detail::append_part(line, parts), ...);
    emit(category, level, line);
  }

  // The gate: the level against the global minimum and the category's minimum
  // (a category above 3 uses the general slot). Signed comparisons: a level
  // above 3 passes, a negative one never does.
  bool passes(LogCategory category, LogLevel level) const noexcept {
    const auto value = static_cast<std::int32_t>(level);
    auto slot = static_cast<std::uint32_t>(category);
    if (slot > 3) slot = 0;
    return value >= global_min_.load(std::memory_order_relaxed) &&
           value >= category_min_[slot].load(std::memory_order_relaxed);
  }

  // Hands a line that passed the gate to the ring, the file and the sinks or
  // standard output. Every line is written to the file at once; on standard
  // output warn and above, and diagnostics lines, are flushed.
  void emit(LogCategory category, LogLevel level, const std::string& line);

  // Returns the sink's id (1, 2, ...; never reused), or 0 for an empty callable.
  std::uint64_t add_sink(LogSink sink);
  // Id 0 and unknown ids change nothing.
  void remove_sink(std::uint64_t id);

  // Category minimum levels from ZELVO_LOG_FILTER, or else ZELVO_LOG_CATEGORIES.
  bool configure_from_environment();
  // "key=level" or "key:level" pieces separated by "," or ";"; key "*" or a
  // category name. One bad piece rejects the whole text.
  bool apply_filter_spec(const std::string& spec);

  // The global floor starts at info; it is never set lower than info.
  void set_global_min_level(LogLevel level);
  LogLevel category_min_level(LogCategory category) const;

  // --- log files and recent lines ------------------------------------------
  // Names the log directory and the file stem, and opens today's file
  // "<stem>_YYYYMMDD.log". False for an empty directory or a failed open.
  bool open_log_directory(const std::string& directory, const std::string& stem);
  // Copies of the newest lines, oldest first; 0 means all.
  std::vector<std::string> recent_log_tail(std::size_t max_lines) const;
  // Path of the open file; empty when none is open.
  std::string current_log_path() const;
  // Flushes the log file, then standard output.
  void flush();

  // nullptr restores the system clock.
  void set_clock(LogClock clock);

 private:
  std::string line_prefix(LogLevel level, const char* category_name) const;
  std::time_t now_seconds() const;
  std::string format_local_banner_time() const;
  void write_file_line(const std::string& line);
  bool open_log_file(const std::string& date);  // file mutex held
  void remember_line(const std::string& line);  // file mutex held

  std::atomic<std::int32_t> global_min_{static_cast<std::int32_t>(LogLevel::info)};
  // Read by every logging thread without a lock; relaxed atomics keep that
  // free of data races without ordering cost.
  std::atomic<std::int32_t> category_min_[4] = {0, 0, 0, 0};
  std::atomic<LogClock> clock_{nullptr};

  mutable std::mutex sinks_mutex_;
  mutable std::mutex console_mutex_;
  mutable std::mutex file_mutex_;

  // Guarded by sinks_mutex_. The list is replaced, never changed in place, so
  // emit takes a snapshot by copying one pointer.
  std::uint64_t next_sink_id_ = 1;
  std::shared_ptr<const std::vector<std::pair<std::uint64_t, LogSink>>> sinks_;

  // Guarded by file_mutex_.
  std::unique_ptr<log_detail::LogFileStream> file_;
  std::string log_directory_;
  std::string file_stem_;
  std::string file_date_;
  std::string file_path_;
  std::deque<std::string> recent_lines_;
  std::uint64_t recent_bytes_ = 0;
};

}  // namespace qor
