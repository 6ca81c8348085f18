#include "platform/process_runner.h"

#include "core/signal_stack.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qor {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kTimeoutExitCode = 124;
constexpr std::uint32_t kCancelExitCode = 1223;
constexpr std::uint32_t kStillActiveExitCode = 259;
constexpr std::uint32_t kNoLimitSeconds = 4294967;
constexpr int kPassMs = 50;
constexpr int kKillWaitMs = 5000;
constexpr std::size_t kReadChunk = 4096;

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Drains what the pipe holds now, without waiting for more.
void read_pipe_available(int fd, ProcessRunResult& result, std::uint64_t cap) {
  if (fd < 0) return;
  char buf[kReadChunk];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (cap == 0) continue;
    const std::uint64_t room = cap > result.output.size() ? cap - result.output.size() : 0;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room, n));
    result.output.append(buf, take);
    if (take < static_cast<std::size_t>(n)) result.output_truncated = true;
  }
}

// A descriptor that becomes readable when the child ends; -1 where the kernel
// has none (the loop then looks every pass).
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  (void)pid;
  return -1;
}

class Child {
 public:
  pid_t pid = -1;
  bool reaped = false;
  int status = 0;
  bool killed_by_us = false;
  bool gone = false;
  std::uint32_t given_exit_code = 0;

  // True once the child has ended and been reaped.
  bool try_reap(bool& failed) {
    if (reaped) return true;
    for (;;) {
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        reaped = true;
        return true;
      }
      if (r == 0) return false;
      if (errno == EINTR) continue;
      // ECHILD: somebody else reaped it (SIGCHLD ignored, say); it is gone
      // and its pid may already belong to another process.
      if (errno == ECHILD) gone = true;
      failed = true;
      return false;
    }
  }

  // Ends the child (its whole process group, so helpers it started go too)
  // and waits at most kKillWaitMs for it to disappear.
  void kill_and_wait(std::uint32_t exit_code) {
    if (reaped || gone) return;
    killed_by_us = true;
    given_exit_code = exit_code;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    const auto deadline = Clock::now() + std::chrono::milliseconds(kKillWaitMs);
    bool failed = false;
    while (!try_reap(failed) && !failed && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::uint32_t exit_code() const {
    if (!reaped) return kStillActiveExitCode;
    if (killed_by_us && WIFSIGNALED(status)) return given_exit_code;
    if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    return 0;
  }
};

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

int spawn(const ProcessRunRequest& request, int write_end, pid_t& pid, bool new_session = false) {
  SpawnSetup setup;
  if (write_end >= 0) {
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, write_end, 1);
    posix_spawn_file_actions_adddup2(&setup.actions, write_end, 2);
  }
  // Only the standard descriptors pass to the child, as only the pipe's write
  // end is meant to.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (!request.working_directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_directory.c_str());
  }
  // Own process group, so a time-out or cancel reaches what the child starts;
  // default signal handling and an empty mask, whatever this process set.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD, SIGURG}) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  // A new session is also a new process group.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (new_session) {
    flags |= POSIX_SPAWN_SETSID;
  } else {
    posix_spawnattr_setpgroup(&setup.attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&setup.attr, flags);

  // The child changes folder before it starts the program: a program named
  // relative to our folder is named whole, so the same file starts.
  std::string executable = request.executable;
  if (!request.working_directory.empty() && executable.find('/') != std::string::npos &&
      executable.front() != '/') {
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(executable, ec);
    if (!ec) executable = whole.string();
  }

  std::vector<char*> argv;
  argv.reserve(request.arguments.size() + 2);
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const auto& a : request.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const bool search_path = executable.find('/') == std::string::npos;
  const int rc = search_path
                     ? ::posix_spawnp(&pid, executable.c_str(), &setup.actions,
                                      &setup.attr, argv.data(), environ)
                     : ::posix_spawn(&pid, executable.c_str(), &setup.actions,
                                     &setup.attr, argv.data(), environ);
  return rc;
}

}  // namespace

DetachedStartResult start_detached_process(const ProcessRunRequest& request) {
  DetachedStartResult result;
  pid_t pid = -1;
  const int rc = spawn(request, -1, pid, true);
  if (rc != 0) {
    result.start_errno = rc;
    result.error = std::string("Cannot start process: ") + std::strerror(rc);
    return result;
  }
  result.ok = true;
  result.pid = static_cast<std::int64_t>(pid);
  // Nobody waits for the program, so a thread of its own reaps it and no
  // zombie is left while this process lives on.
  try {
    std::thread([pid] {
      ensure_alternate_signal_stack();
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // The start stands; the ended program stays a zombie until this process exits.
  }
  return result;
}

std::string quote_argument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
      out += '"';
      backslashes = 0;
    } else {
      out.append(backslashes, '\\');
      out += c;
      backslashes = 0;
    }
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string build_command_line(const ProcessRunRequest& request) {
  std::string line = quote_argument(request.executable);
  for (const auto& a : request.arguments) {
    line += ' ';
    line += quote_argument(a);
  }
  return line;
}

ProcessRunResult ProcessRunner::run(const ProcessRunRequest& request) const {
  ProcessRunResult result;
  try {
    result.command_line = build_command_line(request);
  } catch (...) {
  }
  if (request.executable.empty()) {
    result.error = "Process executable path is empty.";
    return result;
  }
  if (request.cancel_requested && request.cancel_requested()) {
    result.cancelled = true;
    result.error = "Process cancelled.";
    return result;
  }

  Fd read_end, write_end;
  if (request.capture_output) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      result.error = "CreatePipe failed.";
      return result;
    }
    read_end.fd = fds[0];
    write_end.fd = fds[1];
    ::fcntl(read_end.fd, F_SETFL, ::fcntl(read_end.fd, F_GETFL) | O_NONBLOCK);
  }

  const auto start = Clock::now();
  Child child;
  const int spawn_rc = spawn(request, write_end.fd, child.pid);
  write_end.reset();  // only the child writes
  if (spawn_rc != 0) {
    result.error = "CreateProcessW failed.";
    result.start_errno = spawn_rc;
    result.elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    return result;
  }
  Fd pidfd(open_pidfd(child.pid));

  const bool limited = request.timeout_seconds >= 1 && request.timeout_seconds < kNoLimitSeconds;
  const auto deadline = start + std::chrono::seconds(limited ? request.timeout_seconds : 0);
  const std::uint64_t cap = request.max_output_bytes;

  bool wait_failed = false;
  for (;;) {
    if (request.cancel_requested && request.cancel_requested()) {
      result.cancelled = true;
      result.error = "Process cancelled.";
      child.kill_and_wait(kCancelExitCode);
      break;
    }
    int wait_ms = kPassMs;
    if (limited) {
      const auto now = Clock::now();
      if (now >= deadline) {
        result.timed_out = true;
        child.kill_and_wait(kTimeoutExitCode);
        break;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      wait_ms = static_cast<int>(std::min<long long>(wait_ms, left));
    }
    pollfd fds[2];
    nfds_t count = 0;
    if (pidfd.fd >= 0) fds[count++] = {pidfd.fd, POLLIN, 0};
    if (read_end.fd >= 0) fds[count++] = {read_end.fd, POLLIN, 0};
    const int pr = poll_ ? poll_(fds, count, wait_ms) : ::poll(fds, count, wait_ms);
    if (pr < 0 && errno != EINTR) {
      wait_failed = true;
    }
    read_pipe_available(read_end.fd, result, cap);
    // A pipe whose writers are all gone would wake every poll; stop watching it.
    if (read_end.fd >= 0 && count > 0 && (fds[count - 1].revents & (POLLHUP | POLLERR)) &&
        !(fds[count - 1].revents & POLLIN)) {
      read_end.reset();
    }
    if (!wait_failed && child.try_reap(wait_failed)) break;
    if (wait_failed) {
      // Never leave a program running that nobody is waiting for any more.
      result.error = "WaitForSingleObject failed.";
      child.kill_and_wait(0);
      break;
    }
  }
  read_pipe_available(read_end.fd, result, cap);
  // The group keeps the leader's id while any member lives, so the id cannot
  // name somebody else's processes yet.
  if (request.end_process_group_on_exit && child.reaped) ::kill(-child.pid, SIGKILL);

  result.exit_code = child.exit_code();
  if (wait_failed) result.exit_code = 0;  // not available
  result.elapsed_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  result.ok = !result.timed_out && result.error.empty() && result.exit_code == 0;
  return result;
}

}  // namespace qor
