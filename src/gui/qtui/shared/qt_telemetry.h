#pragma once

// The window's timing lines in the runtime's "runtime_perf_telemetry.log":
// "ts_ms=<wall-clock ms> source=qt <line>". One write() per line on an
// O_APPEND descriptor, so the runtime's lines and the window's interleave
// whole. Failures drop the line silently. Every timing line of the window
// (snapshot application, canvas paints and content changes) goes through it.

#include <string_view>

namespace qor::qtui {

void append_qt_telemetry_line(std::string_view line);

}  // namespace qor::qtui
