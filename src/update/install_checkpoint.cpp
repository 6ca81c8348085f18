#include "update/install_journal.h"

namespace qor::update {

// The programs have no crash points.
void InstallFileSystem::checkpoint(const char*, std::size_t) {}

}  // namespace qor::update
