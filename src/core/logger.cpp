/*
 * Filters, formats and delivers log lines, and reads the minimum levels that decide which lines
 * pass. A line accepted by the gate gets its prefix here and then goes through emit, first to the
 * ring and the file, then to the registered sinks or standard output. Filter settings are built in
 * a local table and copied slot by slot into atomics, which logging threads read without a lock.
 * The sink list is replaced as a whole under its mutex, so a running emit keeps working on the
 * snapshot it took.
 */
#include "core/logger.h"

#include "core/ascii_text.h"
#include "core/log_file_posix.h"
#include "core/text_encoding.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

namespace qor {
namespace {

constexpr std::int32_t kDebug = static_cast<std::int32_t>(LogLevel::debug);
constexpr std::int32_t kWarn = static_cast<std::int32_t>(LogLevel::warn);

// Cuts a text at ',' and ';' into trimmed, non-empty pieces.
std::vector<std::string> split_pieces(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(",;", start);
    if (end == std::string::npos) end = text.size();
    std::string piece = trim_ascii_whitespace(text.substr(start, end - start));
    if (!piece.empty()) pieces.push_back(std::move(piece));
    // After the last piece, start becomes size + 1 and ends the loop. "a; ,b" gives "a" and "b";
    // the blank piece between them is dropped.
    start = end + 1;
  }
  return pieces;
}

// Held shared while lines go to the sinks, so that a sink being removed waits
// for the lines already on their way to it: its owner may free it as soon as
// the removal returns. The depth keeps a sink that logs (or removes a sink)
// from locking twice on its own thread.
std::shared_mutex& sink_calls_mutex() {
  static std::shared_mutex mutex;
  return mutex;
}
thread_local int sink_call_depth = 0;

}  // namespace

std::string format_local_time(std::time_t when, const char* format) {
  std::tm tm{};
  if (localtime_r(&when, &tm) == nullptr) return {};
  char buf[64];
  // strftime returns 0 when the text does not fit in buf, so the result is then empty.
  const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

// --- names -------------------------------------------------------------------

std::string_view log_level_tag(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return "DEBUG";
    case LogLevel::info: return "INFO ";
    case LogLevel::warn: return "WARN ";
    case LogLevel::error: return "ERROR";
  }
  // Reachable, because the gate lets levels above 3 through.
  return "?????";
}

// Category 2 is printed as general, although the gate checks it against its own slot 2.
const char* log_category_name(LogCategory category) {
  switch (category) {
    case LogCategory::diagnostics: return "diagnostics";
    case LogCategory::updater: return "updater";
    default: return "general";
  }
}

bool parse_log_level(std::string text, LogLevel* out) {
  text = to_lower_ascii(trim_ascii_whitespace(std::move(text)));
  LogLevel level;
  if (text == "debug" || text == "trace" || text == "0") {
    level = LogLevel::debug;
  } else if (text == "info" || text == "1") {
    level = LogLevel::info;
  } else if (text == "warn" || text == "warning" || text == "2") {
    level = LogLevel::warn;
  } else if (text == "error" || text == "err" || text == "3") {
    level = LogLevel::error;
  } else {
    return false;
  }
  if (out != nullptr) *out = level;
  return true;
}

bool parse_log_category(std::string text, LogCategory* out) {
  text = to_lower_ascii(trim_ascii_whitespace(std::move(text)));
  LogCategory category;
  if (text == "general" || text == "default") {
    category = LogCategory::general;
  } else if (text == "diagnostics" || text == "diagnostic") {
    category = LogCategory::diagnostics;
  } else if (text == "updater" || text == "update") {
    category = LogCategory::updater;
  } else {
    return false;
  }
  if (out != nullptr) *out = category;
  return true;
}

std::string format_log_time(std::time_t when) {
  // Many lines share a second; keep the last text per thread.
  thread_local std::time_t cached_when = static_cast<std::time_t>(-1);
  thread_local std::string cached_text;
  // The empty check covers the first call, even for a time of -1, and makes a failed conversion be
  // tried again.
  if (when != cached_when || cached_text.empty()) {
    cached_text = format_local_time(when, "%H:%M:%S");
    cached_when = when;
  }
  return cached_text;
}

std::string format_log_date(std::time_t when) { return format_local_time(when, "%Y%m%d"); }

std::string format_log_time() {
  return format_log_time(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
}

std::string format_log_date() {
  return format_log_date(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
}

namespace log_detail {

void append_floating(std::string& out, double value) {
  // The default stream form: %g with six significant digits.
  char buf[64];
  // 1234567.0 becomes "1.23457e+06" and 0.5 stays "0.5". Six digits, sign and exponent fit easily
  // in buf, so the error code is not looked at.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
  out.append(buf, res.ptr);
}

void append_floating(std::string& out, long double value) {
  char buf[128];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
  out.append(buf, res.ptr);
}

}  // namespace log_detail

// --- the logger ----------------------------------------------------------------

Logger& Logger::instance() {
  // Never destroyed: threads may still log while static destructors run.
  static Logger* const logger = [] {
    auto* created = new Logger();
    // The object is never deleted, so the last flush has to come from an exit handler instead of a
    // destructor.
    std::atexit([] { Logger::instance().flush(); });
    return created;
  }();
  return *logger;
}

// The sink list starts empty but not null, and the file object exists before any file is open, so
// the other methods dereference both without a check.
Logger::Logger()
    : sinks_(std::make_shared<const std::vector<std::pair<std::uint64_t, LogSink>>>()),
      file_(std::make_unique<log_detail::LogFileStream>()) {}

// Defined here because the header only forward-declares LogFileStream, and unique_ptr needs the
// complete type to delete it.
Logger::~Logger() = default;

void Logger::set_clock(LogClock clock) { clock_.store(clock, std::memory_order_relaxed); }

std::time_t Logger::now_seconds() const {
  // Loaded once, so the null test and the call use the same pointer even if set_clock runs in
  // between.
  const LogClock clock = clock_.load(std::memory_order_relaxed);
  const auto now = clock != nullptr ? clock() : std::chrono::system_clock::now();
  return std::chrono::system_clock::to_time_t(now);
}

std::string Logger::line_prefix(LogLevel level, const char* category_name) const {
  std::string line;
  // Leaves room for the message parts that the caller appends to this prefix, such as "12:34:56
  // [WARN ] [updater] ".
  line.reserve(128);
  line += format_log_time(now_seconds());
  line += " [";
  line += log_level_tag(level);
  line += "] ";
  if (category_name != nullptr) {
    line += '[';
    line += category_name;
    line += "] ";
  }
  return line;
}

void Logger::emit(LogCategory category, LogLevel level, const std::string& line) {
  const bool flush_line = static_cast<std::int32_t>(level) >= kWarn || category == LogCategory::diagnostics;

  // Before the list is read: a removal that swapped the list out then waits.
  std::shared_lock<std::shared_mutex> calls;
  // A sink that logs re-enters emit on a thread that already holds the shared lock. Locking a
  // shared_mutex again on the same thread is undefined and could deadlock against a waiting
  // remove_sink, so nested calls rely on the outer lock.
  if (sink_call_depth == 0) calls = std::shared_lock<std::shared_mutex>(sink_calls_mutex());
  std::shared_ptr<const std::vector<std::pair<std::uint64_t, LogSink>>> sinks;
  {
    // Held only to copy the pointer, so a sink may itself call add_sink or remove_sink.
    std::lock_guard lock(sinks_mutex_);
    sinks = sinks_;
  }

  // Done before the sinks run, so a sink that throws cannot keep the line out of the file.
  write_file_line(line);

  if (!sinks->empty()) {
    ++sink_call_depth;
    try {
      for (const auto& entry : *sinks) entry.second(level, line);
    } catch (...) {
      // Without this, the thread would skip the shared lock on its later lines, and remove_sink
      // would no longer wait for them.
      --sink_call_depth;
      throw;
    }
    --sink_call_depth;
    return;
  }
  // One lock spans the text and its line end, so lines from several threads do not mix.
  std::lock_guard lock(console_mutex_);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  if (flush_line) std::fflush(stdout);
}

std::uint64_t Logger::add_sink(LogSink sink) {
  if (!sink) return 0;
  std::lock_guard lock(sinks_mutex_);
  // Works on a copy, because emit may be walking the current list without holding the mutex.
  auto updated = std::make_shared<std::vector<std::pair<std::uint64_t, LogSink>>>(*sinks_);
  const std::uint64_t id = next_sink_id_++;
  updated->emplace_back(id, std::move(sink));
  sinks_ = std::move(updated);
  return id;
}

void Logger::remove_sink(std::uint64_t id) {
  if (id == 0) return;
  std::unique_lock lock(sinks_mutex_);
  for (std::size_t i = 0; i < sinks_->size(); ++i) {
    if ((*sinks_)[i].first != id) continue;
    auto updated = std::make_shared<std::vector<std::pair<std::uint64_t, LogSink>>>(*sinks_);
    updated->erase(updated->begin() + static_cast<std::ptrdiff_t>(i));
    sinks_ = std::move(updated);
    // Must come before the wait: emit takes sinks_mutex_ while holding the shared lock, so waiting
    // here with the mutex still held would deadlock.
    lock.unlock();
    // Lines that took the old list may still be on their way to the sink.
    if (sink_call_depth == 0) std::unique_lock<std::shared_mutex> wait(sink_calls_mutex());
    return;
  }
}

void Logger::set_global_min_level(LogLevel level) {
  auto value = static_cast<std::int32_t>(level);
  // Debug (0) is raised to info (1); higher levels are kept as they are.
  if (value < static_cast<std::int32_t>(LogLevel::info)) value = static_cast<std::int32_t>(LogLevel::info);
  global_min_.store(value, std::memory_order_relaxed);
}

LogLevel Logger::category_min_level(LogCategory category) const {
  auto slot = static_cast<std::uint32_t>(category);
  if (slot > 3) slot = 0;
  return static_cast<LogLevel>(category_min_[slot].load(std::memory_order_relaxed));
}

bool Logger::configure_from_environment() {
  const std::string filter = get_environment_utf8("ZELVO_LOG_FILTER");
  // A non-empty filter decides alone: even if it is rejected, the category list is not consulted.
  if (!filter.empty()) return apply_filter_spec(filter);

  const std::string categories = get_environment_utf8("ZELVO_LOG_CATEGORIES");
  std::int32_t table[4] = {kDebug, kDebug, kDebug, kDebug};
  bool ok = false;
  if (!categories.empty()) {
    // Listing categories quiets the others: "diagnostics" alone gives {warn, debug, warn, warn},
    // while "*" opens all four.
    for (auto& slot : table) slot = kWarn;
    bool applied = false;
    bool valid = true;
    for (const auto& piece : split_pieces(categories)) {
      if (piece == "*") {
        for (auto& slot : table) slot = kDebug;
        applied = true;
        continue;
      }
      LogCategory category;
      if (parse_log_category(piece, &category)) {
        table[static_cast<std::uint32_t>(category)] = kDebug;
        applied = true;
      } else {
        valid = false;
      }
    }
    ok = valid && applied;
    if (!ok) {
      // One unknown name discards the whole list. Debug in a slot adds no limit of its own, since
      // the global floor stays at info or above.
      for (auto& slot : table) slot = kDebug;
    }
  }
  // Each slot is stored separately, so a thread logging meanwhile may see a mix of old and new
  // levels.
  for (int i = 0; i < 4; ++i) category_min_[i].store(table[i], std::memory_order_relaxed);
  return ok;
}

bool Logger::apply_filter_spec(const std::string& spec) {
  std::int32_t table[4] = {kDebug, kDebug, kDebug, kDebug};
  bool applied = false;
  bool valid = true;
  for (const auto& piece : split_pieces(spec)) {
    const std::size_t sep = piece.find_first_of("=:");
    if (sep == std::string::npos) {
      valid = false;
      continue;
    }
    const std::string key = trim_ascii_whitespace(piece.substr(0, sep));
    LogLevel level;
    if (!parse_log_level(piece.substr(sep + 1), &level)) {
      valid = false;
      continue;
    }
    const auto value = static_cast<std::int32_t>(level);
    if (key == "*") {
      // Overwrites what earlier pieces set, so order matters: "*=warn,updater=debug" gives {2, 2,
      // 2, 0}, but the reverse order leaves every slot at 2.
      for (auto& slot : table) slot = value;
      applied = true;
      continue;
    }
    LogCategory category;
    if (parse_log_category(key, &category)) {
      table[static_cast<std::uint32_t>(category)] = value;
      applied = true;
    } else {
      valid = false;
    }
  }
  const bool ok = valid && applied;
  // A rejected text does not keep the previous filter; it resets all slots to debug.
  for (int i = 0; i < 4; ++i) category_min_[i].store(ok ? table[i] : kDebug, std::memory_order_relaxed);
  return ok;
}

}  // namespace qor
