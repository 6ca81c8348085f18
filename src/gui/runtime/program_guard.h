#pragma once

// Whether this program holds its settings folder alone. zelvo_gui takes an
// exclusive lock in the settings folder before anything else; when the lock
// cannot be made (a read-only folder, no lock support), another copy may run
// on the same settings, and whatever both would do by themselves, such as
// the hot folder's automatic RIP, would be done twice. The program notes the
// missing guard here before it builds the runtime service, which reads it
// when it is built. Any thread may call these.

#include <string>

namespace qor::gui::runtime {

// `why` says what failed (the lock file and the system's reason); empty
// means the guard is held.
void set_program_guard_missing(std::string why);
// Empty while the guard is held (and in programs that take none, as tests).
std::string program_guard_missing();

}  // namespace qor::gui::runtime
