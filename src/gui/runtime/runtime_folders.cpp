/*
 * Builds the folders and names under which RIP output is stored or sent, holds a lock that marks
 * the sending folder as in use, and expands imported paths into page items. The path builders ask
 * for the temporary folder anew on each call and join it with a name made of base, job number and
 * monotonic clock. The lock file is opened in that same folder, so programs using the folder meet
 * on one lock.
 */
#include "gui/runtime/runtime_folders.h"

#include "core/logger.h"
#include "imaging/probe/image_meta_probe.h"
#include "imaging/loaded_image.h"
#include "platform/app_dirs.h"
#include "settings/output_naming.h"
#include "settings/print_modes.h"
#include "settings/rip_settings.h"

#include <cerrno>
#include <cstring>
#include <chrono>
#include <exception>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace qor::gui::runtime {

namespace fs = std::filesystem;

namespace {

std::int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

fs::path ready_rip_outputs_dir() {
  const AppDirResult config = app_config_dir(product_display_name());
  fs::path base;
  if (config.ok && !config.path.empty()) {
    base = fs::path(config.path);
  } else {
    std::error_code ec;
    fs::path current = fs::current_path(ec);
    if (ec) throw fs::filesystem_error("current_path()", ec);
    base = current / "ZELVO";
  }
  fs::path dir = base / "ready_rip_outputs";
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  return dir;
}

// Works byte by byte, so a two-byte UTF-8 letter gives two underscores. Different ids can share a
// token: "a b" and "a/b" both give "a_b".
std::string make_ripout_id_token(const std::string& output_id) {
  std::string token;
  token.reserve(output_id.size());
  for (const char c : output_id) {
    const unsigned char u = static_cast<unsigned char>(c);
    const bool kept = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
    token.push_back(kept ? c : '_');
  }
  return token.empty() ? std::string("ripout") : token;
}

fs::path tcp_output_temp_dir() {
  const fs::path user_dir(temp_root_dir("ZELVO-" + std::to_string(::geteuid())));
  const fs::path dir = user_dir / "tcp_output";
  // The outer folder is checked before the inner one, which depends on it; a failure at either
  // level leads to the fallback.
  if (ensure_private_directory(user_dir.string()) && ensure_private_directory(dir.string())) return dir;

  const AppDirResult cache = app_cache_dir(product_display_name());
  fs::path fallback = cache.path.empty() ? fs::path("tcp_output") : fs::path(cache.path) / "tcp_output";
  std::error_code ignored;
  fs::create_directories(fallback, ignored);
  Logger::warn("ProductGuiRuntime: TCP output folder ", dir.string(),
               " is not a private folder of this user; using ", fallback.string(), " instead.");
  return fallback;
}

namespace {

bool set_tcp_output_folder_lock(int fd, short type) {
  // Zero-initialised because open file description locks require l_pid to be 0. Start 0 with
  // length 0 covers the whole file.
  struct flock request {};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = 0;
  request.l_len = 0;
  int result = 0;
  do {
    // Does not wait: a conflicting lock fails at once, and only an interrupted call is repeated.
    // The lock belongs to this open file, so closing a separately opened descriptor does not drop
    // it.
    result = ::fcntl(fd, F_OFD_SETLK, &request);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

}  // namespace

TcpOutputFolderUse::TcpOutputFolderUse() {
  const fs::path file = tcp_output_temp_dir() / kLockFileName;
  // The shared lock needs read access and the exclusive one write access. Close-on-exec keeps a
  // started program from holding the lock on, and O_NOFOLLOW refuses a symbolic link as the lock
  // file.
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    Logger::warn("ProductGuiRuntime: cannot open ", file.string(), ": ", std::strerror(errno));
    return;
  }
  if (!set_tcp_output_folder_lock(fd_, F_RDLCK)) {
    Logger::warn("ProductGuiRuntime: cannot lock ", file.string(), ": ", std::strerror(errno));
    ::close(fd_);
    // -1 marks an object without a share: sole_user() then answers false and the destructor closes
    // nothing.
    fd_ = -1;
  }
}

TcpOutputFolderUse::~TcpOutputFolderUse() {
  if (fd_ >= 0) ::close(fd_);
}

bool TcpOutputFolderUse::sole_user() const {
  if (fd_ < 0) return false;
  // A refused upgrade leaves the shared lock in place, so only a successful one needs the step
  // back.
  const bool alone = set_tcp_output_folder_lock(fd_, F_WRLCK);
  if (alone) (void)set_tcp_output_folder_lock(fd_, F_RDLCK);
  return alone;
}

std::string make_rip_job_file_name(std::uint64_t job_number, std::int64_t clock_ns, const std::string& base_name) {
  std::string base = sanitize_output_base_name(base_name);
  // A base left empty by sanitising, with job 7 and clock 500, gives "rip_job_7_500".
  if (base.empty()) base = "rip_job";
  return base + "_" + std::to_string(job_number) + "_" + std::to_string(clock_ns);
}

std::string tcp_output_job_file_path(std::uint64_t job_number, const std::string& base_name) {
  return (tcp_output_temp_dir() / make_rip_job_file_name(job_number, monotonic_ns(), base_name)).string();
}

std::string tcp_output_temp_file_path(std::uint64_t job_number, const JobSettings& job_settings, const char* suffix,
                                      const std::string& base_name) {
  std::string name = make_rip_job_file_name(job_number, monotonic_ns(), base_name);
  if (suffix != nullptr) name += suffix;
  name += print_file_extension(job_settings.target());
  return (tcp_output_temp_dir() / name).string();
}

std::string import_page_item_name(const std::string& path, std::int32_t page_index, std::int32_t page_count) {
  std::size_t cut = path.rfind('\\');
  if (cut == std::string::npos) cut = path.rfind('/');
  std::string file = cut == std::string::npos ? path : path.substr(cut + 1);
  if (page_count < 2) return file;
  // Widened to 64 bits so that adding 1 cannot overflow. Index 0 of 3 in "a.pdf" gives "a.pdf p.
  // 1/3".
  return file + " p. " + std::to_string(static_cast<std::int64_t>(page_index) + 1) + "/" + std::to_string(page_count);
}

ImportSourceEntry make_import_source_entry(const std::string& path) {
  ImportSourceEntry entry;
  entry.path = path;
  std::uint32_t count = 1;
  if (is_paged_image_path(path)) {
    try {
      const ImageMeta meta = probe_image_meta_page(path, 0);
      // A count of 0 or less keeps the default of 1, so the entry still gets one item.
      if (meta.page_count > 0) count = static_cast<std::uint32_t>(meta.page_count);
    } catch (const std::exception& e) {
      Logger::warn("PDF import page-count probe failed for '", path, "': ", e.what());
      count = 1;
    }
  }
  entry.page_count = count;
  entry.items.reserve(count);
  const auto signed_count = static_cast<std::int32_t>(count);
  for (std::int32_t i = 0; i < signed_count; ++i) {
    entry.items.push_back(ImportPageItem{path, i, signed_count, import_page_item_name(path, i, signed_count)});
  }
  return entry;
}

std::vector<ImportSourceEntry> expand_import_page_items(const std::vector<std::string>& paths) {
  std::vector<ImportSourceEntry> entries;
  entries.reserve(paths.size());
  for (const auto& path : paths) entries.push_back(make_import_source_entry(path));
  return entries;
}

}  // namespace qor::gui::runtime
