/*
 * Downloads one update package over HTTPS into a file and, when the first URL fails in a way a
 * mirror may cure, tries a second one. Each download_update_file call builds one Attempt, whose
 * run() checks the URL, hands callbacks to the HTTP client and waits for the response. The
 * callbacks judge redirects, open the output file once the final answer is accepted, and write the
 * body. A callback that ends the transfer leaves its reason in stop_ and returns false; run() then
 * passes that reason to fail(), which fills the result. download_with_fallback decides about the
 * mirror from the first result and the cancel callback.
 */
#include "update/package_download.h"

#include "update/net/http_client.h"
#include "update/net/service_origins.h"
#include "update/update_helpers.h"
#include "update/update_trace.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

// How the steps of one attempt map onto libcurl. The session, connection and
// request steps of the original transport cannot fail here (curl connects
// inside the transfer), so their texts stay unused. Any failure of the
// transfer before the final answer is accepted is the send/receive step
// (time-out: kind 2, else 1); a failure after it is the read step. A body
// that ends before its declared length is a transfer error in libcurl and
// stays one (kind 1), so a truncated package is never reported as received.
// Redirects are judged before they are followed, with the same checks as the
// URL that finally answers.

namespace qor::update {
namespace fs = std::filesystem;

namespace {

// Spacing of the "download_progress" trace events in bytes: with full 64 KiB blocks, one event for
// every 16 blocks, while report() runs for each block.
constexpr std::uint64_t kProgressStep = 1048576;
constexpr const char* kUserAgent = "qor_updater/1.0";
constexpr std::uint32_t kReceiveBlock = 64 * 1024;

using SteadyClock = std::chrono::steady_clock;

// One failure, described completely before anything is closed or logged, so that callbacks can
// store it in stop_ and fail() can act on it later.
struct Verdict {
  DownloadFailureKind kind = kDownloadFailureNone;
  std::string text;
  std::string reason;
  // The two lists keep the order of the trace fields stable. A refused redirect logs origin_role,
  // url, effective_url, reason, failure_kind; an HTTP 503 logs origin_role, url, reason,
  // http_status, failure_kind.
  TraceFields before_reason;  // fields written between "url" and "reason"
  TraceFields after_reason;
  bool with_code = false;  // error_out gets " (code=N)"
};

// State of a single attempt. It keeps references to the caller's result, callbacks and trust
// record, so it must not outlive the call that made it. It also owns the output descriptor, which
// is why copying is disabled: two copies would close the same number twice.
class Attempt {
 public:
  Attempt(DownloadAttemptResult& result, std::string* error_out, UpdaterProgressWindow* window,
          const DownloadProgressCallback& progress, const DownloadCancelCallback& is_cancelled,
          const net::UpdateTrust& trust)
      : r_(result), error_out_(error_out), window_(window), progress_(progress), cancel_(is_cancelled),
        trust_(trust) {}
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;
  ~Attempt() { close_output(); }

  bool run(const std::string& url, const std::string& output_path, const std::string& role);

 private:
  bool fail(Verdict v);
  // Asks the cancel callback and, on a cancel, fills stop_ without calling fail(), so it can be
  // used both in run() and inside a transfer callback. A cancel has the time-out kind; callers
  // that must tell the two apart have to ask the cancel callback again.
  bool cancelled_at(const char* reason) {
    if (!download_cancel_requested(cancel_)) return false;
    stop_ = Verdict{kDownloadFailureTimeout, "Download cancelled.", reason, {}, {}, false};
    return true;
  }
  // A cancel while the transfer runs (polled by the transport and per block).
  bool cancelled_in_transfer();
  std::optional<Verdict> judge_url(const std::string& url);
  bool on_answer(std::int32_t status, std::int64_t content_length, const std::string& effective);
  bool on_body(const char* data, std::size_t size);
  // Time counts from the construction of the attempt, so connecting lowers the average. 3145728
  // bytes after 1500 ms give 3145728 * 1000 / 1500 = 2097152 bytes per second; below one
  // millisecond the speed is reported as 0 to avoid dividing by zero.
  void update_timing() {
    r_.elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start_).count());
    r_.avg_throughput_bps = r_.elapsed_ms == 0 ? 0 : r_.bytes_downloaded * 1000 / r_.elapsed_ms;
  }
  void report() {
    if (window_ != nullptr) {
      window_->set_download_progress(r_.origin_role, r_.bytes_downloaded, r_.declared_size, r_.avg_throughput_bps);
    }
    report_download_progress(progress_, r_);
  }
  // Returns 0 or the errno of the close. The descriptor is forgotten even when close fails,
  // because Linux has released the number by then and a second close could hit an unrelated file.
  // Repeated calls therefore do nothing, which lets run(), fail() and the destructor all use it.
  int close_output() {
    if (fd_ < 0) return 0;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

  DownloadAttemptResult& r_;
  std::string* error_out_;
  UpdaterProgressWindow* window_;
  const DownloadProgressCallback& progress_;
  const DownloadCancelCallback& cancel_;
  const net::UpdateTrust& trust_;
  SteadyClock::time_point start_ = SteadyClock::now();
  std::string output_path_;
  int fd_ = -1;
  std::uint64_t next_mark_ = kProgressStep;
  // Set as soon as a final status arrives, even a bad one. It separates a failure to send or
  // receive from a failure while reading, and picks the cancel reason.
  bool answered_ = false;
  std::optional<Verdict> stop_;  // why a callback ended the transfer
};

// The common exit for every failure after the result is reset. Its false return lets run() end
// with "return fail(...)". The result is filled before the trace event is written, and a partly
// written file stays on disk, so only ok tells that the package is complete.
bool Attempt::fail(Verdict v) {
  close_output();
  update_timing();
  r_.ok = false;
  r_.failure_kind = v.kind;
  r_.error = v.text;
  // The code goes only into the caller's text: "HTTP read data failed (code=18)" there, but "HTTP
  // read data failed" in r_.error.
  if (error_out_ != nullptr) {
    *error_out_ = v.with_code ? v.text + " (code=" + std::to_string(r_.winhttp_error_code) + ")" : v.text;
  }
  TraceFields fields = {{"origin_role", r_.origin_role}, {"url", r_.requested_url}};
  fields.insert(fields.end(), v.before_reason.begin(), v.before_reason.end());
  fields.emplace_back("reason", v.reason);
  fields.insert(fields.end(), v.after_reason.begin(), v.after_reason.end());
  fields.emplace_back("failure_kind", download_failure_kind_name(v.kind));
  append_update_trace_event("download_fail", fields);
  return false;
}

// Steps l and m for the URL that answered or a redirect's target.
std::optional<Verdict> Attempt::judge_url(const std::string& url) {
  // Recorded before the checks, so a refused address still shows up in the result and the trace.
  // Only this stored copy is cut; the checks below see the URL as given.
  r_.effective_url = strip_url_query_and_fragment(url);
  const TraceFields where = {{"effective_url", r_.effective_url}};
  const ParsedUpdateUrl parsed = parse_update_url(url);
  if (!parsed.ok) {
    return Verdict{kDownloadFailureTransport, parsed.error.empty() ? "Resolved update URL is invalid" : parsed.error,
                   "effective_url_validation", where, {}, false};
  }
  std::string message;
  if (!net::validate_update_download_url(url, net::allowed_update_download_hosts(trust_), &message, trust_)) {
    return Verdict{kDownloadFailureTransport, message, "effective_url_host_allowlist", where, {}, false};
  }
  return std::nullopt;
}

bool Attempt::on_answer(std::int32_t status, std::int64_t content_length, const std::string& effective) {
  // Must come first: whatever stops the transfer from here on belongs to the read step.
  answered_ = true;
  r_.http_status = status;
  if (status < 200 || status > 299) {
    stop_ = Verdict{kDownloadFailureHttpStatus, "Update download HTTP status " + std::to_string(status), "http_status",
                    {}, {{"http_status", std::to_string(status)}}, false};
    return false;
  }
  // An unknown length (-1) and a length of 0 both become 0, which passes the cap below. For such
  // answers the running count in on_body enforces the limit.
  r_.declared_size = content_length > 0 ? static_cast<std::uint64_t>(content_length) : 0;
  if (r_.declared_size > kMaxUpdatePackageBytes) {
    stop_ = Verdict{kDownloadFailureHttpStatus, "Update package exceeds maximum allowed size", "content_length_cap",
                    {}, {{"declared_size", std::to_string(r_.declared_size)}}, false};
    return false;
  }
  // Also covers an answer that came without any redirect, for which on_redirect never ran.
  if (auto refused = judge_url(effective.empty() ? r_.requested_url : effective)) {
    stop_ = std::move(refused);
    return false;
  }
  append_update_trace_event("download_redirect_resolution", {{"origin_role", r_.origin_role},
                                                             {"requested_url", r_.requested_url},
                                                             {"effective_url", r_.effective_url}});
  std::error_code ec;
  // The error code is not examined here because a folder that could not be made shows up as a
  // failed open on the next line.
  fs::create_directories(fs::path(output_path_).parent_path(), ec);
  // Opening last matters: O_TRUNC empties an existing file, so a bad status, an oversized length
  // or a refused host leaves the old content alone. O_NOFOLLOW refuses a link only in the last
  // path component.
  fd_ = ::open(output_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    stop_ = Verdict{kDownloadFailureFileIo, "Cannot open update package destination file", "open_output", {}, {},
                    false};
    return false;
  }
  return true;
}

// Serves both the transport's polling and on_body. Before an answer there is no byte count worth
// logging, so only the later case adds one.
bool Attempt::cancelled_in_transfer() {
  if (!cancelled_at(answered_ ? "cancelled_during_download" : "cancelled_before_send")) return false;
  if (answered_) stop_->after_reason = {{"bytes_downloaded", std::to_string(r_.bytes_downloaded)}};
  return true;
}

// Relies on on_answer having opened fd_. The size is counted only after the whole block is
// written, so bytes_downloaded never includes data that failed to reach the file.
bool Attempt::on_body(const char* data, std::size_t size) {
  if (cancelled_in_transfer()) return false;
  // write may take only part of the block or be interrupted by a signal; the loop resumes at the
  // first unwritten byte. A result of 0 counts as failure, otherwise the loop could spin forever.
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd_, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      stop_ = Verdict{kDownloadFailureFileIo, "Cannot write update package file", "write_output", {}, {}, false};
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  r_.bytes_downloaded += size;
  // Exactly 1073741824 bytes still pass; one more ends the transfer. The block that crosses the
  // limit is already in the file at that point.
  if (r_.bytes_downloaded > kMaxUpdatePackageBytes) {
    stop_ = Verdict{kDownloadFailureFileIo, "Update package exceeds maximum allowed size", "download_size_cap", {},
                    {{"bytes_downloaded", std::to_string(r_.bytes_downloaded)}}, false};
    return false;
  }
  // Timing has to be refreshed first, since report() passes on the stored speed.
  update_timing();
  report();
  // The mark moves by one step per event, so the events fall due at 1048576, 2097152 and so on, at
  // the first block that reaches each mark.
  if (r_.bytes_downloaded >= next_mark_) {
    append_update_trace_event("download_progress", {{"origin_role", r_.origin_role},
                                                    {"bytes_downloaded", std::to_string(r_.bytes_downloaded)},
                                                    {"elapsed_ms", std::to_string(r_.elapsed_ms)},
                                                    {"avg_throughput_bps", std::to_string(r_.avg_throughput_bps)}});
    next_mark_ += kProgressStep;
  }
  return true;
}

bool Attempt::run(const std::string& url, const std::string& output_path, const std::string& role) {
  // A reused result record must not carry values over from an earlier attempt. Because it is
  // cleared here, the arguments must not refer to strings inside that same record.
  r_ = DownloadAttemptResult{};
  r_.origin_role = role;
  r_.requested_url = strip_url_query_and_fragment(url);
  r_.effective_url = r_.requested_url;
  output_path_ = output_path;
  append_update_trace_event("download_start", {{"origin_role", role}, {"url", r_.requested_url}});
  if (window_ != nullptr) {
    // Only the exact role "rf_fallback" shows the mirror text; a fallback given another role name
    // shows the server text.
    window_->set_phase(role == "rf_fallback" ? "Connecting to RF mirror..." : "Connecting to update server...",
                       "Preparing download...", -1);
  }

  if (cancelled_at("cancelled_before_connect")) return fail(std::move(*stop_));
  const ParsedUpdateUrl parsed = parse_update_url(url);
  if (!parsed.ok) {
    return fail({kDownloadFailureTransport, parsed.error, "url_parse", {}, {{"error", parsed.error}}, false});
  }
  if (cancelled_at("cancelled_after_session_open")) return fail(std::move(*stop_));
  if (cancelled_at("cancelled_before_send")) return fail(std::move(*stop_));

  // The handler is a local object and its lambdas hold this, so the client must be finished with
  // it when request() returns.
  net::HttpStreamHandler handler;
  handler.on_redirect = [this](const std::string& next) {
    stop_ = judge_url(next);
    return !stop_;
  };
  handler.on_answer = [this](std::int32_t status, std::int64_t length, const std::string& effective) {
    return on_answer(status, length, effective);
  };
  handler.on_body = [this](const char* data, std::size_t size) { return on_body(data, size); };
  handler.cancelled = [this] { return cancelled_in_transfer(); };
  net::HttpRequest request;
  request.method = net::kHttpGet;
  request.url = url;
  request.connect_timeout_ms = 5000;
  request.send_timeout_ms = 30000;
  request.receive_timeout_ms = cancel_ ? 5000 : 30000;
  request.follow_redirects = true;
  request.user_agent = kUserAgent;
  request.purpose = "update_download";
  request.stream = &handler;
  // 64 KiB blocks instead of 16 KiB: fewer writes and progress reports per MiB.
  request.receive_buffer_bytes = kReceiveBlock;

  std::unique_ptr<net::HttpClient> client = net::make_winhttp_client(trust_);
  if (!client) return fail({kDownloadFailureTransport, "HTTP open failed", "winhttp_open", {}, {}, false});
  const net::HttpResponse response = client->request(request);
  // Checked before the transport error: ending a transfer from a callback can itself surface as an
  // error, and the stored reason says more than that code.
  if (stop_) return fail(std::move(*stop_));
  if (!response.error.empty() || response.transport_error_code != 0) {
    r_.winhttp_error_code = response.transport_error_code;
    const TraceFields code = {{"winhttp_error_code", std::to_string(r_.winhttp_error_code)}};
    const DownloadFailureKind kind = response.timed_out ? kDownloadFailureTimeout : kDownloadFailureTransport;
    if (answered_) return fail({kind, "HTTP read data failed", "read_data", {}, code, true});
    return fail({kind, "HTTP send/receive failed", "winhttp_send_receive", {}, code, true});
  }
  // An answer the header callback never saw (none is expected): judged now.
  if (!answered_ && !on_answer(response.status_code, -1, response.effective_url)) return fail(std::move(*stop_));

  // Closed explicitly rather than in the destructor because close can report a delayed write
  // error, which must turn the attempt into a failure before ok is set.
  const int close_error = close_output();
  if (close_error != 0) {
    return fail({kDownloadFailureFileIo, "Cannot write update package file", "write_output", {}, {}, false});
  }
  update_timing();
  r_.ok = true;
  r_.failure_kind = kDownloadFailureNone;
  report();
  append_update_trace_event("download_complete", {{"origin_role", r_.origin_role},
                                                  {"bytes_downloaded", std::to_string(r_.bytes_downloaded)},
                                                  {"elapsed_ms", std::to_string(r_.elapsed_ms)},
                                                  {"avg_throughput_bps", std::to_string(r_.avg_throughput_bps)},
                                                  {"effective_url", r_.effective_url}});
  return true;
}

}  // namespace

// The numbers repeat the kDownloadFailure constants of the header, so a new or renumbered kind has
// to be changed here too.
const char* download_failure_kind_name(DownloadFailureKind kind) {
  switch (kind) {
    case 0: return "none";
    case 1: return "transport";
    case 2: return "timeout";
    case 3: return "stall";
    case 4: return "http_status";
    case 5: return "file_io";
    default: return "unknown";
  }
}

bool download_cancel_requested(const DownloadCancelCallback& is_cancelled) { return is_cancelled && is_cancelled(); }

void report_download_progress(const DownloadProgressCallback& progress, const DownloadAttemptResult& attempt) {
  if (progress) {
    progress(attempt.origin_role, attempt.bytes_downloaded, attempt.declared_size, attempt.avg_throughput_bps);
  }
}

bool download_update_file(const std::string& url, const std::string& output_path, const std::string& origin_role,
                          DownloadAttemptResult& attempt, std::string* error_out, UpdaterProgressWindow* window,
                          const DownloadProgressCallback& progress, const DownloadCancelCallback& is_cancelled,
                          const net::UpdateTrust& trust) {
  Attempt run(attempt, error_out, window, progress, is_cancelled, trust);
  return run.run(url, output_path, origin_role);
}

// Runs at most two attempts, both writing to the same output path; the second open truncates what
// the first one left. No window is passed on, so progress reaches the caller only through the
// callback.
FallbackDownloadResult download_with_fallback(const FallbackDownloadRequest& request) {
  FallbackDownloadResult result;
  if (request.primary_url.empty()) {
    result.error = "Download primary URL is empty.";
    return result;
  }
  if (request.output_path.empty()) {
    result.error = "Download output path is empty.";
    return result;
  }
  const net::UpdateTrust& trust = request.trust != nullptr ? *request.trust : net::process_update_trust();
  const auto take = [&result](const DownloadAttemptResult& attempt, const std::string& url, bool fallback) {
    result.ok = true;
    result.used_fallback = fallback;
    // The effective URL has lost its query and fragment, so selected_url names the place that
    // answered and is not necessarily an address that can be fetched again.
    result.selected_url = attempt.effective_url.empty() ? url : attempt.effective_url;
    result.bytes_downloaded = attempt.bytes_downloaded;
    result.declared_size = attempt.declared_size;
    return result;
  };
  // The local text is preferred because it may carry the " (code=N)" suffix that the attempt's own
  // error lacks.
  const auto first_text = [](const std::string& local, const std::string& attempt_error, const char* otherwise) {
    if (!local.empty()) return local;
    if (!attempt_error.empty()) return attempt_error;
    return std::string(otherwise);
  };

  DownloadAttemptResult first;
  std::string error;
  const std::string primary_role = request.primary_role.empty() ? "primary" : request.primary_role;
  if (download_update_file(request.primary_url, request.output_path, primary_role, first, &error, nullptr,
                           request.progress, request.is_cancelled, trust)) {
    return take(first, request.primary_url, false);
  }
  // Needed before the kind is looked at: a cancel is recorded as a time-out, which would otherwise
  // start the mirror.
  if (request.is_cancelled && request.is_cancelled()) {
    result.error = first_text(error, first.error, "Download cancelled.");
    return result;
  }
  const DownloadFailureKind kind = first.failure_kind;
  // A 503 is retried, a 404 is not. An oversized declared length has the HTTP kind with a 2xx
  // status, so it is final, as are file errors. A refused redirect counts as transport and does
  // lead to the mirror.
  const bool retry_kind = kind == kDownloadFailureTransport || kind == kDownloadFailureTimeout ||
                          kind == kDownloadFailureStall ||
                          (kind == kDownloadFailureHttpStatus && first.http_status >= 500);
  if (request.fallback_url.empty() || request.fallback_url == request.primary_url || !retry_kind) {
    result.error = first_text(error, first.error, "");
    return result;
  }
  error.clear();
  DownloadAttemptResult second;
  const std::string fallback_role = request.fallback_role.empty() ? "rf_fallback" : request.fallback_role;
  if (download_update_file(request.fallback_url, request.output_path, fallback_role, second, &error, nullptr,
                           request.progress, request.is_cancelled, trust)) {
    return take(second, request.fallback_url, true);
  }
  result.error = first_text(error, second.error, "Download failed on primary and fallback URLs.");
  return result;
}

}  // namespace qor::update
