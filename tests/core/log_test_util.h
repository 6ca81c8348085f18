#pragma once

#include "core/logger.h"

#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace qor::test {

// Collects the lines a sink receives.
struct CollectedLines {
  std::mutex mutex;
  std::vector<std::pair<LogLevel, std::string>> lines;

  LogSink sink() {
    return [this](LogLevel level, const std::string& line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(level, line);
    };
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (auto& l : lines) out.push_back(l.second);
    return out;
  }
};

// A local time point built from calendar fields, for an injected log clock.
inline std::chrono::system_clock::time_point local_time_point(int year, int month, int day, int hour, int minute,
                                                              int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// A settable clock for Logger::set_clock (a plain function pointer).
struct FakeLogClock {
  static inline std::chrono::system_clock::time_point now_value{};
  static std::chrono::system_clock::time_point now() { return now_value; }
};

}  // namespace qor::test
