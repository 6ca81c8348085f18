#pragma once

// The upload of pending diagnostics reports: each file, with the privacy
// manifest applied again, is posted as JSON over HTTPS to each trusted service
// origin in turn until one accepts it; every attempt is recorded in the file,
// and an accepted file is deleted.

#include "update/net/http_client.h"
#include "update/net/update_trust.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace qor {

// Posts `body` to `url`; sets the HTTP status and the transport error code and
// returns whether the report was accepted.
using DiagnosticsUploadTransport = std::function<bool(const std::string& url, const std::string& body,
                                                      std::uint32_t& http_status, std::uint32_t& transport_error)>;

// Host labels of the service workers; the deployment names them.
inline constexpr const char* kDiagnosticsLegacyWorkerHost = "legacy-worker.zelvo.invalid";
inline constexpr const char* kDiagnosticsRfWorkerHost = "rf-worker.zelvo.invalid";

// One upload run: the first 25 regular ".json" files of a plain pending folder
// (no link), in path order. Raises a filesystem error when stepping through
// the folder fails.
void upload_pending_diagnostics_reports();

// Uploads one pending file; true when an origin accepted it and the file was
// taken away. `cancel` may be null. An error while handling the file is logged
// ("upload manifest parse") and gives false.
bool upload_diagnostics_report(const std::filesystem::path& path, const DiagnosticsUploadTransport& transport,
                               const std::atomic<bool>* cancel);

// The built-in transport: POST origin + "/v1/diagnostics/report" over HTTPS,
// 4000/6000/6000 ms, 64 KiB answer cap, no redirects. Both outputs are set to 0
// first; an empty or non-HTTPS URL is refused without a request.
bool post_diagnostics_report(const std::string& url, const std::string& body, std::uint32_t& http_status,
                             std::uint32_t& transport_error);

// "primary", "rf", "legacy_worker", "rf_worker" or "unknown".
std::string diagnostics_origin_role(const std::string& origin);
// "diagnostics-upload-<steady ms>-<counter>".
std::string make_diagnostics_correlation_id();
// Replaces the file with the report (2-space indent) through an atomic write;
// false, logged, on failure.
bool rewrite_report_with_upload_evidence(const std::filesystem::path& path, const nlohmann::json& report);

// What the upload and the drain take from outside, replaceable by tests: the
// trust record (origins and CA; null: the process-wide record) and the
// millisecond clock the drain's waits and the posts' time-outs run on (empty:
// the steady clock), so a test can scale the waits down.
struct DiagnosticsUploadSeam {
  const net::UpdateTrust* trust = nullptr;
  net::MillisecondClock clock;
};

class ScopedDiagnosticsUploadSeam {
 public:
  explicit ScopedDiagnosticsUploadSeam(DiagnosticsUploadSeam seam);
  ~ScopedDiagnosticsUploadSeam();
  ScopedDiagnosticsUploadSeam(const ScopedDiagnosticsUploadSeam&) = delete;
  ScopedDiagnosticsUploadSeam& operator=(const ScopedDiagnosticsUploadSeam&) = delete;

 private:
  DiagnosticsUploadSeam previous_;
};

DiagnosticsUploadSeam diagnostics_upload_seam();
// The upload clock now, in milliseconds.
std::int64_t diagnostics_upload_now_ms();

}  // namespace qor
