// A small program the crash tests start as a child: diagnostics started as
// the GUI would, then, by its one argument, a null write, an abort, a throw
// out through std::terminate, a crash while another thread holds the
// logger's file lock, a stack overflow on a thread started as this tree starts
// its threads, or a normal exit.

#include "core/logger.h"
#include "core/signal_stack.h"
#include "diagnostics/diagnostics_startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

struct NotAStandardError {};

// The undefined-behaviour sanitizer would stop the child before the fault.
[[noreturn]] __attribute__((noinline, no_sanitize("null"))) void write_through_null() {
  volatile int* p = nullptr;
  *p = 42;
  std::abort();
}

// The descriptor this process writes `path` through (-1 when none).
int write_descriptor_of(const std::string& path) {
  for (int fd = 3; fd < 1024; ++fd) {
    char link[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
    if (n <= 0 || std::string(link, static_cast<std::size_t>(n)) != path) continue;
    if ((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY) return fd;
  }
  return -1;
}

// True while thread `tid` sleeps in write() on `fd`. The kernel shows a
// thread's system call only while it is blocked in one ("running" otherwise).
bool blocked_writing(pid_t tid, int fd) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  std::string first_argument;
  if (!(in >> number >> first_argument)) return false;
  char expected[32];
  std::snprintf(expected, sizeof expected, "0x%x", fd);
  return number == SYS_write && first_argument == expected;
}

// Points the logger at a pipe nobody drains and lets a thread log into it
// until its write blocks inside the logger (the log file is written only
// under the logger's file lock, so a thread blocked writing it holds that
// lock); then crashes. Without that proof the child exits with 5 instead of
// crashing, so a set-up that never blocked cannot pass for a held lock.
[[noreturn]] void crash_with_logger_held(const std::string& folder) {
  const std::string fifo = folder + "/held_" + qor::format_log_date() + ".log";
  if (mkfifo(fifo.c_str(), 0600) != 0) std::exit(3);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  if (reader < 0) std::exit(3);
  if (!qor::Logger::instance().open_log_directory(folder, "held")) std::exit(3);
  const int writer = write_descriptor_of(fifo);
  if (writer < 0) std::exit(3);
  std::atomic<pid_t> filler_tid{0};
  std::thread([&filler_tid] {
    filler_tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
    const std::string filler(200, 'x');
    for (;;) qor::Logger::warn("filler ", filler);
  }).detach();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (filler_tid.load() == 0 || !blocked_writing(filler_tid.load(), writer)) {
    if (std::chrono::steady_clock::now() >= limit) std::exit(5);
    std::this_thread::yield();
  }
  write_through_null();
}

volatile int g_depth_limit = -1;  // never reached; keeps the recursion unbounded

__attribute__((noinline)) int recurse_deeper(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth == g_depth_limit) return frame[0];
  return recurse_deeper(depth + 1) + frame[0];
}

// Without the thread's alternate stack the handler itself would fault on the
// exhausted stack and the kernel would end the process with nothing written.
[[noreturn]] void overflow_on_thread() {
  std::thread([] {
    qor::ensure_alternate_signal_stack();
    recurse_deeper(0);
  }).join();
  std::exit(4);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "normal";
  qor::init_diagnostics({"ZELVO GUI", "zelvo_gui"});
  qor::Logger::info("crash child running mode ", mode);
  if (mode == "null") write_through_null();
  if (mode == "abort") std::abort();
  if (mode == "terminate_std") {
    try {
      throw std::runtime_error("boom");
    } catch (...) {
      std::terminate();
    }
  }
  if (mode == "terminate_other") {
    try {
      throw NotAStandardError{};
    } catch (...) {
      std::terminate();
    }
  }
  if (mode == "overflow_thread") overflow_on_thread();
  if (mode == "logger_held" && argc > 2) crash_with_logger_held(argv[2]);
  return 0;
}
