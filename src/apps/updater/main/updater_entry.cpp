#include "apps/updater/internal/updater_options.h"
#include "apps/updater/internal/updater_run.h"
#include "diagnostics/diagnostics_startup.h"

#include <csignal>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  // A relaunched copy keeps the standard streams of a program that may
  // have ended; a write to a closed stream must not end an update halfway.
  std::signal(SIGPIPE, SIG_IGN);
  // The version report creates no log or crash folders.
  if (!qor::updater::wants_version_report(std::vector<std::string>(arguments.begin() + (argc > 0 ? 1 : 0),
                                                                   arguments.end()))) {
    qor::DiagnosticsOptions options;
    options.display_name = "ZELVO Updater";
    options.app_name = "zelvo_updater";
    (void)qor::init_diagnostics(options);
  }
  return qor::updater::run_updater(arguments);
}
