#pragma once

// The filename-copies persistence probe: the dialog's model written to a copy
// of the operator's settings and read back, without a window or an
// application. The copy lives in a private temporary folder of its own.

#include "settings/rip_settings_file.h"

#include <functional>
#include <string>

namespace qor::app_gui {

// Reads a settings file; the probe's own reads go through it so that a test
// can hand in a faulty reader.
using RipSettingsReader = std::function<RipSettings(const std::string& path)>;

// The ordinary reader, read_rip_settings_file.
RipSettingsReader read_rip_settings_file_reader();

// The report text (compact JSON). Never throws: a failure is "ok" false with
// its message in "details", and the temporary folder is then left in place.
std::string filename_copies_persistence_json(const RipSettingsReader& reader = read_rip_settings_file_reader());

// Prints the report; 0 when "ok" is true, else 1.
int probe_filename_copies_persistence();

}  // namespace qor::app_gui
