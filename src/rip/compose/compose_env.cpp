/*
 * Turns environment variables into compose settings at the moment of each call, keeping no copy.
 * Text switches are compared in lower case, and a word outside the known ones falls to a default
 * rather than an error. The only lasting state is the set of names already warned about.
 */
#include "rip/compose/compose_env.h"

#include "core/ascii_text.h"
#include "core/logger.h"
#include "core/text_encoding.h"

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

namespace qor {

ParallelComposeMode read_parallel_compose_items_mode() {
  const std::string v = to_lower_ascii(get_environment_utf8(kEnvParallelComposeItems));
  if (v == "0" || v == "false" || v == "off" || v == "no" || v == "disable") return ParallelComposeMode::disable;
  if (v == "1" || v == "true" || v == "on" || v == "yes" || v == "force") return ParallelComposeMode::force;
  return ParallelComposeMode::automatic;
}

std::uint32_t read_compose_threads() {
  const char* v = std::getenv(kEnvComposeThreads);
  if (v == nullptr) return 0;
  std::uint64_t n = 0;
  // Reading stops at the first character that is not a digit, so "12x" gives 12 while "-3" and "
  // 8" give 0.
  for (const char* p = v; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + static_cast<std::uint64_t>(*p - '0');
    if (n > 16) return 16;  // no need to read further: the cap applies
  }
  return static_cast<std::uint32_t>(n);
}

bool parse_env_bool(const char* value) {
  if (value == nullptr || *value == '\0') return false;
  const std::string v = to_lower_ascii(value);
  return !(v == "0" || v == "false" || v == "off" || v == "no");
}

void warn_output_env_override_ignored(const char* name) {
  const std::string key = name ? name : "";
  // The set is shared by all threads, so the lock covers the insert; logging comes after it is
  // released.
  static std::mutex mutex;
  static std::set<std::string>* reported = new std::set<std::string>();  // lives until exit
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    first = reported->insert(key).second;
  }
  if (!first) return;
  Logger::warn("RIP output env override ignored in production/release: ", key.empty() ? std::string("<unknown>") : key,
               " (enable QOR_ENABLE_RIP_DEBUG_ENV_OVERRIDES or QOR_RIP_ALLOW_OUTPUT_ENV_OVERRIDES for dev builds)");
}

bool check_ignored_output_env_override(const char* name) {
  if (!parse_env_bool(std::getenv(name))) return false;
  warn_output_env_override_ignored(name);
  return true;
}

}  // namespace qor
