#pragma once

// The update trace log of this test process, one parsed JSON object a line.

#include "update/update_trace.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace qor::test {

inline std::vector<nlohmann::json> read_update_trace() {
  std::vector<nlohmann::json> lines;
  std::ifstream in(update::update_trace_log_path());
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// The lines whose "stage" is `event`.
inline std::vector<nlohmann::json> update_trace_events(const std::string& event) {
  std::vector<nlohmann::json> out;
  for (auto& line : read_update_trace()) {
    if (line.value("stage", "") == event) out.push_back(std::move(line));
  }
  return out;
}

}  // namespace qor::test
