/*
 * Chooses the updater's mode from the command line: without arguments the start guard runs, a
 * version request prints the build information and succeeds, and anything else is parsed into
 * options for the update flow.
 */
#include "apps/updater/internal/updater_run.h"

#include "apps/updater/internal/updater_flow.h"
#include "apps/updater/internal/updater_options.h"
#include "apps/updater/internal/updater_start_guard.h"
#include "core/build_info.h"

#include <cstdio>

#include <fcntl.h>

namespace qor::updater {

int run_updater(const std::vector<std::string>& argv) {
  // The first element is the program name, so a size of one means no arguments.
  if (argv.size() < 2) return updater_start_guard();
  const std::vector<std::string> arguments(argv.begin() + 1, argv.end());
  if (wants_version_report(arguments)) {
    // A closed standard output is no error in this mode.
    if (::fcntl(1, F_GETFD) != -1) {
      const std::string line = build_info_json() + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    }
    return kExitSuccess;
  }
  return run_update_flow(parse_updater_options(arguments));
}

}  // namespace qor::updater
