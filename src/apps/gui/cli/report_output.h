#pragma once

// How zelvo_gui hands a report over: one line on standard output, and the
// same text as a file when one was asked for. Shared by the report modes and
// the self-test probes.

#include <string>

namespace qor::app_gui {

// Replaces the file with exactly `text` (no folders are made); false on any failure.
bool write_text_file(const std::string& path, const std::string& text);

// The text and one line feed on standard output, flushed.
void print_line_to_stdout(const std::string& text);

}  // namespace qor::app_gui
