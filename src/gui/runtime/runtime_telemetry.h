#pragma once

// "runtime_perf_telemetry.log": timing and progress lines of the runtime,
// "ts_ms=<ms since 1970> source=runtime <event text>", appended one line per
// call and never rotated. The main window writes its own lines ("source=qt")
// into the same file.

#include <filesystem>
#include <string_view>

namespace qor::gui::runtime {

// The configuration folder's "ZELVO/runtime_perf_telemetry.log", else the
// file beside "settings.json". Computed on every call.
std::filesystem::path runtime_perf_telemetry_log_path();

// Appends one line, with every "\r" and "\n" of the text turned into a space
// so that a text can never forge a second line. One write() on an O_APPEND
// descriptor, so lines of concurrent writers never interleave. Every failure
// drops the line silently.
void append_runtime_trace_line(std::string_view text);

// The same line with another writer's name after "source=" (the window
// writes "qt"), so both writers' lines share one format and one file.
void append_trace_line_from(std::string_view source, std::string_view text);

}  // namespace qor::gui::runtime
