/*
 * Sends queued report files to the service origins and keeps a record of each failed try in the
 * file itself. A run lists the pending folder, then takes the files one after another: read,
 * parse, apply the current privacy manifest, and post to the origins in order until one accepts.
 * Acceptance removes the file; a refusal or a cancellation writes the evidence back and leaves the
 * file for a later run. The cancel flag is looked at between files and between origins, not during
 * a request. Tests can replace the trust and the clock through a seam, which is copied under its
 * mutex and used outside it.
 */
#include "diagnostics/diagnostics_upload.h"

#include "core/logger.h"
#include "diagnostics/diagnostics_queue.h"
#include "diagnostics/diagnostics_report.h"
#include "diagnostics/diagnostics_startup.h"
#include "diagnostics/diagnostics_uploader.h"
#include "update/net/http_url.h"
#include "update/net/service_origins.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <system_error>
#include <vector>

namespace qor {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t kMaxReportsPerRun = 25;
// Reading stops at this size. A report cut off inside its object does not parse, so it is logged
// and left in place.
constexpr std::size_t kMaxReportFileBytes = 1048576;
constexpr const char* kReportPath = "/v1/diagnostics/report";
constexpr const char* kUploadFailedId = "ZELVO-DIAGNOSTICS-UPLOAD-FAILED";
constexpr const char* kUploadCancelledId = "ZELVO-DIAGNOSTICS-UPLOAD-CANCELLED";

std::atomic<std::uint64_t> g_correlation_counter{0};

// Allocated once and not freed, so the mutex remains usable while static objects are being
// destroyed at exit. The installed seam below is held the same way.
std::mutex& seam_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
DiagnosticsUploadSeam& installed_seam() {
  static auto* s = new DiagnosticsUploadSeam;
  return *s;
}

// The reference leads to the object behind the trust pointer, not into the seam, so that object
// has to outlive the use.
const net::UpdateTrust& upload_trust(const DiagnosticsUploadSeam& seam) {
  return seam.trust != nullptr ? *seam.trust : net::process_update_trust();
}

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string report_url(const std::string& origin) { return net::join_url_path(origin, kReportPath); }

// Empty when the origin does not validate; diagnostics_origin_role skips such a host.
std::string host_of(const std::string& origin) {
  const net::ParsedUrl parsed = net::parse_and_validate_url(origin, false);
  return parsed.ok ? parsed.host : std::string();
}

// Both the length calculation and the posted body come from here, so they agree byte for byte.
// Strict handling raises on text that is not UTF-8, which ends the upload of that file.
std::string compact(const json& report) { return report.dump(-1, ' ', false, json::error_handler_t::strict); }

void log_info(const std::string& a, const std::string& b = {}, const std::string& c = {},
              const std::string& d = {}) {
  Logger::log_category(LogCategory::diagnostics, LogLevel::info, a, b, c, d);
}

// Steps 3 to 8 of one file; JSON errors leave as exceptions.
bool upload_parsed_report(const fs::path& path, json& report, const DiagnosticsUploadTransport& transport,
                          const std::atomic<bool>* cancel) {
  diagnostics_privacy_manifest(report);
  report["upload_attempted_at_local"] = local_time_text();
  // Made once per call, so the tries at several origins for one file share the id.
  const std::string correlation_id = make_diagnostics_correlation_id();
  if (!report.contains("upload_contract") || !report["upload_contract"].is_object()) {
    report["upload_contract"] = json::object();
  }
  {
    json& contract = report["upload_contract"];
    contract["action_id"] = kDiagnosticsActionId;
    contract["correlation_id"] = correlation_id;
    contract["redaction_policy"] = kDiagnosticsRedactionPolicy;
    contract["what_uploaded"] = json::array({"diagnostics_manifest", "redacted_report_text", "artifact_metadata",
                                             "sanitized_details", "upload_attempt_evidence"});
    contract["source_artwork_uploaded"] = false;
    contract["dump_uploaded"] = false;
    contract["raw_recent_log_tail_uploaded"] = false;
  }
  // An existing array is kept, so tries from earlier runs stay in the evidence. A member of
  // another type is replaced, since push_back would raise on it.
  if (!report.contains("upload_attempts") || !report["upload_attempts"].is_array()) {
    report["upload_attempts"] = json::array();
  }

  for (const std::string& origin : net::trusted_service_origins(upload_trust(diagnostics_upload_seam()))) {
    // A null flag means the upload cannot be cancelled. A cancelled file gets its status written
    // before the return and stays queued.
    if (cancel != nullptr && cancel->load()) {
      report["last_upload_status"] = "cancelled";
      report["last_upload_error_id"] = kUploadCancelledId;
      report["upload_contract"]["result"] = "cancelled";
      rewrite_report_with_upload_evidence(path, report);
      log_info("Diagnostics upload cancelled before next origin: ", path.string());
      return false;
    }
    if (origin.empty()) continue;
    const std::string url = report_url(origin);
    const std::string role = diagnostics_origin_role(origin);
    // Kept apart from the report until the request is over: the body therefore carries the earlier
    // tries but not this one, whose outcome is still unknown.
    json attempt{{"attempted_at_local", local_time_text()},
                 {"action_id", kDiagnosticsActionId},
                 {"correlation_id", correlation_id},
                 {"origin_role", role},
                 {"origin", origin},
                 {"url", url}};
    json& contract = report["upload_contract"];
    contract["result"] = "attempting";
    // The body states its own length: settle the member until the dump's
    // length stops changing (a digit more can lengthen it once).
    for (int round = 0; round < 3; ++round) {
      // Example without the member: the dump has 990 bytes, so 990 is stored. The member adds 25
      // bytes, so round two finds 1015 and stores it; the fourth digit makes 1016, which round
      // three stores and which then matches the dump.
      const std::uint64_t length = compact(report).size();
      // An absent member counts as 0, which no dump can equal, so it is always written. A member
      // holding text raises here and ends this file.
      const std::uint64_t stated =
          contract.contains("payload_size_bytes") ? contract["payload_size_bytes"].get<std::uint64_t>() : 0;
      if (length == stated) break;
      contract["payload_size_bytes"] = length;
    }
    const std::string body = compact(report);
    attempt["payload_size_bytes"] = static_cast<std::uint64_t>(body.size());
    attempt["redaction_policy"] = kDiagnosticsRedactionPolicy;

    std::uint32_t status = 0;
    std::uint32_t transport_error = 0;
    // An empty transport selects the real HTTP request; otherwise the given function decides
    // acceptance and fills both codes.
    const bool accepted = transport ? transport(url, body, status, transport_error)
                                    : post_diagnostics_report(url, body, status, transport_error);
    attempt["ok"] = accepted;
    attempt["chain_event"] = accepted ? "end" : "failure";
    attempt["result"] = accepted ? "success" : "failed";
    attempt["http_status"] = status;
    attempt["transport_error"] = transport_error;
    if (!accepted) attempt["user_error_id"] = kUploadFailedId;
    report["upload_attempts"].push_back(std::move(attempt));

    report["last_upload_status"] = accepted ? "succeeded" : "failed";
    report["last_upload_origin_role"] = role;
    report["last_upload_http_status"] = status;
    report["last_upload_transport_error"] = transport_error;
    contract["result"] = accepted ? "success" : "failed";
    // Records the size that was really sent. The next origin settles it anew, because the added
    // attempt and the changed result alter the length.
    contract["payload_size_bytes"] = static_cast<std::uint64_t>(body.size());

    if (accepted) {
      report.erase("last_upload_error_id");
      std::error_code ec;
      fs::remove(path, ec);  // a file that stays is sent again by a later run
      log_info("Diagnostics upload succeeded: ", path.string(), " -> ", origin);
      return true;
    }
    report["last_upload_error_id"] = kUploadFailedId;
    // Written after each refusal, so the evidence survives if the program ends during the next
    // request. A failed rewrite does not stop the loop.
    rewrite_report_with_upload_evidence(path, report);
    Logger::log_category(LogCategory::diagnostics, LogLevel::debug, "Diagnostics upload failed: ", path.string(),
                         " -> ", origin, " status=", status, " transport=", transport_error);
  }
  // Reached when no origin accepted, including when there was none to try; in that case the file
  // was not rewritten.
  return false;
}

}  // namespace

DiagnosticsUploadSeam diagnostics_upload_seam() {
  std::lock_guard lock(seam_mutex());
  return installed_seam();
}

std::int64_t diagnostics_upload_now_ms() {
  const DiagnosticsUploadSeam seam = diagnostics_upload_seam();
  return seam.clock ? seam.clock() : steady_ms();
}

// Guards may be nested, but must end in reverse order of their creation, because each one puts
// back the seam it found.
ScopedDiagnosticsUploadSeam::ScopedDiagnosticsUploadSeam(DiagnosticsUploadSeam seam) {
  std::lock_guard lock(seam_mutex());
  previous_ = installed_seam();
  installed_seam() = std::move(seam);
}

ScopedDiagnosticsUploadSeam::~ScopedDiagnosticsUploadSeam() {
  std::lock_guard lock(seam_mutex());
  installed_seam() = std::move(previous_);
}

// The position in the trusted list gives the first two roles, the fixed worker hosts the others.
// Rows are tried in order, so a host that appears twice gets the earlier role. The host is
// searched inside the origin, which may also hold a scheme or a port.
std::string diagnostics_origin_role(const std::string& origin) {
  const std::vector<std::string> origins = net::trusted_service_origins(upload_trust(diagnostics_upload_seam()));
  const std::string primary = origins.size() > 0 ? host_of(origins[0]) : std::string();
  const std::string mirror = origins.size() > 1 ? host_of(origins[1]) : std::string();
  const std::pair<std::string, const char*> roles[] = {
      {primary, "primary"},
      {mirror, "rf"},
      {kDiagnosticsLegacyWorkerHost, "legacy_worker"},
      {kDiagnosticsRfWorkerHost, "rf_worker"},
  };
  for (const auto& [host, role] : roles) {
    // An unknown host must not match: the empty text is found in every origin.
    if (!host.empty() && origin.find(host) != std::string::npos) return role;
  }
  return "unknown";
}

// The counter separates ids made in the same millisecond: at 5000 the first two end in "5000-0"
// and "5000-1". The time is the steady clock's, not a date, and ignores the clock of the seam.
std::string make_diagnostics_correlation_id() {
  return "diagnostics-upload-" + std::to_string(steady_ms()) + "-" + std::to_string(g_correlation_counter.fetch_add(1));
}

bool post_diagnostics_report(const std::string& url, const std::string& body, std::uint32_t& http_status,
                             std::uint32_t& transport_error) {
  // Cleared first, so a URL refused below reports 0 for both codes instead of values from an
  // earlier try.
  http_status = 0;
  transport_error = 0;
  if (url.empty() || !net::parse_and_validate_url(url, true).ok) return false;
  net::HttpRequest request;
  request.method = net::kHttpPost;
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body;
  request.connect_timeout_ms = 4000;
  request.send_timeout_ms = 6000;
  request.receive_timeout_ms = 6000;
  request.max_response_bytes = 65536;
  request.follow_redirects = false;
  request.user_agent = "ZELVO Diagnostics/1.0";
  request.purpose = "diagnostics";
  // A local copy keeps the trust and the clock of one request from the same seam, even if another
  // is installed meanwhile.
  const DiagnosticsUploadSeam seam = diagnostics_upload_seam();
  const net::HttpResponse response = net::send_http_request(request, upload_trust(seam), seam.clock);
  // A negative status would turn into a huge number in the unsigned result: -1 would become
  // 4294967295.
  http_status = response.status_code > 0 ? static_cast<std::uint32_t>(response.status_code) : 0;
  transport_error = response.transport_error_code;
  // A good status alone is not enough: a 200 whose response timed out or was too large counts as
  // failed, and so does a redirect status.
  return response.status_code >= 200 && response.status_code <= 299 && response.transport_error_code == 0 &&
         !response.timed_out && !response.tls_failure && !response.too_large;
}

// Exceptions end here as a logged false, so a failed write cannot keep the report from the next
// origin.
bool rewrite_report_with_upload_evidence(const fs::path& path, const json& report) {
  try {
    return write_report_atomically(path, report, "upload evidence rewrite open", "upload evidence rewrite write");
  } catch (const std::exception& e) {
    log_diagnostics_exception("upload evidence rewrite", e);
  } catch (...) {
    log_diagnostics_nonstandard_exception("upload evidence rewrite");
  }
  return false;
}

// True only when an origin accepted the report, even if its file could not be removed afterwards.
// An empty or unreadable file gives false before any parsing.
bool upload_diagnostics_report(const fs::path& path, const DiagnosticsUploadTransport& transport,
                               const std::atomic<bool>* cancel) {
  const std::string text = read_text_prefix(path.string(), kMaxReportFileBytes);
  if (text.empty()) return false;
  // Any error of one file (unparseable, or a member of the wrong type) is
  // logged and ends only this file, so one bad file cannot block the queue.
  try {
    json report = json::parse(text, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    return upload_parsed_report(path, report, transport, cancel);
  } catch (const std::exception& e) {
    log_diagnostics_exception("upload manifest parse", e);
  } catch (...) {
    log_diagnostics_nonstandard_exception("upload manifest parse");
  }
  return false;
}

void upload_pending_diagnostics_reports() {
  const fs::path folder = pending_diagnostics_reports_dir();
  if (folder.empty()) return;
  std::error_code ec;
  // A link, a file or a missing folder is not the pending folder.
  if (!fs::is_directory(fs::symlink_status(folder, ec)) || ec) return;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  // The list is complete before the first upload, since uploading removes and rewrites files in
  // this very folder.
  std::vector<fs::path> paths;
  for (const fs::directory_iterator end; it != end;) {
    // A separate error code per entry: an entry whose type cannot be read is skipped, and links
    // are skipped too because their own status is not that of a regular file.
    std::error_code type_ec;
    if (fs::is_regular_file(it->symlink_status(type_ec)) && !type_ec && it->path().extension() == ".json") {
      paths.push_back(it->path());
    }
    it.increment(ec);
    // Nothing here catches this, so the caller has to; no report has been sent at this point.
    if (ec) throw fs::filesystem_error("directory_iterator::operator++", folder, ec);
  }
  // Directory order is unspecified, so sorting makes the choice repeatable: of 30 files, the first
  // 25 by path are tried and 5 wait for a later run.
  std::sort(paths.begin(), paths.end());
  if (paths.size() > kMaxReportsPerRun) paths.resize(kMaxReportsPerRun);
  if (paths.empty()) return;
  Logger::log_category(LogCategory::diagnostics, LogLevel::info, "Diagnostics uploader: pending reports=",
                       paths.size());
  const std::atomic<bool>& cancel = diagnostics_uploader_state().cancel_requested;
  for (const fs::path& path : paths) {
    if (cancel.load()) {
      log_info("Diagnostics uploader cancelled before next queued report.");
      return;
    }
    // The result is not needed: a report that was not accepted stays in the folder, and the run
    // goes on with the next one.
    upload_diagnostics_report(path, {}, &cancel);
  }
}

}  // namespace qor
