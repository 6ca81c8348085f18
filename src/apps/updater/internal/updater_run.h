#pragma once

#include <string>
#include <vector>

namespace qor::updater {

// The whole program after its entry; `argv` includes the program name.
// Exit codes: 0 success, 2 failure, 18 archive copy that must migrate.
int run_updater(const std::vector<std::string>& argv);

}  // namespace qor::updater
