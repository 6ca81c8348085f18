#pragma once

// Environment switches of sheet composition. They are read at every use, so a
// change takes effect on the next strip or item. Variables that would change
// what is printed are only recognised, to say once that they are ignored.

#include <cstdint>

namespace qor {

enum class ParallelComposeMode : std::int32_t { automatic = 0, disable = 1, force = 2 };

inline constexpr const char* kEnvParallelComposeItems = "QOR_RIP_PARALLEL_COMPOSE_ITEMS";
inline constexpr const char* kEnvComposeThreads = "QOR_RIP_COMPOSE_THREADS";
inline constexpr const char* kEnvForceFullLoadImages = "QOR_RIP_FORCE_FULL_LOAD_IMAGES";
inline constexpr const char* kEnvForceLowMemoryImages = "QOR_RIP_FORCE_LOW_MEMORY_IMAGES";
inline constexpr const char* kEnvWhiteChokeStrategyOverride = "QOR_WHITE_CHOKE_STRATEGY_DEBUG_OVERRIDE";

// QOR_RIP_PARALLEL_COMPOSE_ITEMS, lower-cased, untrimmed.
ParallelComposeMode read_parallel_compose_items_mode();
// QOR_RIP_COMPOSE_THREADS: 1..16, 0 when unset, empty, without digits or 0.
std::uint32_t read_compose_threads();
// False for no value, "", "0", "false", "off", "no" (any case); true otherwise.
bool parse_env_bool(const char* value);
// Logs the ignored-override warning the first time a name is reported in the process.
void warn_output_env_override_ignored(const char* name);
// Reads the variable and reports it when it parses as true; returns that truth.
bool check_ignored_output_env_override(const char* name);

}  // namespace qor
