/*
 * Keeps, per path, the reason why the last read of a settings file failed, so that repeated reads
 * of the same broken file can be told from a new problem. The free functions forward to one
 * process-wide memo, whose mutex guards the map and the counter. A failed read notes its cause, a
 * good one clears the entry, and a lookup returns serial 0 when there is none.
 */
#include "settings/settings_file_problem.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

namespace qor {
namespace {

class SettingsFileProblemMemo {
 public:
  static SettingsFileProblemMemo& instance() {
    static SettingsFileProblemMemo memo;
    return memo;
  }

  bool note(const std::string& path, const std::string& cause) {
    // Taken before the lock, so that slow disk access does not hold up other threads.
    const FileState state = file_state(path);
    std::lock_guard lock(mutex_);
    // operator[] creates a missing entry with serial 0, which the next line takes as new.
    Entry& entry = by_path_[path];
    if (entry.serial != 0 && entry.cause == cause && entry.state == state) return false;
    // One counter serves all paths, so a file that is cleared and breaks again gets a fresh
    // serial.
    entry = Entry{++serial_, cause, state};
    return true;
  }

  void clear(const std::string& path) {
    std::lock_guard lock(mutex_);
    by_path_.erase(path);
  }

  SettingsFileProblem get(const std::string& path) {
    std::lock_guard lock(mutex_);
    const auto it = by_path_.find(path);
    if (it == by_path_.end()) return {};
    return {it->second.serial, path, it->second.cause};
  }

 private:
  struct FileState {
    std::uintmax_t size = 0;
    std::int64_t written_ns = 0;
    bool operator==(const FileState&) const = default;
  };
  struct Entry {
    std::uint64_t serial = 0;
    std::string cause;
    FileState state;
  };

  static FileState file_state(const std::string& path) {
    std::error_code ec;
    FileState state;
    state.size = std::filesystem::file_size(path, ec);
    // On error file_size returns the largest value, not 0.
    if (ec) state.size = 0;
    const auto written = std::filesystem::last_write_time(path, ec);
    if (!ec) {
      state.written_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(written.time_since_epoch()).count();
    }
    return state;
  }

  std::mutex mutex_;
  std::map<std::string, Entry> by_path_;
  std::uint64_t serial_ = 0;
};

}  // namespace

SettingsFileProblem settings_file_problem(const std::string& path) {
  return SettingsFileProblemMemo::instance().get(path);
}

bool note_settings_file_problem(const std::string& path, const std::string& cause) {
  return SettingsFileProblemMemo::instance().note(path, cause);
}

void clear_settings_file_problem(const std::string& path) { SettingsFileProblemMemo::instance().clear(path); }

std::string settings_not_an_object_cause(const nlohmann::json& document) {
  switch (document.type()) {
    case nlohmann::json::value_t::array: return "it holds an array, not an object";
    case nlohmann::json::value_t::null: return "it holds null, not an object";
    case nlohmann::json::value_t::string: return "it holds a string, not an object";
    case nlohmann::json::value_t::boolean: return "it holds a boolean, not an object";
    // Covers the number types; callers must have ruled out an object.
    default: return "it holds a number, not an object";
  }
}

}  // namespace qor
