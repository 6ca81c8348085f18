/*
 * Runs a program with its standard output and error captured through pipes, under time limits. The
 * constructor starts it and opens a pidfd, so that pump can wait for output and for the program's
 * end in a single poll. The waiting methods call pump and then look at the exit code, so output is
 * collected only while one of them runs. run_tool does the whole sequence for a program expected
 * to end by itself.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>

extern char** environ;

namespace qor::test {
namespace {

// Starts from this process's environment and applies the changes on top: a value sets or replaces
// a variable, an empty optional removes it.
std::vector<std::string> merged_environment(const EnvChanges& changes) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// The pointers lead into the strings' own buffers, so texts must stay alive and unchanged while
// they are used. The final null marks the end of the array.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// The -1 makes a second call harmless and tells pump that this stream is finished.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env, int extra_fd,
                           const std::string& working_folder) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of started programs. A stray copy of a write
  // end would keep the reader from seeing end of file.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("test: pipe failed");
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    throw std::runtime_error("test: pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // dup2 onto itself clears close-on-exec for the descriptor handed over.
  if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&actions, extra_fd, extra_fd);
  if (!working_folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
  std::vector<std::string> args = argv;
  std::vector<std::string> vars = merged_environment(env);
  auto arg_ptrs = pointers(args);
  auto env_ptrs = pointers(vars);
  const int rc = ::posix_spawnp(&pid_, arg_ptrs[0], &actions, nullptr, arg_ptrs.data(), env_ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  // The spawn call returns its error number instead of setting errno. A constructor that throws
  // gets no destructor call, so the failure paths close the descriptors themselves.
  if (rc != 0) {
    close_fd(out_fd_);
    close_fd(err_fd_);
    throw std::runtime_error("test: cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  // A pidfd becomes readable when the process ends, which lets poll watch it beside the pipes.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd_ < 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    close_fd(out_fd_);
    close_fd(err_fd_);
    throw std::runtime_error("test: pidfd_open failed");
  }
}

ChildProcess::~ChildProcess() {
  // A known exit code means the child was already reaped; its pid may belong to another process by
  // now and must not be signalled.
  if (!exit_code_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  close_fd(pidfd_);
  close_fd(out_fd_);
  close_fd(err_fd_);
}

void ChildProcess::pump(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (exit_code_ && out_fd_ < 0 && err_fd_ < 0) return;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cast truncates toward zero, so a deadline missed by under a millisecond still gets one
    // poll that does not wait.
    if (left.count() < 0) return;
    // Once the program has ended only what is already in the pipes is read:
    // a child of its own may keep them open.
    if (exit_code_) left = std::chrono::milliseconds(0);
    pollfd fds[3];
    nfds_t n = 0;
    if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
    if (!exit_code_) fds[n++] = {pidfd_, POLLIN, 0};
    const int ready = ::poll(fds, n, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) throw std::runtime_error("test: poll failed");
    if (ready == 0 && exit_code_) return;
    if (ready <= 0) continue;
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == pidfd_) {
        int status = 0;
        if (::waitpid(pid_, &status, 0) == pid_) {
          // Death by a signal is reported the way shells do it: SIGKILL, number 9, gives 137.
          exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        continue;
      }
      char buffer[65536];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      int& fd = fds[i].fd == out_fd_ ? out_fd_ : err_fd_;
      std::string& sink = fds[i].fd == out_fd_ ? out_ : err_;
      if (got > 0) {
        sink.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // End of file and real read errors both retire the stream; an interrupted read is tried
        // again on the next pass.
        close_fd(fd);
      }
    }
  }
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds limit) {
  pump(limit);
  return exit_code_;
}

// Takes the full limit when the program keeps running, and returns early once it has ended and its
// output is drained.
bool ChildProcess::running_after(std::chrono::milliseconds limit) {
  pump(limit);
  return !exit_code_;
}

ToolResult run_tool(const std::vector<std::string>& argv, const EnvChanges& env, std::chrono::milliseconds limit) {
  ChildProcess child(argv, env);
  const auto code = child.wait_exit(limit);
  // Throwing destroys child, whose destructor kills and reaps the program.
  if (!code) throw std::runtime_error("test: " + argv[0] + " did not end in time");
  return {*code, child.out(), child.err()};
}

}  // namespace qor::test
