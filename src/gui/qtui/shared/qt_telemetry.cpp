/*
 * Passes each line to the runtime's trace writer, tagged "qt".
 */
#include "gui/qtui/shared/qt_telemetry.h"

#include "gui/runtime/runtime_telemetry.h"

namespace qor::qtui {

void append_qt_telemetry_line(std::string_view line) { gui::runtime::append_trace_line_from("qt", line); }

}  // namespace qor::qtui
