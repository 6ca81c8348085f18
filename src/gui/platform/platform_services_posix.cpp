// The POSIX side of the platform services: the freedesktop.org trash, the
// program path, the components folder, the AI pack installer run (its own
// process group stands in for a kill-on-close job) and the updater hand-over.
// The boxes and the file browser are the installed platform UI's.

#include "gui/platform/platform_services.h"

#include "core/logger.h"
#include "platform/installation.h"
#include "platform/process_runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>

namespace qor::gui::runtime {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1048576;
// The model watch reports at size marks as well as at every 5 %. Above 500 MiB, 5 % is more than
// 25 MiB, so there the size marks come more often.
constexpr std::uint64_t kSizeMarkStep = 25 * kMiB;

// Guards both launcher_slot and identity_slot, so launch_updater_and_close copies the two in one
// step.
std::mutex& launcher_mutex() {
  static std::mutex m;
  return m;
}
UpdaterLauncher& launcher_slot() {
  static UpdaterLauncher launcher;
  return launcher;
}
ProcessIdentityProvider& identity_slot() {
  static ProcessIdentityProvider provider;
  return provider;
}

// The answers of a process without an application, worded as the Qt dialogs
// word theirs when none can be made.
class NoApplicationUi final : public PlatformUi {
 public:
  void show_message_box(const PlatformMessageBoxRequest&) override {}
  // 2 (keep) unless the caller set another default.
  int choose_old_folder_action(const OldFolderChoiceRequest& request) override { return request.default_choice; }
  // 2 is the "Cancel" answer, whichever options the request wanted shown.
  int show_choice_dialog(const PlatformChoiceRequest&) override { return 2; }
  PlatformFolderResult open_folder(const std::string&) override { return {false, "Qt application is not available."}; }
  void close_for_update(NativeWindowHandle) override {}
};

std::atomic<PlatformUi*>& ui_slot() {
  static std::atomic<PlatformUi*> ui{nullptr};
  return ui;
}

// Reads the slot on each call, so a UI installed later serves the next request, and callers need
// no null check.
PlatformUi& platform_ui() {
  static NoApplicationUi none;
  PlatformUi* ui = ui_slot().load(std::memory_order_acquire);
  return ui != nullptr ? *ui : none;
}

void set_error(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

// ---- trash ---------------------------------------------------------------

std::string trash_recycle_failure(int code) {
  return "SHFileOperationW recycle-bin delete failed. code=" + std::to_string(code);
}

// Percent-encoding of a trash info path: bytes outside the unreserved set
// and "/" are escaped.
std::string encode_trash_path(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned matters: as a signed char, a byte from 0x80 up would be negative and index before the
  // start of `hex`.
  for (unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      // A space (0x20) becomes "%20"; the UTF-8 bytes C3 A9 become "%C3%A9".
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Makes `dir` for its owner alone, or accepts a folder already there. Just the last component is
// created, so a missing parent is a failure.
bool make_private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st {};
  // lstat does not follow links: a symbolic link in this place is refused even when it points to a
  // folder.
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The top folder of the mount that holds `path` (the last ancestor on the
// same device).
fs::path mount_top(const fs::path& path, dev_t device) {
  fs::path top = path;
  // With a volume mounted at /mnt/disk and `path` /mnt/disk/a/b, the walk accepts /mnt/disk/a and
  // /mnt/disk, stops at /mnt because its device differs, and returns /mnt/disk.
  for (fs::path up = path.parent_path(); !up.empty(); up = up.parent_path()) {
    struct stat st {};
    if (::stat(up.c_str(), &st) != 0 || st.st_dev != device) break;
    top = up;
    // The parent of "/" is "/" again, so without this stop the loop would not end for a path on
    // the root file system.
    if (up == up.root_path()) break;
  }
  return top;
}

struct TrashPlace {
  fs::path root;      // holds files/ and info/
  fs::path info_base;  // the info file's Path= is relative to this (empty: absolute)
};

// The home trash when it lies on the folder's device, else the volume's
// ".Trash-<uid>": a rename never crosses file systems, so nothing is ever
// copied and deleted.
bool find_trash(const fs::path& folder, dev_t device, TrashPlace& place, int& code) {
  const std::string data_home = qor::read_local_app_data_utf8();
  if (!data_home.empty()) {
    struct stat st {};
    const fs::path home(data_home);
    // The device of the data folder is compared, not that of "Trash", which may not exist yet.
    if (::stat(home.c_str(), &st) == 0 && st.st_dev == device) {
      place.root = home / "Trash";
      place.info_base.clear();
      if (!make_private_dir(place.root)) {
        code = errno;
        return false;
      }
      return true;
    }
  }
  // For /mnt/disk/a/b and user id 1000 this gives the trash /mnt/disk/.Trash-1000 and a Path= of
  // "a/b", which still holds when the volume is mounted elsewhere.
  const fs::path top = mount_top(folder, device);
  place.root = top / (".Trash-" + std::to_string(::getuid()));
  place.info_base = top;
  if (!make_private_dir(place.root)) {
    code = errno;
    return false;
  }
  return true;
}

// Local time without a zone, as the trash info format has it; its 19 characters and the closing
// zero fit the 32 bytes.
std::string deletion_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// Finds the trash, reserves a name by its info file, then moves the folder with a single rename. A
// failure after the reservation removes the info file again and leaves the folder where it was.
bool move_folder_to_trash(const std::string& path_text, std::string& error) {
  std::error_code ec;
  const fs::path folder = fs::absolute(fs::path(path_text), ec).lexically_normal();
  fs::path clean = folder;
  // "/data/old/" keeps its closing slash when normalised and so has no file name; its parent path
  // is "/data/old", which has the name "old" needed below.
  if (!clean.has_filename()) clean = clean.parent_path();
  struct stat st {};
  // lstat again: for a symbolic link, the link itself is looked at and later renamed, not what it
  // points to.
  if (ec || ::lstat(clean.c_str(), &st) != 0) {
    error = trash_recycle_failure(ec ? ec.value() : errno);
    return false;
  }
  TrashPlace place;
  int code = 0;
  if (!find_trash(clean, st.st_dev, place, code)) {
    error = trash_recycle_failure(code);
    return false;
  }
  const fs::path files = place.root / "files";
  const fs::path info = place.root / "info";
  if (!make_private_dir(files) || !make_private_dir(info)) {
    error = trash_recycle_failure(errno);
    return false;
  }
  const std::string original =
      place.info_base.empty() ? clean.string() : clean.lexically_relative(place.info_base).string();
  const std::string base = clean.filename().string();
  // A folder "old" is tried as "old", then "old.2", "old.3" and so on up to "old.9999"; after that
  // the move fails with EEXIST.
  for (int n = 1; n < 10000; ++n) {
    const std::string name = n == 1 ? base : base + "." + std::to_string(n);
    const fs::path info_file = info / (name + ".trashinfo");
    // The info file reserves the name: O_EXCL makes two trashings never share it.
    const int fd = ::open(info_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      // Just a taken name moves on to the next number; other errors end the attempt.
      if (errno == EEXIST) continue;
      error = trash_recycle_failure(errno);
      return false;
    }
    const std::string text =
        "[Trash Info]\nPath=" + encode_trash_path(original) + "\nDeletionDate=" + deletion_date() + "\n";
    // A short write counts as a failure too, since a cut-off info file could not tell where the
    // folder came from.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Kept now because close and unlink may change errno.
    const int write_errno = errno;
    ::close(fd);
    if (!written) {
      ::unlink(info_file.c_str());
      error = trash_recycle_failure(write_errno);
      return false;
    }
    const fs::path target = files / name;
    struct stat taken {};
    // rename would silently replace an empty folder at the target, so a taken name is passed over
    // and its reservation given back.
    if (::lstat(target.c_str(), &taken) == 0) {  // a stray entry without info
      ::unlink(info_file.c_str());
      continue;
    }
    if (::rename(clean.c_str(), target.c_str()) != 0) {
      const int rename_errno = errno;
      ::unlink(info_file.c_str());
      error = trash_recycle_failure(rename_errno);
      return false;
    }
    return true;
  }
  error = trash_recycle_failure(EEXIST);
  return false;
}

// ---- installer -----------------------------------------------------------

std::string megabytes(std::uint64_t bytes) {
  // Tenths, rounded; integer arithmetic keeps the point whatever the locale.
  const std::uint64_t tenths = (bytes * 10 + kMiB / 2) / kMiB;
  // 1572864 bytes give 15 tenths and so "1.5 MB"; the unit here is 1048576 bytes.
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

// Turns the growth of the model file into occasional status lines. run() is called at each poll
// and once more after the installer has ended; the two marks it keeps in between hold back
// repeats. It refers to the request without copying it, so the request must outlive it.
class ModelWatch {
 public:
  explicit ModelWatch(const AiPackInstallerRequest& request) : request_(request) {}

  void run() {
    // An expected size of zero switches the watch off, which also keeps the division below from
    // dividing by zero.
    if (request_.model_path.empty() || request_.expected_model_bytes == 0) return;
    std::error_code ec;
    // A file that does not exist yet is normal early in the run: nothing is reported and the marks
    // stay.
    if (!fs::is_regular_file(request_.model_path, ec) || ec) return;
    const std::uint64_t size = fs::file_size(request_.model_path, ec);
    if (ec || size == 0) return;
    const std::uint64_t expected = request_.expected_model_bytes;
    const std::uint64_t percent = size * 100 / expected;
    // Passing either mark is enough, and a complete file needs neither. With 200 MiB expected and
    // 30 MiB written, percent is 15: the first marks, 5 % and 25 MiB, are both passed, one line
    // goes out, and the marks move to 20 % and 50 MiB.
    if (percent < next_percent_ && size < next_size_ && size < expected) return;
    while (next_percent_ <= percent) next_percent_ += 5;
    while (next_size_ <= size) next_size_ += kSizeMarkStep;
    if (request_.status) {
      // The percentage is capped at 100 for a file larger than expected; the sizes are shown as
      // they are.
      request_.status("AI pack installer writing model " + std::to_string(std::min<std::uint64_t>(percent, 100)) +
                      "% (" + megabytes(size) + " / " + megabytes(expected) + ")");
    }
  }

 private:
  const AiPackInstallerRequest& request_;
  std::uint64_t next_percent_ = 5;
  std::uint64_t next_size_ = kSizeMarkStep;
};

// Runs the installer through ProcessRunner and blocks until that returns. The runner's cancel
// question doubles as the clock tick: model progress, "running" lines and the time limit are all
// handled inside it, so they advance as often as the runner asks.
bool run_installer(const AiPackInstallerRequest& request, const InstallerRunTiming& timing, std::string& error) {
  if (request.installer_path.empty()) {
    error = "Installer path is empty.";
    return false;
  }
  // It runs in its own folder: its path and its log's are whole.
  std::error_code whole_ec;
  fs::path installer = fs::absolute(request.installer_path, whole_ec);
  if (whole_ec) installer = request.installer_path;
  const fs::path folder = installer.parent_path();
  const fs::path log = folder / (installer.stem().string() + ".install.log");
  std::error_code ec;
  // Otherwise a log from an earlier run could pass for this one's. A missing log or a failed
  // removal is ignored.
  fs::remove(log, ec);

  qor::ProcessRunRequest run;
  // A path is still relative here just when it could not be made absolute; a bare "setup" then
  // becomes "./setup", so that it names a file and not a command to look up.
  run.executable = installer.is_relative() && !installer.has_parent_path() ? "./" + installer.string()
                                                                          : installer.string();
  run.arguments = {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-", "/LOG=" + log.string()};
  run.working_directory = folder.string();
  run.hide_window = true;
  run.end_process_group_on_exit = true;
  qor::Logger::info("AI pack installer: ", "\"" + installer.string() +
                                               "\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP- /LOG=\"" +
                                               log.string() + "\"");

  const auto now = [&timing] { return timing.now ? timing.now() : std::chrono::steady_clock::now(); };
  const auto start = now();
  auto last_poll = start;
  bool first_poll = true;
  auto next_status = std::chrono::milliseconds(5000);
  bool timed_out = false;
  ModelWatch watch(request);
  bool started = false;
  run.cancel_requested = [&]() -> bool {
    // Nothing is running at the first question, so it asks for the caller's cancel and leaves the
    // poll, the watch and the limit alone.
    if (!started) {
      // The runner asks once before it starts the program.
      started = true;
      return request.cancel_requested && request.cancel_requested();
    }
    const auto t = now();
    // first_poll lets the first question after the start through without waiting for a whole poll
    // interval.
    if (first_poll || t - last_poll >= timing.poll) {
      first_poll = false;
      last_poll = t;
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(t - start);
      watch.run();
      // At 12300 ms the line says "12s" and the next mark becomes 15000, so a late poll skips
      // missed marks instead of sending several lines.
      if (elapsed >= next_status) {
        if (request.status) {
          request.status("AI pack installer running: " + std::to_string(elapsed.count() / 1000) + "s");
        }
        while (next_status <= elapsed) next_status += std::chrono::milliseconds(5000);
      }
      // Compared in whole milliseconds and strictly: with the default limit of 2699999, the run
      // times out from 2700000 ms, which is 45 minutes.
      if (elapsed > timing.limit) {
        timed_out = true;
        return true;
      }
    }
    // Asked on each call and not just at polls, so a cancel does not wait for the poll interval.
    return request.cancel_requested && request.cancel_requested();
  };

  const qor::ProcessRunResult result = qor::ProcessRunner().run(run);
  // The runner's error is matched by its exact text, so the wording here and in the runner must
  // change together.
  if (result.start_errno != 0 || (!result.cancelled && result.error == "CreateProcessW failed.")) {
    error = "Cannot launch AI pack installer. System error=" + std::to_string(result.start_errno);
    return false;
  }
  // Tested before `cancelled`: a time-out stops the runner by the same "true" as the caller's
  // cancel, and just this flag tells the two apart.
  if (timed_out) {
    error = "AI pack installer timed out.";
    return false;
  }
  if (result.cancelled) {
    error = "AI pack installer cancelled.";
    return false;
  }
  // The exit code counts only when the runner reports no error; otherwise 1 takes its place, so
  // the message cannot show a 0 for a failed run.
  const std::uint32_t exit_code = result.error.empty() ? result.exit_code : 1;
  // A last look, since the file may have grown after the final poll.
  watch.run();
  if (result.error.empty() && exit_code == 0) return true;
  error = "AI pack installer failed. Exit code=" + std::to_string(exit_code);
  return false;
}

// ---- the implementation ----------------------------------------------------

class ProductGuiPosixPlatformServices final : public ProductGuiPlatformServices {
 public:
  explicit ProductGuiPosixPlatformServices(InstallerRunTiming timing) : timing_(std::move(timing)) {}

  void show_message_box(const PlatformMessageBoxRequest& request) override { platform_ui().show_message_box(request); }
  int choose_old_folder_action(const OldFolderChoiceRequest& request) override {
    return platform_ui().choose_old_folder_action(request);
  }
  int show_choice_dialog(const PlatformChoiceRequest& request) override {
    return platform_ui().show_choice_dialog(request);
  }

  PlatformFolderResult open_folder(const std::string& path) override {
    if (path.empty()) return {false, "Folder path is empty."};
    struct stat st {};
    // stat follows links, so a link to a folder is accepted. The platform UI relies on this check
    // and is not asked about other paths.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {false, "Folder path does not exist."};
    return platform_ui().open_folder(path);
  }

  bool move_to_recycle_bin(const std::string& path, std::string* error) override {
    // Cleared first, so that success does not leave the text of an earlier call; a null `error` is
    // allowed.
    set_error(error, "");
    if (path.empty()) {
      set_error(error, "Archive root path is empty.");
      return false;
    }
    std::string text;
    if (move_folder_to_trash(path, text)) return true;
    set_error(error, text);
    return false;
  }

  fs::path current_executable_path() override { return fs::path(qor::current_executable_path_utf8()); }

  fs::path components_dir(const std::string& component_id) override {
    const std::string root = qor::read_local_app_data_utf8();
    // Without a data folder the answer is empty and not a relative path. The folder is merely
    // named here, not created.
    if (root.empty()) return {};
    return fs::path(root) / "ZELVO" / "components" / component_id;
  }

  bool run_ai_pack_installer(const AiPackInstallerRequest& request, std::string* error) override {
    set_error(error, "");
    std::string text;
    if (run_installer(request, timing_, text)) return true;
    set_error(error, text);
    return false;
  }

  // A copy the Debian package installed is updated by the package manager
  // alone: replacing its files would break dpkg's checksums, and the next
  // upgrade would undo it.
  bool platform_updater_owns_startup_checks() override { return package_managed(); }
  std::string platform_update_policy_text() override {
    if (package_managed()) return kPackageUpdatesText;
    return "Application update checks are handled by the shared updater.";
  }
  // Nothing to start: the package manager updates the copy on its own.
  PlatformActionResult request_platform_app_update() override { return {}; }
  PlatformActionResult request_platform_update_check() override {
    if (package_managed()) return {true, true, "ready", kPackageUpdatesText};
    return {};
  }

  PlatformActionResult launch_updater_and_close(const UpdaterLaunchOptions& options) override {
    UpdaterLauncher launcher;
    ProcessIdentityProvider identify;
    {
      // Copied under the lock but called after it is released, so a launcher or provider may
      // itself call the setters without a deadlock.
      std::lock_guard lock(launcher_mutex());
      launcher = launcher_slot();
      identify = identity_slot();
    }
    // Path and process id come from one source, because the updater request uses them together:
    // the id of the running program, its folder as the target and its path for the restart.
    const ProcessIdentity identity =
        identify ? identify() : ProcessIdentity{current_executable_path(), static_cast<std::uint32_t>(::getpid())};
    const fs::path& program = identity.executable;
    if (program.empty()) return {true, false, "launch_failed", "Cannot resolve current executable path."};
    // Closing slashes are dropped below, but a lone "/" stays, or the target folder would become
    // empty.
    std::string folder = program.parent_path().string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();

    qor::update::UpdaterLaunchRequest request;
    request.pid = identity.pid;
    request.download_url = options.download_url;
    request.fallback_download_url = options.fallback_download_url;
    request.sha256 = options.sha256;
    request.target_dir = folder;
    request.restart_exe = program.string();
    request.required_payload_files = options.required_payload_files;
    // Set for every launch; UpdaterLaunchOptions has no field by which a caller could change it.
    request.require_signed_payload_binaries = true;
    std::string launch_error;
    const bool launched = launcher ? launcher(request, launch_error) : request.launch(&launch_error);
    if (!launched) {
      return {true, false, "launch_failed", launch_error.empty() ? "Cannot launch updater helper." : launch_error};
    }
    // Comes after the launch has succeeded: when it fails, the program stays open and the caller
    // gets the message.
    platform_ui().close_for_update(options.window);
    return {true, true, "updater_started_closing", "Updater helper launched. Closing application for update."};
  }

 private:
  static constexpr const char* kPackageUpdatesText =
      "This copy of ZELVO was installed by its Debian package: updates come with the package "
      "(install them with the system's package manager, for example apt).";

  // The installation markers are read at the first question and the answer is kept for the life of
  // the object. call_once makes other threads wait for it, so the plain bool can be read without a
  // lock afterwards.
  bool package_managed() {
    std::call_once(package_managed_once_, [this] {
      package_managed_ = qor::classify_installation(qor::read_installation_markers(qor::current_executable_path_utf8()))
                             .package_managed;
    });
    return package_managed_;
  }

  InstallerRunTiming timing_;
  std::once_flag package_managed_once_;
  bool package_managed_ = false;
};

}  // namespace

std::unique_ptr<ProductGuiPlatformServices> make_posix_platform_services(InstallerRunTiming timing) {
  return std::make_unique<ProductGuiPosixPlatformServices>(std::move(timing));
}

namespace {

std::mutex& executable_dir_mutex() {
  static std::mutex m;
  return m;
}

fs::path& executable_dir_slot() {
  static fs::path dir;
  return dir;
}

}  // namespace

fs::path ProductGuiPlatformServices::executable_dir() {
  {
    std::lock_guard lock(executable_dir_mutex());
    // The path is copied into the result while the lock is held; the lock is released before the
    // virtual call below.
    if (!executable_dir_slot().empty()) return executable_dir_slot();
  }
  const fs::path program = current_executable_path();
  return program.empty() ? fs::path() : program.parent_path();
}

void set_executable_dir_override(fs::path dir) {
  std::lock_guard lock(executable_dir_mutex());
  executable_dir_slot() = std::move(dir);
}

ProductGuiPlatformServices& product_gui_platform_services() {
  // Never destroyed before exit: callers may still hold the reference late
  // in teardown.
  static ProductGuiPlatformServices* const instance = make_posix_platform_services().release();
  return *instance;
}

// Takes effect at the next launch; one already under way keeps the copy it made.
void set_updater_launcher(UpdaterLauncher launcher) {
  std::lock_guard lock(launcher_mutex());
  launcher_slot() = std::move(launcher);
}

void set_process_identity_provider(ProcessIdentityProvider provider) {
  std::lock_guard lock(launcher_mutex());
  identity_slot() = std::move(provider);
}

// Release pairs with the acquire in platform_ui, so a thread that gets the pointer also sees the
// finished object.
void set_platform_ui(PlatformUi* ui) { ui_slot().store(ui, std::memory_order_release); }

// An unknown number falls to "keep", which deletes nothing: 7 gives "keep_old_folder", and that
// reads back as 2.
const char* old_folder_choice_id(int choice) {
  switch (choice) {
    case 0: return "open_old_folder";
    case 1: return "delete_old_folder";
    case 3: return "do_not_remind";
    default: return "keep_old_folder";
  }
}

// The inverse for 0 to 3; an empty or unknown id also means keep. An id changed in one function
// must change in the other.
int old_folder_choice_from_id(const std::string& id) {
  if (id == "open_old_folder") return 0;
  if (id == "delete_old_folder") return 1;
  if (id == "do_not_remind") return 3;
  return 2;
}

}  // namespace qor::gui::runtime
