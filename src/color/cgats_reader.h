#pragma once

// Measurement files in CGATS text form (ColorAnt and other measuring
// software), and parse_measurement_file, the one entry for every measurement
// file: X-Rite XML first, CGATS second.

#include "color/measurement.h"

#include <string>
#include <string_view>

namespace qor {

struct CgatsParseResult {
  bool ok = false;
  std::string error;      // the failure message; result.error stays empty
  RxfParseResult result;  // what was gathered, even on failure; result.ok follows ok
};

// Overwrites `result`; false with the messages of both readers on failure.
bool parse_measurement_file(const std::string& path, RxfParseResult& result);

CgatsParseResult read_cgats_measurement_file(const std::string& path);

// The whole file text. Never throws.
CgatsParseResult parse_cgats_measurement(std::string_view text);

}  // namespace qor
