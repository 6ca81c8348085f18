// Linked into zelvo_updater_faults in place of the programs' empty
// checkpoint: the process ends with 86 at the step that
// ZELVO_FAULT_CRASH_POINT="<step>:<file index>" names.
#include "update/install_journal.h"

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace qor::update {

void InstallFileSystem::checkpoint(const char* point, std::size_t index) {
  const char* wanted = std::getenv("ZELVO_FAULT_CRASH_POINT");
  if (wanted != nullptr && std::string(wanted) == std::string(point) + ":" + std::to_string(index)) ::_exit(86);
}

}  // namespace qor::update
