/*
 * Registers a sink with the logger on construction, appends each line it receives to a vector
 * under a mutex, and hands out copies for a test to inspect.
 */
#pragma once

// Collects the lines logged while it lives (a sink on the process-wide logger).

#include "core/logger.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace qor::test {

class LogCapture {
 public:
  LogCapture() {
    // The sink holds this object's address, so the object must not move; deleting the copy
    // operations rules out moves as well.
    id_ = Logger::instance().add_sink([this](LogLevel, const std::string& line) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() { Logger::instance().remove_sink(id_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  // Lines containing the text.
  std::size_t count(const std::string& text) const {
    auto all = lines();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  std::uint64_t id_ = 0;
};

}  // namespace qor::test
