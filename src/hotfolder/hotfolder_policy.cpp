/*
 * Decides whether a hot folder, a pending intent or a maintenance action is usable, and removes a
 * source file only while it is still the expected version. The decisions work from their arguments
 * and keep no state; the folder check and the removal also ask the file system. Removal turns the
 * ready file into an identity snapshot, validates it, and compares the file's status before and
 * after that check ahead of the unlink.
 */
#include "hotfolder/hotfolder_policy.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "imaging/source_identity.h"

namespace qor {
namespace {

// These codes mean that nothing can exist under the path: a name is absent, a parent is not a
// directory, or the name is too long. Other codes, such as EACCES, leave the question open and
// count as failures.
bool is_missing_errno(int err) { return err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG; }

std::string system_text(int err) { return std::generic_category().message(err); }

}  // namespace

bool classify_hotfolder_path(const HotFolderSettings& settings) {
  if (!settings.enabled || settings.folder_path.empty()) return true;
  struct stat st {};
  if (::lstat(settings.folder_path.c_str(), &st) != 0) return false;
  // This test works only because lstat describes the link itself; stat would describe its target.
  if (S_ISLNK(st.st_mode)) return false;
  return S_ISDIR(st.st_mode);
}

std::int32_t hotfolder_backlog_limit(const HotFolderSettings& settings) {
  return effective_max_pending_auto_rip_intents(settings);
}

bool hotfolder_backlog_limit_reached(const HotFolderSettings& settings, std::uint64_t pending_intents) {
  // Equality already counts as reached: with a limit of 50, 49 pending intents give false and 50
  // give true.
  return pending_intents >= static_cast<std::uint64_t>(hotfolder_backlog_limit(settings));
}

bool is_hotfolder_intent_stale(std::int64_t created_unix_seconds, std::int64_t now_unix_seconds,
                               std::int64_t ttl_seconds) {
  if (ttl_seconds <= 0 || created_unix_seconds <= 0 || now_unix_seconds <= 0) return false;
  // With a creation time of 1000 and a TTL of 60, 1060 is not yet stale and 1061 is. A clock set
  // back gives a negative age, which is not stale either.
  return now_unix_seconds - created_unix_seconds > ttl_seconds;
}

bool should_defer_hotfolder_source_removal(bool rip_job_active, bool source_in_active_jobs) {
  return rip_job_active && source_in_active_jobs;
}

SourceIdentitySnapshot source_identity_from_ready_file(const HotFolderReadyFile& file) {
  SourceIdentitySnapshot snapshot;
  snapshot.source_backed = true;
  snapshot.kind = file.kind;
  snapshot.normalized_path = file.normalized_path.empty() ? lexically_normal_utf8(file.path) : file.normalized_path;
  snapshot.size_bytes = file.size_bytes;
  snapshot.last_write_unix_seconds = file.last_write_unix_seconds;
  snapshot.fingerprint = file.fingerprint;
  snapshot.content_signature = file.content_signature;
  return snapshot;
}

// Kind and fingerprint are not carried over: the result keeps the image kind and an empty
// fingerprint, so the version is described by path, size, time and signature.
HotFolderReadyFile ready_file_of_recorded_version(const HotFolderProcessedSource& version) {
  HotFolderReadyFile file;
  file.path = version.source_path_norm;
  file.normalized_path = version.source_path_norm;
  file.size_bytes = version.size_bytes;
  file.last_write_unix_seconds = version.last_write_unix_seconds;
  file.content_signature = version.content_signature;
  return file;
}

HotFolderSourceDeleteOutcome delete_hotfolder_source_version(const HotFolderReadyFile& file, std::string* error) {
  using Outcome = HotFolderSourceDeleteOutcome;
  const auto fail = [error](int err) {
    if (error) *error = system_text(err);
    return Outcome::failed;
  };
  try {
    // Taken ahead of the validation, so that the second lstat can show whether the file was
    // swapped while it was being checked.
    struct stat before {};
    if (::lstat(file.path.c_str(), &before) != 0) {
      // errno is copied at once because later library calls may overwrite it.
      const int err = errno;
      return is_missing_errno(err) ? Outcome::already_gone : fail(err);
    }
    // One known value is enough to require the check. When size, time and signature are all unset
    // there is no version to compare, and the path alone decides.
    const bool identity_known =
        file.size_bytes != 0 || file.last_write_unix_seconds > 0 || !file.content_signature.empty();
    if (identity_known) {
      const SourceValidityResult validity = validate_source_identity(source_identity_from_ready_file(file));
      switch (static_cast<SourceValidityStatus>(validity.status)) {
        case SourceValidityStatus::valid: break;
        case SourceValidityStatus::missing: return Outcome::already_gone;
        case SourceValidityStatus::changed: return Outcome::another_version;
        default:
          // Not knowing which version is there, nothing is removed.
          if (error) *error = validity.message;
          return Outcome::failed;
      }
      // The file checked must be the one removed: a replacement between the
      // check and here shows as another inode or another time.
      struct stat now {};
      if (::lstat(file.path.c_str(), &now) != 0) {
        const int err = errno;
        return is_missing_errno(err) ? Outcome::already_gone : fail(err);
      }
      // The nanoseconds matter: a rewrite within the same second and of the same size would
      // otherwise look unchanged.
      if (now.st_dev != before.st_dev || now.st_ino != before.st_ino || now.st_size != before.st_size ||
          now.st_mtim.tv_sec != before.st_mtim.tv_sec || now.st_mtim.tv_nsec != before.st_mtim.tv_nsec) {
        return Outcome::another_version;
      }
    }
    if (::unlink(file.path.c_str()) != 0) {
      const int err = errno;
      return is_missing_errno(err) ? Outcome::already_gone : fail(err);  // removed by someone else meanwhile
    }
    return Outcome::deleted;
  } catch (...) {
    if (error) *error = "Failed to delete source file";
    return Outcome::failed;
  }
}

bool delete_hotfolder_source_file(const HotFolderReadyFile& file, std::string* error) {
  // True also covers already_gone and another_version, so it does not prove that this call removed
  // a file.
  return delete_hotfolder_source_version(file, error) != HotFolderSourceDeleteOutcome::failed;
}

HotFolderActionAvailability hotfolder_actions_available(const HotFolderSettings& settings,
                                                        const HotFolderDialogDiagnostics& d) {
  HotFolderActionAvailability a;
  a.pause = d.running && !d.paused;
  a.resume = d.running && d.paused;
  a.scan_now = d.running && !d.paused && !settings.folder_path.empty();
  a.open_watched_folder = !settings.folder_path.empty();
  a.open_managed_folder = true;
  a.clear_processed_journal = d.processed_entry_count != 0;
  a.prune_managed_cache = true;
  a.flush_deferred_removals = d.deferred_file_removal_count != 0 || d.deferred_archive_removal_count != 0;
  a.drop_stale_intents = d.pending_intent_count != 0 && d.stale_intent_ttl_seconds > 0;
  // Only whether the sum differs from zero is used; a single counted event is enough to offer the
  // reset.
  const std::int64_t counters = d.detected + d.imported + d.queued_for_rip + d.processed + d.deleted_source +
                                d.marked_processed + d.deferred + d.dropped_invalid + d.dropped_duplicate +
                                d.zip_not_ready_yet + d.path_unavailable_events;
  a.reset_counters = counters != 0;
  // The running totals count as well as the last scan, so the reset stays available after a last
  // scan that found nothing.
  a.reset_perf = d.last_scan_unix_seconds > 0 || d.last_scan_duration_ms > 0 || d.avg_scan_duration_ms > 0 ||
                 d.scan_pass_count != 0 || d.files_enumerated_last_scan != 0 || d.files_processed_last_scan != 0 ||
                 d.ready_emitted_last_scan != 0 || d.deferred_by_limits_last_scan != 0 ||
                 d.deferred_by_limits_total != 0 || d.dropped_by_limits_total != 0;
  a.reset_runtime_diagnostics = a.reset_counters || a.reset_perf;
  a.release_held_sources = d.held_source_count > 0;
  return a;
}

}  // namespace qor
