#pragma once

// Fetching one update package over HTTPS into a file: one attempt against one
// URL with a 1 GiB cap, a check of every place a redirect leads before it is
// followed and of the place that answered, cancellation, progress reports and
// trace events; and the primary-then-mirror rule on top. Every outcome is a
// result record; nothing throws to the caller.

#include "update/net/update_trust.h"
#include "update/updater_progress.h"

#include <cstdint>
#include <functional>
#include <string>

namespace qor::update {

using DownloadFailureKind = std::int32_t;
inline constexpr DownloadFailureKind kDownloadFailureNone = 0;
inline constexpr DownloadFailureKind kDownloadFailureTransport = 1;
inline constexpr DownloadFailureKind kDownloadFailureTimeout = 2;  // also a cancel
inline constexpr DownloadFailureKind kDownloadFailureStall = 3;
inline constexpr DownloadFailureKind kDownloadFailureHttpStatus = 4;
inline constexpr DownloadFailureKind kDownloadFailureFileIo = 5;

inline constexpr std::uint64_t kMaxUpdatePackageBytes = 1073741824;

// "none", "transport", "timeout", "stall", "http_status", "file_io", else "unknown".
const char* download_failure_kind_name(DownloadFailureKind kind);

struct DownloadAttemptResult {
  bool ok = false;
  DownloadFailureKind failure_kind = kDownloadFailureNone;
  std::string origin_role;
  std::string requested_url;  // without query and fragment
  std::string effective_url;  // the URL that answered, cut the same way
  std::int32_t http_status = 0;
  std::uint32_t winhttp_error_code = 0;  // the libcurl code of a failed transfer
  std::uint64_t bytes_downloaded = 0;
  std::uint64_t declared_size = 0;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t avg_throughput_bps = 0;
  std::string error;
};

// (role, bytes received, total bytes, bytes per second)
using DownloadProgressCallback =
    std::function<void(const std::string& role, std::uint64_t received, std::uint64_t total, std::uint64_t bps)>;
using DownloadCancelCallback = std::function<bool()>;

// An empty callback never cancels.
bool download_cancel_requested(const DownloadCancelCallback& is_cancelled);

// Calls `progress` (when set) with the attempt's role, counts and speed.
void report_download_progress(const DownloadProgressCallback& progress, const DownloadAttemptResult& attempt);

// The output file is created (mode 0600, never through a link) only once the
// answer and the URL it came from are accepted. The trust record gives the
// allowed download hosts and the TLS authority.
bool download_update_file(const std::string& url, const std::string& output_path, const std::string& origin_role,
                          DownloadAttemptResult& attempt, std::string* error_out = nullptr,
                          UpdaterProgressWindow* window = nullptr, const DownloadProgressCallback& progress = {},
                          const DownloadCancelCallback& is_cancelled = {},
                          const net::UpdateTrust& trust = net::process_update_trust());

struct FallbackDownloadRequest {
  std::string primary_url;
  std::string fallback_url;
  std::string output_path;
  std::string primary_role = "primary";
  std::string fallback_role = "rf_fallback";
  DownloadProgressCallback progress;
  DownloadCancelCallback is_cancelled;
  const net::UpdateTrust* trust = nullptr;  // null: the process-wide record
};

struct FallbackDownloadResult {
  bool ok = false;
  bool used_fallback = false;
  std::string selected_url;
  std::uint64_t bytes_downloaded = 0;
  std::uint64_t declared_size = 0;
  std::string error;
};

// The mirror is tried only after a transport failure, a time-out, a stall or
// a 5xx answer of the primary, never after a cancel, and never when it is the
// primary URL itself.
FallbackDownloadResult download_with_fallback(const FallbackDownloadRequest& request);

}  // namespace qor::update
