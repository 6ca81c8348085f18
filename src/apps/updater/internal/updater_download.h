#pragma once

// Getting the package: the primary URL, then the RF mirror when the primary
// failed in a way a mirror can mend, each transfer followed by the SHA-256
// check against the request.

#include "update/package_download.h"
#include "update/updater_launch.h"
#include "update/updater_progress.h"

#include <string>

namespace qor::updater {

// Transport, time-out and stall failures and HTTP statuses of 500 or more.
bool is_fallback_eligible_failure(const update::DownloadAttemptResult& result);

struct ChecksumStepContext {
  update::UpdaterProgressWindow* window = nullptr;  // may be null
  const update::UpdaterLaunchRequest& request;
  std::string package_path;
  std::string& error;

  // Shows the phase, traces "checksum_verify" start and outcome; the reason
  // of a mismatch goes into `error`.
  bool verify_update_checksum_step(const std::string& origin_role);
};

struct PackageDownloadOutcome {
  bool ok = false;
  std::string selected_url;
  std::string failure;  // the message the flow fails with
};

// Leaves a verified package at `package_path`, or says why not.
PackageDownloadOutcome download_verified_package(const update::UpdaterLaunchRequest& request,
                                                 const std::string& package_path,
                                                 update::UpdaterProgressWindow* window);

}  // namespace qor::updater
