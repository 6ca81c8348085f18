#pragma once

#include "core/logger.h"

#include <mutex>
#include <string>
#include <vector>

namespace qor::test {

// Collects the lines logged while it lives, without the time stamp:
// "WARN  message" style entries are kept as {level, message}.
class LogCapture {
 public:
  struct Entry {
    LogLevel level;
    std::string message;
  };

  LogCapture() {
    id_ = Logger::instance().add_sink([this](LogLevel level, const std::string& line) {
      // "HH:MM:SS [TAG  ] message"
      const auto pos = line.find("] ");
      std::lock_guard<std::mutex> lock(mutex_);
      entries_.push_back({level, pos == std::string::npos ? line : line.substr(pos + 2)});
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

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::uint64_t id_ = 0;
};

}  // namespace qor::test
