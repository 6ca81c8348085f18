#pragma once

// The updater's command line: one "--name=value" argument per option, in any
// order. Parsing never fails; the values are judged by the request's
// validation in the main flow.

#include "update/updater_launch.h"

#include <string>
#include <vector>

namespace qor::updater {

inline constexpr const char* kPrintVersionOption = "--print-app-version-json";

// The rest of `argument` after option_name + "=" when that prefix stands at
// position 0; else empty.
std::string option_value_after_prefix(const std::string& argument, const std::string& option_name);

// "1", "true", "yes" or "on" after trimming ASCII white space and
// lower-casing A-Z.
bool is_true_option_word(const std::string& value);

// The arguments after the program name, in order. Empty arguments and
// arguments that match no option (or give an empty value) are skipped.
update::UpdaterLaunchRequest parse_updater_options(const std::vector<std::string>& arguments);

// Some argument after the program name is exactly "--print-app-version-json".
bool wants_version_report(const std::vector<std::string>& arguments);

}  // namespace qor::updater
