#pragma once

// The common ending of every self-test mode of zelvo_gui: the report (the
// text of one compact JSON object) is printed, written to the report file
// when one was asked for, and its boolean "ok" decides the exit code.

#include "apps/gui/cli/report_output.h"

#include <string>

namespace qor::app_gui {

// Prints the report and a line feed, writes it (without the line feed) when
// `report_path` is not empty; 0 when "ok" is true and the write succeeded,
// else 1.
int emit_probe_json(const std::string& report, const std::string& report_path);

// The boolean "ok" of the top-level object; false for anything else. Never throws.
bool probe_report_ok(const std::string& report);

// Creates and destroys its own QApplication through two owners and a
// non-modal dialog, and reports whether the ownership rules held. Needs a
// process without any application object.
std::string probe_qt_application_lifecycle();

}  // namespace qor::app_gui
