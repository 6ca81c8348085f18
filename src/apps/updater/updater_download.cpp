/*
 * Downloads the update package from the primary address or, when that fails in a suitable way,
 * from a fallback, and accepts it only if its SHA-256 matches the request.
 * download_verified_package runs the sequence, and both sources write to the same package path and
 * are checked against the same expected hash. One error string is shared by the download and
 * checksum steps, so it must be read or cleared before the next step starts. Each outcome is also
 * written to the update trace.
 */
#include "apps/updater/internal/updater_download.h"

#include "update/file_checks.h"
#include "update/update_trace.h"

#include <filesystem>
#include <system_error>

namespace qor::updater {

namespace {

// Gives the primary and fallback failure events the same set of fields, so the two can be compared
// directly in a trace.
update::TraceFields attempt_fields(const std::string& error, const update::DownloadAttemptResult& r) {
  return {{"error", error},
          {"failure_kind", update::download_failure_kind_name(r.failure_kind)},
          {"winhttp_error_code", std::to_string(r.winhttp_error_code)},
          {"http_status", std::to_string(r.http_status)},
          {"bytes_downloaded", std::to_string(r.bytes_downloaded)},
          {"elapsed_ms", std::to_string(r.elapsed_ms)},
          {"avg_throughput_bps", std::to_string(r.avg_throughput_bps)}};
}

// A failed outcome carries an empty address, so the message is its only content.
PackageDownloadOutcome failed(const std::string& message) { return {false, {}, message}; }

}  // namespace

// Decides whether another server could do better. Transport errors, timeouts and stalls qualify,
// as do server-side HTTP errors: 503 leads to the fallback, 404 does not. Other kinds stay final,
// because changing the source is not expected to cure them.
bool is_fallback_eligible_failure(const update::DownloadAttemptResult& result) {
  if (result.ok) return false;
  switch (result.failure_kind) {
    case update::kDownloadFailureTransport:
    case update::kDownloadFailureTimeout:
    case update::kDownloadFailureStall: return true;
    case update::kDownloadFailureHttpStatus: return result.http_status > 499;
    default: return false;
  }
}

// Traces a start event and then exactly one ok or fail event, each tagged with the source's role.
// On failure the reason is left in `error`, which download_verified_package reads straight
// afterwards.
bool ChecksumStepContext::verify_update_checksum_step(const std::string& origin_role) {
  if (window != nullptr) window->set_phase("Verifying update package...", "Checking downloaded package SHA-256.", 100);
  update::append_update_trace_event("checksum_verify", {{"phase", "start"},
                                                        {"checksum_stage", "start"},
                                                        {"origin_role", origin_role},
                                                        {"sha256_expected", request.sha256}});
  if (update::verify_file_sha256(package_path, request.sha256, &error)) {
    update::append_update_trace_event("checksum_verify",
                                      {{"phase", "ok"}, {"checksum_stage", "ok"}, {"origin_role", origin_role}});
    return true;
  }
  update::append_update_trace_event(
      "checksum_verify",
      {{"phase", "fail"}, {"checksum_stage", "fail"}, {"origin_role", origin_role}, {"error", error}});
  return false;
}

// Makes at most two downloads. The returned address is that of the source whose bytes passed the
// check, and a failure message tells whether the transfer or the checksum was at fault and whether
// the fallback had been tried.
PackageDownloadOutcome download_verified_package(const update::UpdaterLaunchRequest& request,
                                                 const std::string& package_path,
                                                 update::UpdaterProgressWindow* window) {
  std::string error;
  ChecksumStepContext checksum{window, request, package_path, error};
  // Compared as bytes, without any URL normalisation.
  const bool fallback_usable =
      !request.fallback_download_url.empty() && request.fallback_download_url != request.download_url;

  update::DownloadAttemptResult attempt;
  std::string selected;
  bool try_fallback = false;
  if (update::download_update_file(request.download_url, package_path, "primary", attempt, &error, window)) {
    if (checksum.verify_update_checksum_step("primary")) {
      // Set only after verification, so `selected` cannot name a source whose package was
      // rejected.
      selected = request.download_url;
    } else if (fallback_usable) {
      // A bad checksum goes to the fallback without asking is_fallback_eligible_failure: the
      // transfer itself succeeded, so there is no failure kind to judge.
      update::append_update_trace_event("checksum_primary_fail",
                                        {{"error", error}, {"bytes_downloaded", std::to_string(attempt.bytes_downloaded)}});
      std::error_code ec;
      // Clears the rejected package before the fallback uses the same path. The error_code
      // overload keeps a failed removal from throwing, and the result is not examined, because the
      // fallback's own checksum step decides about the file.
      std::filesystem::remove(package_path, ec);
      if (window != nullptr) window->set_phase("Primary package failed verification.", "Trying RF fallback download.", 0);
      try_fallback = true;
    } else {
      return failed("Update checksum validation failed: " + error);
    }
  } else {
    // Traced before the decision below, so the details of the primary failure are recorded even
    // when the fallback then succeeds.
    update::append_update_trace_event("download_primary_fail", attempt_fields(error, attempt));
    // Either condition ends the update: there is no distinct second address, or the failure is of
    // a kind that a second source would not cure.
    if (!fallback_usable || !is_fallback_eligible_failure(attempt)) return failed("Update download failed: " + error);
    try_fallback = true;
  }

  if (try_fallback) {
    // Starts the second try with empty results. Otherwise byte counts, status or error text from
    // the primary could appear in the fallback's events and messages.
    attempt = update::DownloadAttemptResult{};
    error.clear();
    if (!update::download_update_file(request.fallback_download_url, package_path, "rf_fallback", attempt, &error,
                                      window)) {
      update::append_update_trace_event("download_fallback_fail", attempt_fields(error, attempt));
      return failed("Update download failed on primary and RF fallback: " + error);
    }
    // There is no third source, so a mismatch here is final. The package must match the same hash
    // as the primary, which means the fallback has to serve identical bytes.
    if (!checksum.verify_update_checksum_step("rf_fallback")) {
      return failed("Update checksum validation failed on RF fallback: " + error);
    }
    selected = request.fallback_download_url;
    // The query and fragment are cut from the traced address, since they can hold access tokens;
    // the address in the returned outcome keeps them.
    update::append_update_trace_event(
        "download_fallback_ok", {{"selected_url", update::strip_url_query_and_fragment(selected)},
                                 {"bytes_downloaded", std::to_string(attempt.bytes_downloaded)},
                                 {"elapsed_ms", std::to_string(attempt.elapsed_ms)},
                                 {"avg_throughput_bps", std::to_string(attempt.avg_throughput_bps)}});
  }
  update::append_update_trace_event("download_selected",
                                    {{"selected_url", update::strip_url_query_and_fragment(selected)}});
  return {true, selected, {}};
}

}  // namespace qor::updater
