#pragma once

#include "core/logger.h"

#include <mutex>
#include <string>
#include <vector>

namespace qor::test {

// Collects the messages (without time and level tag) logged while it lives.
class LogCapture {
 public:
  LogCapture() {
    id_ = Logger::instance().add_sink([this](LogLevel level, const std::string& line) {
      // "HH:MM:SS [TAG  ] message"
      const auto pos = line.find("] ");
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back({level, pos == std::string::npos ? line : line.substr(pos + 2)});
    });
  }
  ~LogCapture() { Logger::instance().remove_sink(id_); }

  struct Line {
    LogLevel level;
    std::string text;
  };
  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Messages that start with `prefix`, in order.
  std::vector<std::string> starting_with(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : lines())
      if (l.text.rfind(prefix, 0) == 0) out.push_back(l.text);
    return out;
  }

 private:
  std::uint64_t id_ = 0;
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace qor::test
