#pragma once

// Last-chance crash handling on Linux: the fault-signal handler and the
// std::terminate handler, and the crash report they write. The report has two
// phases. The first is async-signal-safe (open/read/write/close on paths and
// texts prepared at start-up) and writes the Linux crash report under the
// "<prefix>_crash_<stamp>.dmp" name. The second writes the crash text and
// queues the "crash" report under alarm(10): a crash inside the logger or the
// allocator then ends the process instead of hanging it, and the .dmp stays
// behind as an orphan that the next start reports.

#include <signal.h>

#include <string>

namespace qor {

// The signal a report describes; none for the terminate handler.
struct CrashSignalContext {
  int signal_number = 0;
  const siginfo_t* info = nullptr;
  const void* ucontext = nullptr;
};

// Captures what the first phase needs (crash folder, prefix, identity, build
// texts, the executable's build id, the UTC offset) and loads backtrace() by
// one first call. Called by init_diagnostics after the state is published.
void prepare_crash_report_context();

// Installs, once per process, the handler for SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT, SIGTRAP and SIGSYS (previous actions remembered) and the
// terminate handler. Called by init_diagnostics.
void install_crash_handlers();

// Writes the .dmp, the crash text and the queued report. Never throws; a
// report while another one is being written returns at once.
void write_crash_report(const std::string& reason, const CrashSignalContext* signal = nullptr);

void crash_signal_handler(int signal_number, siginfo_t* info, void* ucontext);
[[noreturn]] void terminate_handler();

// "SIGSEGV" and the like for the handled signals, "UNKNOWN" otherwise.
const char* crash_signal_name(int signal_number);

}  // namespace qor
