#pragma once

// The settings code logs through these two calls only, so the messages are
// built in one place and handed to the process-wide logger whole.

#include <string>

namespace qor::settings_log {

void warn(const std::string& message);
void error(const std::string& message);

}  // namespace qor::settings_log
