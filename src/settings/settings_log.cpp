/*
 * Hands each settings warning or error unchanged to the process-wide logger.
 */
#include "settings/settings_log.h"

#include "core/logger.h"

namespace qor::settings_log {

void warn(const std::string& message) { Logger::warn(message); }
void error(const std::string& message) { Logger::error(message); }

}  // namespace qor::settings_log
