#include "settings/settings_log.h"

#include <cstdio>

namespace qor::settings_log {

// Placeholder until the process-wide logger is available.
void warn(const std::string& message) { std::fprintf(stderr, "[WARN ] %s\n", message.c_str()); }
void error(const std::string& message) { std::fprintf(stderr, "[ERROR] %s\n", message.c_str()); }

}  // namespace qor::settings_log
