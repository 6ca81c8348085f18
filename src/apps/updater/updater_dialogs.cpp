/*
 * Shows the updater's messages and gives the user a way to the installer download page. A box is
 * tried on X11 first and falls back to standard error, where a fixed answer stands in for the
 * user's. The two download dialogs build their text, show it and pass the answer to
 * offer_download_page, which opens the page through xdg-open on Yes or copies the address with
 * xclip or xsel on No. If that helper fails, the address is shown in a further box so it can still
 * be read.
 */
#include "apps/updater/internal/updater_dialogs.h"

#include "apps/updater/internal/updater_x11.h"

#include "core/text_encoding.h"
#include "platform/installation.h"
#include "platform/process_runner.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to the clipboard tools unchanged, because they find the X server through DISPLAY in the
// environment.
extern char** environ;

namespace qor::updater {

namespace {

constexpr const char* kBuiltInInstallerPage = "https://download.zelvo.invalid/installer";

// Returns the first PATH directory's copy of the program that this user may execute, or an empty
// string if there is none. An unset PATH is replaced by two standard directories.
std::string find_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    const auto colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    // An empty entry traditionally means the current directory. It is skipped, so with "/a::/b"
    // only /a and /b are searched.
    if (!dir.empty()) {
      const std::string candidate = dir + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // No colon left means the entry just tested was the last one.
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

// Writes `text` to the program's standard input and waits at most 10 s for
// it to exit; the clipboard tools fork a server and the first process exits
// once it holds the selection.
bool feed_and_wait(const std::string& program, const std::vector<std::string>& args, const std::string& text) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child. If it inherited the write end, it would
  // hold its own input open and never see end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on descriptor 0 does not carry the close-on-exec flag, so it is the one end that
  // survives into the tool.
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  std::vector<char*> argv;
  // argv only points into `program` and `args`, so both must stay alive and unchanged until
  // posix_spawn returns.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  if (rc != 0) {
    ::close(fds[1]);
    return false;
  }
  // A broken pipe must not end the updater.
  struct sigaction ignore {};
  // The signal setting belongs to the whole process, so the old one is saved here and put back as
  // soon as the writing is over.
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  std::size_t done = 0;
  // A pipe may take only part of the text: if 100 bytes are offered and 60 accepted, the next
  // round starts at offset 60. Should the tool exit early, write fails with EPIPE, since the
  // parent's read end is already closed, and the loop stops with `done` short.
  while (done < text.size()) {
    const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fds[1]);
  ::sigaction(SIGPIPE, &previous, nullptr);
  // A pidfd becomes readable when the process exits, which lets poll wait with a time limit that
  // waitpid does not offer.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int polled = 0;
    do {
      polled = ::poll(&p, 1, 10000);
    } while (polled < 0 && errno == EINTR);
    ::close(pidfd);
    // Zero means the time ran out. After the kill, waitpid reports a signal instead of a normal
    // exit, so the function returns false.
    if (polled == 0) {
      ::kill(pid, SIGKILL);
    }
  }
  int status = 0;
  // Collects the child so it does not remain as a zombie, and starts again when a signal
  // interrupts the wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A clean exit is not enough: a tool that quit before reading all the text would leave a cut-off
  // address on the clipboard.
  return done == text.size() && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const char* kind_label(BoxKind kind) {
  switch (kind) {
    case BoxKind::error: return "error";
    case BoxKind::warning: return "warning";
    case BoxKind::information: return "information";
  }
  return "error";
}

// Cancel falls through both branches and does nothing. The fallback boxes have only an OK button,
// so a failed helper cannot lead to a second round of choices.
void offer_download_page(BoxAnswer answer, const std::string& address) {
  if (answer == BoxAnswer::yes) {
    if (!shell_open(address)) {
      show_message_box("Cannot open browser automatically.\n\n" + address, BoxKind::warning, BoxButtons::ok);
    }
  } else if (answer == BoxAnswer::no) {
    if (!copy_text_to_clipboard(address)) {
      show_message_box("Cannot copy download link to clipboard.\n\n" + address, BoxKind::warning, BoxButtons::ok);
    }
  }
}

}  // namespace

BoxAnswer show_message_box(const std::string& text, BoxKind kind, BoxButtons buttons) {
  // An empty optional means that no answer came from X11, and the message then goes to standard
  // error.
  if (const std::optional<BoxAnswer> answer = show_x11_message_box(kUpdaterBoxTitle, text, kind, buttons)) {
    return *answer;
  }
  std::fprintf(stderr, "%s (%s):\n%s\n", kUpdaterBoxTitle, kind_label(kind), text.c_str());
  std::fflush(stderr);
  // Nobody can answer on the console: a choice box ends as No, so the
  // download page is at least offered through the clipboard.
  return buttons == BoxButtons::ok ? BoxAnswer::ok : BoxAnswer::no;
}

std::string installer_download_page_url(const std::string& address) {
  return address.empty() ? std::string(kBuiltInInstallerPage) : address;
}

std::string apply_failure_message_text(const std::string& details) {
  return "Automatic update failed during apply stage.\n\n" +
         (details.empty() ? std::string("No additional error details.") : details) +
         "\n\nDownload and run the current ZELVO installer from:\n" + installer_download_page_url("") +
         "\n\nUse Yes to open the download page now, No to copy the link to clipboard.";
}

std::string manual_install_instructions_text(const std::string& address) {
  return installer_migration_notice_text() + "\n\nDownload and run the current ZELVO installer from:\n" +
         installer_download_page_url(address) +
         "\n\nAfter installation, close this old copy and start ZELVO from the Start Menu/Desktop shortcut or "
         "from the folder chosen in the installer.\n\nYes opens the download page now. No copies the link to the "
         "clipboard.";
}

// Text that is empty or not valid UTF-8 is replaced as a whole by a fixed sentence, so the box is
// not given bytes it cannot draw.
void show_updater_failed_message(const std::string& text) {
  const bool usable = !text.empty() && is_valid_utf8(text);
  show_message_box(usable ? text : std::string("Updater failed."), BoxKind::error, BoxButtons::ok);
}

// No address is passed in, so the text and the offered page both use the built-in one and agree
// with each other.
void show_update_failure_dialog(const std::string& message) {
  const BoxAnswer answer =
      show_message_box(apply_failure_message_text(message), BoxKind::error, BoxButtons::yes_no_cancel);
  offer_download_page(answer, installer_download_page_url(""));
}

void show_installer_migration_dialog(const std::string& address) {
  // Resolved by the same function that the message text uses, so the page opened or copied is the
  // one the user has just read.
  const std::string page = installer_download_page_url(address);
  const BoxAnswer answer =
      show_message_box(manual_install_instructions_text(address), BoxKind::information, BoxButtons::yes_no_cancel);
  offer_download_page(answer, page);
}

bool shell_open(const std::string& text) {
  if (text.empty()) return false;
  ProcessRunRequest request;
  request.executable = "xdg-open";
  request.arguments = {text};
  // Keeps a hanging desktop helper from blocking the updater; a run that does not end well leads
  // the caller to show the address instead.
  request.timeout_seconds = 10;
  return ProcessRunner().run(request).ok;
}

// The first tool found decides the result: if xclip is installed but fails, xsel is not tried.
// False also covers empty text and a system with neither tool.
bool copy_text_to_clipboard(const std::string& text) {
  if (text.empty()) return false;
  if (const std::string xclip = find_in_path("xclip"); !xclip.empty()) {
    return feed_and_wait(xclip, {"-selection", "clipboard"}, text);
  }
  if (const std::string xsel = find_in_path("xsel"); !xsel.empty()) {
    return feed_and_wait(xsel, {"--clipboard", "--input"}, text);
  }
  return false;
}

}  // namespace qor::updater
