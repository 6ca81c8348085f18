#include "apps/updater/internal/updater_apply.h"

#include "apps/updater/internal/updater_extract.h"
#include "apps/updater/internal/updater_flow.h"
#include "apps/updater/internal/updater_payload_check.h"
#include "update/payload_manifest.h"
#include "update/update_trace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

namespace qor::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kReplaceRetryPause{200};
constexpr mode_t kTargetFolderMode = 0755;

bool fail(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
  return false;
}

std::string code_tail(int code) {
  return "' (code=" + std::to_string(code) + ", message='" + std::strerror(code) + "').";
}

update::InstallFileSystem& file_system(const ApplySeam& seam) {
  return seam.fs != nullptr ? *seam.fs : update::real_install_file_system();
}

void pause_for(const ApplySeam& seam, std::chrono::milliseconds ms) {
  if (seam.sleep) {
    seam.sleep(ms);
  } else {
    std::this_thread::sleep_for(ms);
  }
}

update::CopyFileOptions copy_options(const ApplySeam& seam, mode_t mode) {
  update::CopyFileOptions options;
  options.mode = mode;
  update::InstallFileSystem* fs = &file_system(seam);
  options.copier = [fs](const std::string& from, const std::string& to, mode_t m) {
    return update::copy_file_synced(*fs, from, to, m);
  };
  options.sleep = seam.sleep;
  return options;
}

bool is_retried_replace_error(int code) {
  return code == EBUSY || code == ETXTBSY || code == EACCES || code == EPERM;
}

struct StagedFile {
  std::string path;
  std::string relative;
  std::string target;
};

// One walk of the payload (links are never followed, only regular files
// count). `unsafe_text` and `enumeration_text` are the pass's own messages.
struct WalkTexts {
  const char* resolve;
  const char* unsafe;
  const char* enumerate;
};

bool walk_payload(const std::string& payload_root, const std::string& target_dir, const std::string& running_updater,
                  const WalkTexts& texts, std::vector<StagedFile>& files, std::string* error) {
  files.clear();
  std::error_code ec;
  const auto enumeration_failure = [&](const std::error_code& e) {
    return fail(error, texts.enumerate + payload_root + "' (code=" + std::to_string(e.value()) + ", message='" +
                           e.message() + "').");
  };
  // The target folder is resolved once; each target then once, as links in
  // the installation may lead anywhere.
  const fs::path canonical_dir = fs::weakly_canonical(target_dir, ec);
  if (ec || canonical_dir.empty()) {
    return fail(error, "Update target directory cannot be normalized: '" + target_dir + "'.");
  }
  fs::recursive_directory_iterator it(payload_root, fs::directory_options::none, ec);
  if (ec) return enumeration_failure(ec);
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return enumeration_failure(ec);
    if (!fs::is_regular_file(status)) continue;
    StagedFile file;
    file.path = it->path().string();
    if (!staged_relative_path(payload_root, file.path, file.relative)) {
      return fail(error, texts.resolve + file.path + code_tail(EINVAL));
    }
    if (!is_safe_relative_path(file.relative)) return fail(error, texts.unsafe + file.relative + "'.");
    file.target = (fs::path(target_dir) / file.relative).string();
    std::error_code tec;
    const fs::path canonical_target = fs::weakly_canonical(file.target, tec);
    // The running updater's own file waits for the self-replacement.
    if (!tec && !running_updater.empty() && canonical_target.string() == running_updater) continue;
    if (tec || canonical_target.empty()) {
      return fail(error, "Update payload target cannot be normalized: '" + file.target + "'.");
    }
    if (!is_within_canonical_directory(canonical_dir.string(), canonical_target.string())) {
      return fail(error, "Update payload target escapes the update directory: '" + file.target + "'.");
    }
    files.push_back(std::move(file));
  }
  if (ec) return enumeration_failure(ec);
  return true;
}

// Creates the missing folders between the target folder and `folder`, each
// journaled before it is made, so that a rollback removes it again.
bool make_target_folders(update::InstallFileSystem& fs, update::InstallJournal& journal, const std::string& target_dir,
                         const std::string& relative_folder, std::string* error) {
  fs::path built;
  for (const fs::path& element : fs::path(relative_folder)) {
    built /= element;
    const std::string path = (fs::path(target_dir) / built).string();
    struct stat st{};
    const int e = fs.status(path, st);
    if (e == 0 && S_ISDIR(st.st_mode)) continue;
    if (e != 0 && e != ENOENT) return fail(error, "Cannot create target directory for update: '" + path + code_tail(e));
    if (e == 0) return fail(error, "Cannot create target directory for update: '" + path + code_tail(ENOTDIR));
    update::InstallJournalEntry entry;
    entry.kind = update::InstallJournalEntry::Kind::directory;
    entry.relative = built.generic_string();
    std::string journal_error;
    if (!journal.record(entry, journal_error)) return fail(error, journal_error);
    if (const int made = fs.make_directory(path, kTargetFolderMode)) {
      return fail(error, "Cannot create target directory for update: '" + path + code_tail(made));
    }
    if (const int synced = fs.sync_directory(fs::path(path).parent_path().string())) {
      return fail(error, "Cannot create target directory for update: '" + path + code_tail(synced));
    }
  }
  return true;
}

bool make_backup_folders(update::InstallFileSystem& fs, const std::string& backup_root, const std::string& relative_folder,
                         std::string* error) {
  fs::path built = backup_root;
  for (const fs::path& element : fs::path(relative_folder)) {
    built /= element;
    const int e = fs.make_directory(built.string(), 0700);
    if (e != 0 && e != EEXIST) return fail(error, "Cannot create rollback path: '" + built.string() + code_tail(e));
  }
  return true;
}

// A hard link keeps the old file as it is (the replacement renames a new
// file over the name, it never writes into the old one); where the file
// system has no links, a copy. Both are made durable by the pass's barrier.
bool back_up_target(update::InstallFileSystem& fs, update::InstallJournal& journal, const StagedFile& file,
                    mode_t mode, const ApplySeam& seam, std::string* error) {
  const std::string backup = journal.backup_path(file.relative);
  const std::string backup_root = fs::path(journal.folder()) / update::kInstallBackupDirName;
  if (!make_backup_folders(fs, backup_root, fs::path(file.relative).parent_path().string(), error)) return false;
  const int linked = fs.link(file.target, backup);
  if (linked == 0) return true;
  if (linked != EXDEV && linked != EPERM && linked != EOPNOTSUPP && linked != EMLINK) {
    return fail(error, update::describe_copy_failure("rollback backup copy failed", file.target, backup, linked, 1));
  }
  update::CopyFileOptions options = copy_options(seam, mode);
  update::InstallFileSystem* file_system = &fs;
  options.copier = [file_system](const std::string& from, const std::string& to, mode_t m) {
    return update::copy_file_synced(*file_system, from, to, m, false);
  };
  return update::copy_file_with_retries(file.target, backup, "rollback backup copy failed", error, options);
}

// A free temporary name beside the target: the first of 32 candidates
// whose status answers "absent" without error; empty when all are taken.
std::string free_temp_name(update::InstallFileSystem& fs, const std::string& target, int attempt) {
  for (int candidate = 0; candidate < kReplaceTempCandidates; ++candidate) {
    const std::string name = update::make_atomic_replace_temp_name(target, attempt, candidate);
    struct stat st{};
    if (fs.status(name, st) == ENOENT) return name;
  }
  return {};
}

// The rename of a written temporary copy over its target, with the retries
// of a replacement; the temporary file is removed when it fails.
int rename_with_retries(update::InstallFileSystem& fs, const std::string& temp, const std::string& target,
                        const ApplySeam& seam, int& attempt) {
  for (attempt = 1;; ++attempt) {
    const int e = fs.rename(temp, target);
    if (e == 0) return 0;
    if (!is_retried_replace_error(e) || attempt == kReplaceAttempts) {
      fs.remove_file(temp);
      return e;
    }
    pause_for(seam, kReplaceRetryPause);
  }
}

bool restore_after_failure(update::InstallFileSystem& fs, update::InstallJournal& journal,
                           const std::string& target_dir, const ApplySeam& seam, std::string* error) {
  std::string failed;
  if (update::undo_install_entries(fs, target_dir, (fs::path(journal.folder()) / update::kInstallBackupDirName).string(),
                                   journal.entries(), failed, copy_options(seam, 0600))) {
    journal.finish();
    return true;
  }
  // The journal stays: the next start of either program repeats the undo.
  if (error != nullptr) *error += "; rollback incomplete: '" + failed + "'";
  return false;
}

}  // namespace

bool normalize_update_paths(const std::string& target_dir, const std::string& target_path, std::string* error) {
  std::error_code ec;
  const fs::path dir = fs::weakly_canonical(target_dir, ec);
  if (ec || dir.empty()) return fail(error, "Update target directory cannot be normalized: '" + target_dir + "'.");
  const fs::path target = fs::weakly_canonical(target_path, ec);
  if (ec || target.empty()) return fail(error, "Update payload target cannot be normalized: '" + target_path + "'.");
  if (!is_within_directory(dir.string(), target.string())) {
    return fail(error, "Update payload target escapes the update directory: '" + target_path + "'.");
  }
  return true;
}

bool apply_staged_update(const std::string& payload_root, const std::string& target_dir, std::uint32_t main_pid,
                         ApplyCloseContext* close_context, bool require_signed_payload_binaries, std::string* error,
                         const ApplySeam& seam) {
  update::InstallFileSystem& fs = file_system(seam);

  // 1. Payload.
  struct stat root_status{};
  if (::stat(payload_root.c_str(), &root_status) != 0 || !S_ISDIR(root_status.st_mode)) {
    return fail(error, "Staged update directory is missing: '" + payload_root + "'.");
  }

  // 2. The running updater.
  const std::string running = seam.running_updater_path == "-"   ? std::string()
                              : seam.running_updater_path.empty() ? own_module_path()
                                                                  : seam.running_updater_path;

  // 3. Validation pass.
  std::vector<StagedFile> files;
  if (!walk_payload(payload_root, target_dir, running,
                    {"Cannot resolve staged relative path during validation for '",
                     "Staged update contains an unsafe payload path: '",
                     "Cannot enumerate staged update tree for validation: '"},
                    files, error)) {
    return false;
  }
  std::vector<std::string> program_files;
  for (const StagedFile& file : files) {
    if (is_payload_binary_file(file.path)) program_files.push_back(file.target);
  }

  // 4. Program files against the signed payload manifest.
  std::vector<std::string> verified;
  const update::PayloadBinaryVerifier verifier =
      seam.verifier ? seam.verifier : update::make_payload_manifest_verifier(payload_root);
  if (!validate_staged_payload_signatures(payload_root, require_signed_payload_binaries, verifier, &verified, error)) {
    return false;
  }
  if (require_signed_payload_binaries) {
    update::append_update_trace_event("payload_binary_signature_validate",
                                      {{"checked_pe_files", std::to_string(verified.size())},
                                       {"policy", "require_signed_payload_manifest"}});
  }

  // 5. No process may hold a program file: one /proc pass for all, the close
  // loop for each one still held.
  std::sort(program_files.begin(), program_files.end());
  program_files.erase(std::unique(program_files.begin(), program_files.end()), program_files.end());
  const std::vector<LockProbeResult> probes = probe_targets_locks(program_files, main_pid, seam.close.table);
  for (std::size_t i = 0; i < program_files.size(); ++i) {
    if (probes[i].unlocked) continue;
    if (!close_main_program_for_apply(program_files[i], target_dir, main_pid, close_context, error, seam.close)) {
      return false;
    }
  }

  // 6. The journal folder, after whatever an earlier run left there.
  const update::InstallRecoveryResult leftover = update::recover_interrupted_update(target_dir, &fs);
  const std::string journal_dir = (fs::path(target_dir) / update::kInstallJournalDirName).string();
  if (leftover.busy) return fail(error, "Cannot create rollback backup directory: '" + journal_dir + code_tail(EAGAIN));
  if (!leftover.ok) return fail(error, leftover.error);
  update::InstallJournal journal;
  std::string journal_error;
  if (!journal.begin(fs, target_dir, payload_root, journal_error)) return fail(error, journal_error);

  // 7. Copy pass: the tree is walked again, as it may have changed.
  const auto restore = [&](std::string message) {
    if (error != nullptr) *error = std::move(message);
    restore_after_failure(fs, journal, target_dir, seam, error);
    return false;
  };
  std::string pass_error;
  if (!walk_payload(payload_root, target_dir, running,
                    {"Cannot resolve staged relative path for '",
                     "Staged update changed during apply and now contains an unsafe payload path: '",
                     "Cannot enumerate staged update tree: '"},
                    files, &pass_error)) {
    return restore(pass_error);
  }
  // The pass runs in four rounds with a durability barrier between them, so
  // that a whole payload costs a few syncs instead of several per file; the
  // order per file stays: backup durable, then its journal record, then its
  // synced temporary copy, then the rename.
  std::vector<update::InstallJournalEntry> entries;
  std::vector<std::string> temps(files.size());
  const auto remove_temps = [&] {
    for (const std::string& temp : temps) {
      if (!temp.empty()) fs.remove_file(temp);
    }
  };
  // 1. Folders, the status of every target, backups.
  bool any_backup = false;
  for (std::size_t index = 0; index < files.size(); ++index) {
    const StagedFile& file = files[index];
    if (!make_target_folders(fs, journal, target_dir, fs::path(file.relative).parent_path().string(), &pass_error)) {
      return restore(pass_error);
    }
    struct stat st{};
    const int status = fs.status(file.target, st);
    const bool existed = status == 0;
    if (status != 0 && status != ENOENT && status != ENOTDIR) {
      // An unreadable status is no absence: without a backup the restore
      // would delete a good file.
      return restore("Cannot read update target status: '" + file.target + code_tail(status));
    }
    update::InstallJournalEntry entry;
    entry.relative = file.relative;
    entry.existed = existed;
    entry.mode = existed ? (st.st_mode & 07777) : 0;
    if (existed) {
      if (!back_up_target(fs, journal, file, entry.mode, seam, &pass_error)) return restore(pass_error);
      any_backup = true;
      fs.checkpoint("after_backup", index);
    }
    entries.push_back(std::move(entry));
  }
  if (any_backup) {
    if (const int e = fs.sync_file_system(journal.folder())) {
      return restore("Cannot sync update backups: '" + journal.folder() + code_tail(e));
    }
  }
  // 2. The journal records, one sync for all.
  if (!journal.record_all(entries, "after_replace_record", pass_error)) return restore(pass_error);
  // 3. Temporary copies beside the targets, then one barrier.
  for (std::size_t index = 0; index < files.size(); ++index) {
    const StagedFile& file = files[index];
    struct stat staged{};
    int e = fs.status(file.path, staged);
    if (e == 0) {
      temps[index] = free_temp_name(fs, file.target, 1);
      e = temps[index].empty() ? EEXIST : update::copy_file_synced(fs, file.path, temps[index], staged.st_mode & 07777, false);
    }
    if (e != 0) {
      temps[index].clear();
      remove_temps();
      return restore(update::describe_copy_failure("apply update copy failed", file.path, file.target, e, 1));
    }
    fs.checkpoint("after_temp_copy", index);
  }
  if (!files.empty()) {
    if (const int e = fs.sync_file_system(target_dir)) {
      remove_temps();
      return restore(update::describe_copy_failure("apply update copy failed", files.front().path,
                                                   files.front().target, e, 1));
    }
  }
  // 4. The renames, then each touched folder synced once.
  std::vector<std::string> folders;
  for (std::size_t index = 0; index < files.size(); ++index) {
    const StagedFile& file = files[index];
    int attempt = 1;
    if (const int e = rename_with_retries(fs, temps[index], file.target, seam, attempt)) {
      temps[index].clear();
      remove_temps();
      return restore(update::describe_copy_failure("apply update copy failed", file.path, file.target, e, attempt));
    }
    temps[index].clear();
    fs.checkpoint("after_rename", index);
    const std::string folder = fs::path(file.target).parent_path().string();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  for (const std::string& folder : folders) {
    if (const int e = fs.sync_directory(folder)) {
      return restore("Cannot sync updated folder: '" + folder + code_tail(e));
    }
  }

  // 8. Commit.
  fs.checkpoint("before_commit", files.size());
  if (!journal.record_commit(pass_error)) return restore(pass_error);
  fs.checkpoint("after_commit", files.size());
  journal.finish();
  return true;
}

}  // namespace qor::updater
