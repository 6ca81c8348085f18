#pragma once

// What tests put in place of the runtime's clocks and nest builds.

#include "gui/runtime/runtime_task_records.h"

#include <chrono>
#include <ctime>
#include <functional>

namespace qor::gui::runtime {

struct RuntimeHooks {
  // The local time of gang-sheet names.
  std::function<std::time_t()> wall_clock = [] { return std::time(nullptr); };
  // The clock of the nesting preview's due times and waits.
  std::function<SteadyTime()> steady_clock_now = [] { return std::chrono::steady_clock::now(); };
  // Given to every nest build of a row (the previews, the nesting preview
  // task and the RIP's layout); empty in the program.
  NestBuildHook nest_build_hook;
};

}  // namespace qor::gui::runtime
