/*
 * Runs the whole launch of the updater from a private copy. UpdaterLaunchRequest::launch validates
 * the request, finds the helper beside the restart program, and hands it to staging; staging
 * sweeps old folders, makes a new one and fills it, and only then is the copy started. Each step
 * returns false at the first failure and leaves its message in the caller's error string, so a
 * later step runs only on complete results from the one before. File copies go through one retry
 * loop that works with errno values, which are turned into text only when the copy is given up.
 */
#include "update/updater_staging.h"

#include "core/ascii_text.h"
#include "platform/process_runner.h"
#include "update/update_helpers.h"
#include "update/update_trace.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qor::update {
namespace fs = std::filesystem;

namespace {

// Pauses fall between attempts, so eight attempts mean at most seven pauses: 7 * 200 ms = 1.4 s of
// waiting per file.
constexpr int kCopyAttempts = 8;
constexpr std::chrono::milliseconds kCopyRetryPause{200};
constexpr const char* kStagedUpdaterName = "qor_updater";
constexpr const char* kTrustFileName = "update_trust.json";
// Bounds only what is parsed in search of the CA name. A longer record is still copied whole, but
// is treated as naming no CA file.
constexpr std::size_t kTrustFileCap = 65536;

// Returns false so that a caller can report and leave in one statement. A null error pointer drops
// the message.
bool staging_failed(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
  return false;
}

// Owns one descriptor; a negative value means nothing to close. Copying is deleted because two
// owners would close the same number twice, and by then it could belong to another open file.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Deleter for unique_ptr, which skips it for a null pointer, so a failed opendir needs no special
// handling.
struct StagingDirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// 0 or the errno of the failed step.
int copy_file_once(const std::string& source, const std::string& target, mode_t mode) {
  // The source is opened before the target, so a missing or unreadable source leaves an existing
  // target untruncated.
  const Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  // The return value is taken before the Fd destructors run, so a close during cleanup cannot
  // overwrite the errno reported here and below.
  if (in.fd < 0) return errno;
  // With O_NOFOLLOW a symbolic link as the last part of the target fails with ELOOP instead of
  // being written through. That code is not retried.
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (out.fd < 0) return errno;
  // open() applies the umask and ignores the mode for a file that already exists. With umask 0177,
  // a requested 0700 would come out as 0600 and the staged program could not be executed.
  if (::fchmod(out.fd, mode) != 0) return errno;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    // write() may accept less than it was given. If n is 65536 and the first call takes 40000, the
    // next one starts at offset 40000 with the remaining 25536.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.fd, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno;
      done += w;
    }
  }
  // A failed close can mean lost data: it is reported, not dropped.
  const int fd = out.fd;
  // Ownership is given up before the explicit close, otherwise the destructor would close the same
  // number again.
  out.fd = -1;
  return ::close(fd) == 0 ? 0 : errno;
}

// Conditions that may pass by themselves, such as a program file still being executed. For other
// codes another attempt is not made.
bool is_retried(int code) { return code == EACCES || code == EPERM || code == EBUSY || code == ETXTBSY; }

const char* copy_failure_reason(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      return "missing_path";
    case EACCES:
    case EPERM:
      return "permission_or_lock";
    case EBUSY:
    case ETXTBSY:
      return "lock";
    default:
      return "filesystem_error";
  }
}

std::string temporary_folder() {
  const char* dir = std::getenv("TMPDIR");
  // An unset and an empty TMPDIR both give /tmp. Trailing slashes are cut so that names can be
  // joined with "/": "/var/tmp//" becomes "/var/tmp", while "/" stays.
  std::string base = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

// A real regular file (a link is not followed).
bool is_plain_file(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The CA file the trust record beside the updater names, when it is a bare
// file name (resolved beside the record); an absolute path needs no copy.
std::string trust_ca_file_name(const fs::path& trust_file) {
  std::ifstream in(trust_file, std::ios::binary);
  std::string text;
  // One byte more than the cap is requested, so an oversized file shows up as 65537 bytes without
  // being read to its end. A shorter file sets the stream's fail state, yet gcount still gives the
  // bytes read; a file that cannot be opened gives 0.
  text.resize(kTrustFileCap + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kTrustFileCap) return {};
  // With exceptions turned off, malformed or empty text yields a discarded value, which is not an
  // object and so ends in the empty result.
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) return {};
  const auto it = doc.find("tls_ca_file");
  if (it == doc.end() || !it->is_string()) return {};
  const std::string name = it->get<std::string>();
  // The name is later appended to both the source and the staging folder, so anything that could
  // lead out of them is refused: "ca.pem" passes, "../ca.pem" and "/etc/ca.pem" do not.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return {};
  return name;
}

std::int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string describe_copy_failure(const std::string& label, const std::string& source, const std::string& target,
                                  int error_code, int attempts) {
  std::string text = label + ": ";
  // An empty source or target is left out of the text altogether rather than shown as empty
  // quotes.
  if (!source.empty()) text += "source='" + source + "', ";
  if (!target.empty()) text += "target='" + target + "', ";
  text += "reason=";
  text += copy_failure_reason(error_code);
  text += ", code=" + std::to_string(error_code);
  const std::string message = trim_ascii_whitespace(std::strerror(error_code));
  if (!message.empty()) text += ", message='" + message + "'";
  if (attempts > 1) text += ", attempts=" + std::to_string(attempts);
  return text;
}

bool copy_file_with_retries(const std::string& source, const std::string& target, const std::string& label,
                            std::string* error, const CopyFileOptions& options) {
  int code = 0;
  int attempts = 0;
  // Waiting happens at the top and only after a failed attempt, so the last failure is reported
  // without a further pause. A lasting EBUSY ends with attempts at 8; ENOENT ends the loop with
  // attempts at 1, and the message then omits the count.
  while (attempts < kCopyAttempts) {
    if (attempts > 0) {
      if (options.sleep) {
        options.sleep(kCopyRetryPause);
      } else {
        std::this_thread::sleep_for(kCopyRetryPause);
      }
    }
    ++attempts;
    code = options.copier ? options.copier(source, target, options.mode) : copy_file_once(source, target, options.mode);
    if (code == 0) return true;
    if (!is_retried(code)) break;
  }
  return staging_failed(error, describe_copy_failure(label, source, target, code, attempts));
}

// Paths are collected first and removed after the walk, so this loop does not alter the folder
// while readdir is going through it.
void remove_stale_updater_launch_dirs() {
  const std::string base = temporary_folder();
  const std::unique_ptr<DIR, StagingDirClose> dir(::opendir(base.c_str()));
  if (!dir) return;
  const std::time_t now = std::time(nullptr);
  const uid_t me = ::geteuid();
  const std::string prefix = kUpdaterLaunchDirPrefix;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat st{};
    // The entry is examined relative to the open folder and without following links, so a link
    // bearing the prefix is seen as a link and fails the directory test below.
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) || st.st_uid != me) continue;
    // An age of exactly 604800 seconds qualifies for removal, 604799 does not, and a modification
    // time in the future keeps the folder.
    if (st.st_mtime > now || now - st.st_mtime < kStaleUpdaterLaunchDirSeconds) continue;
    stale.push_back(base + "/" + name);
  }
  for (const std::string& path : stale) {
    // remove_all removes links inside the folder as links, never their targets.
    std::error_code ec;
    // The error_code overload lets the loop go on to the next folder when one cannot be removed.
    fs::remove_all(path, ec);
  }
}

std::string create_updater_launch_dir() {
  std::string pattern = temporary_folder() + "/" + kUpdaterLaunchDirPrefix + std::to_string(monotonic_ns()) + "_" +
                        std::to_string(::getpid()) + "_XXXXXX";
  // mkdtemp replaces the six X characters in the string's own buffer, so after success the pattern
  // holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// The result is cleared first and assigned only after the last check, so a false return leaves it
// empty.
bool locate_installed_updater_helper(const fs::path& restart_exe, fs::path& updater, std::string* error) {
  updater.clear();
  if (!is_restart_program_name(restart_exe.string())) return staging_failed(error, "Restart executable path is invalid.");
  const fs::path program = normalize_update_path(restart_exe, "Restart executable", error);
  if (program.empty()) return false;
  const fs::path folder = normalize_update_path(program.parent_path(), "Restart executable parent", error);
  if (folder.empty()) return false;

  fs::path found;
  const std::unique_ptr<DIR, StagingDirClose> dir(::opendir(folder.c_str()));
  if (dir) {
    // The order is a preference: zelvo_updater wins when both exist. Names are compared exactly,
    // including case, and the stream is rewound because each candidate needs a full walk.
    for (const char* candidate : {"zelvo_updater", "qor_updater"}) {
      ::rewinddir(dir.get());
      while (const dirent* entry = ::readdir(dir.get())) {
        if (std::strcmp(entry->d_name, candidate) != 0) continue;
        std::error_code ec;
        // The comparison resolves links and gives false when the path cannot be resolved, so a
        // dangling link leaves found empty and the next candidate is tried.
        if (fs::equivalent(folder / entry->d_name, folder / candidate, ec)) found = folder / candidate;
        break;
      }
      if (!found.empty()) break;
    }
  }
  // A folder that cannot be opened also ends here, with the same message.
  if (found.empty()) return staging_failed(error, "Updater helper must be named zelvo_updater or qor_updater.");
  const fs::path normal = normalize_update_path(found, "Updater helper", error);
  if (normal.empty()) return false;
  std::error_code ec;
  if (!fs::is_regular_file(normal, ec)) return staging_failed(error, "Updater helper must exist and be a regular file.");
  // Checked again on the normalized path, so a helper whose normalized location is in another
  // folder is refused.
  if (normal.parent_path() != folder) return staging_failed(error, "Updater helper must be next to the restart executable.");
  updater = normal;
  return true;
}

// The outputs are cleared at the start and filled only after every copy has succeeded, so a caller
// never receives the path of a half-filled folder.
bool stage_isolated_updater_helper(const fs::path& installed_updater, std::string& staged_updater,
                                   std::string& staging_dir, std::vector<std::string>* copied, std::string* error) {
  staged_updater.clear();
  staging_dir.clear();
  if (copied != nullptr) copied->clear();
  std::error_code ec;
  if (!fs::is_regular_file(installed_updater, ec)) {
    return staging_failed(error, "Updater helper is missing: " + installed_updater.string());
  }
  remove_stale_updater_launch_dirs();
  const std::string dir = create_updater_launch_dir();
  if (dir.empty()) return staging_failed(error, "Cannot create temporary updater helper directory.");

  const std::string staged = dir + "/" + kStagedUpdaterName;
  CopyFileOptions program_copy;
  // The copy must be executable by its owner. The files beside it keep the 0600 default.
  program_copy.mode = 0700;
  if (!copy_file_with_retries(installed_updater.string(), staged, "helper staging copy failed", error,
                              program_copy)) {
    return false;
  }

  // What the staged updater reads beside itself: its trust record and the
  // CA file that record names.
  const fs::path source_dir = installed_updater.parent_path();
  std::vector<std::string> beside;
  if (is_plain_file(source_dir / kTrustFileName)) {
    beside.push_back(kTrustFileName);
    const std::string ca = trust_ca_file_name(source_dir / kTrustFileName);
    // The record is already on the list, and a CA file named like the staged program would
    // overwrite the program just copied.
    if (!ca.empty() && ca != kTrustFileName && ca != kStagedUpdaterName) beside.push_back(ca);
  }
  std::vector<std::string> done;
  for (const std::string& name : beside) {
    // A CA file that is absent or a link is skipped without failing the staging; a copy that was
    // begun and failed does fail it.
    if (!is_plain_file(source_dir / name)) continue;
    if (!copy_file_with_retries((source_dir / name).string(), dir + "/" + name,
                                "helper runtime DLL staging copy failed", error)) {
      return false;
    }
    done.push_back(name);
  }
  staged_updater = staged;
  staging_dir = dir;
  if (copied != nullptr) *copied = std::move(done);
  return true;
}

bool start_isolated_updater_helper(const std::string& staged_updater, const std::string& staging_dir,
                                   const UpdaterLaunchRequest& request, std::string* error) {
  ProcessRunRequest start;
  start.executable = staged_updater;
  start.arguments = build_updater_arguments(request);
  // The child gets the staging folder as its working directory instead of the caller's, which may
  // lie inside the installation being replaced.
  start.working_directory = staging_dir;
  if (!start_detached_process(start).ok) {
    return staging_failed(error, "Cannot launch isolated updater helper process: helper='" + staged_updater +
                           "', runtime_dir='" + staging_dir + "'.");
  }
  return true;
}

bool launch_isolated_updater_helper(const fs::path& installed_updater, const UpdaterLaunchRequest& request,
                                    std::string* error) {
  std::string staged;
  std::string dir;
  std::vector<std::string> copied;
  if (!stage_isolated_updater_helper(installed_updater, staged, dir, &copied, error)) return false;
  // Recorded between staging and start, so the paths are passed to the trace even when the start
  // then fails.
  append_update_trace_event("launch_isolated_updater_helper", {{"installed_helper", installed_updater.string()},
                                                               {"isolated_helper", staged},
                                                               {"runtime_dir", dir},
                                                               {"copied_runtime_dlls", std::to_string(copied.size())}});
  return start_isolated_updater_helper(staged, dir, request, error);
}

// An empty path from the UTF-8 conversion means failure, with the message already set by the
// conversion.
bool UpdaterLaunchRequest::launch(std::string* error) const {
  if (!validate(error)) return false;
  const fs::path restart = path_from_utf8(restart_exe, "Restart executable", error);
  if (restart.empty()) return false;
  fs::path updater;
  if (!locate_installed_updater_helper(restart, updater, error)) return false;
  return launch_isolated_updater_helper(updater, *this, error);
}

}  // namespace qor::update
