#pragma once

#include "core/logger.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qor::test {

// Collects what is logged while it lives (a sink on the process-wide logger):
// each line whole, and its message without the time stamp and level tag.
class LogCapture {
 public:
  struct Entry {
    LogLevel level;
    std::string message;  // "HH:MM:SS [TAG  ] message" without its first part
    std::string line;     // as written
  };

  LogCapture() {
    id_ = Logger::instance().add_sink([this](LogLevel level, const std::string& line) {
      const auto pos = line.find("] ");
      std::lock_guard<std::mutex> lock(mutex_);
      entries_.push_back({level, pos == std::string::npos ? line : line.substr(pos + 2), line});
    });
  }
  ~LogCapture() { Logger::instance().remove_sink(id_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Entry> entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const Entry& e : entries()) out.push_back(e.message);
    return out;
  }
  // The whole lines, time stamp and level tag included.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const Entry& e : entries()) out.push_back(e.line);
    return out;
  }
  // Messages that start with `prefix`, in order.
  std::vector<std::string> starting_with(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const Entry& e : entries())
      if (e.message.rfind(prefix, 0) == 0) out.push_back(e.message);
    return out;
  }
  // Lines that contain `text`.
  std::size_t count(const std::string& text) const {
    const auto all = lines();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }
  bool contains(const std::string& text) const { return count(text) > 0; }

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::uint64_t id_ = 0;
};

}  // namespace qor::test
