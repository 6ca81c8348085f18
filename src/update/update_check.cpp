/*
 * Asks the update service whether a newer build exists and gathers the transport, signature and
 * status outcome in one result. The constructor settles the origin list from the trust record and
 * an optional override; later checks only read it. A check builds one JSON body around a fresh
 * nonce and posts it to the usable origins in turn until one answers. That answer goes to the
 * manifest verifier with the same nonce and endpoint.
 */
#include "update/update_check.h"

#include "core/ascii_text.h"
#include "core/logger.h"
#include "platform/crypto.h"
#include "update/net/http_client.h"
#include "update/net/service_origins.h"
#include "update/update_trace.h"

#include <nlohmann/json.hpp>

namespace qor::update {
namespace {

constexpr const char* kEndpoint = "/v1/update/check";
constexpr std::size_t kMaxRequestBytes = 16384;
constexpr std::uint64_t kMaxResponseBytes = 262144;

// A 404 or 500 counts as success here, because the server did answer; status 0, a timeout, a TLS
// failure, a transport error or an oversized body does not. Only a false result lets
// check_for_update try the next origin.
bool transport_success(const net::HttpResponse& r) {
  return r.status_code >= 1 && r.transport_error_code == 0 && !r.timed_out && !r.tls_failure && !r.too_large;
}

}  // namespace

std::vector<std::string> update_api_default_origins(const net::UpdateTrust& trust) {
  std::vector<std::string> origins = net::normalize_unique_strings(net::service_base_url_candidates(trust));
  if (origins.empty()) origins.push_back(net::default_service_base_url(trust));
  return origins;
}

UpdateApiClient::UpdateApiClient(const std::string& override_base_url, const net::UpdateTrust& trust,
                                 UnixSecondsClock clock)
    : trust_(trust), clock_(std::move(clock)) {
  origins_ = update_api_default_origins(trust_);
  const std::string override_url = trim_ascii_whitespace(override_base_url);
  const auto first_origin = [this] {
    if (origins_.empty()) origins_.push_back(net::default_service_base_url(trust_));
    return origins_.front();
  };
  if (override_url.empty()) {
    base_url_ = first_origin();
    return;
  }
  std::string matched;
  // On a match the matcher's own text is stored, not the caller's, and the list shrinks to that
  // one entry, so a pinned client has no fallback origin.
  if (is_trusted_origin(override_url, matched)) {
    base_url_ = matched;
    origins_ = {matched};
    return;
  }
  Logger::warn("Rejected untrusted update API origin: ", override_url);
  base_url_ = first_origin();
}

bool UpdateApiClient::is_trusted_origin(const std::string& url, std::string& matched) const {
  matched = net::match_trusted_service_origin(url, trust_);
  return !matched.empty();
}

UpdateCheckResult UpdateApiClient::check_for_update(const UpdateCheckRequest& request) const {
  UpdateCheckResult result;
  // One nonce serves the whole call, fallbacks included, since the verifier is later given this
  // same value. Without one the check stops before any request or trace event.
  const std::string nonce = random_hex_nonce();
  if (nonce.empty()) {
    result.error = "Cannot generate update client nonce";
    return result;
  }
  // nlohmann's object keeps its keys sorted, so dump() is compact with the keys
  // in ascending byte order.
  nlohmann::json body = {{"current_version", request.current_version},
                         {"channel", request.channel},
                         {"platform", request.platform},
                         {"arch", request.arch},
                         {"client_nonce", nonce}};
  if (!request.build_id.empty()) body["build_id"] = request.build_id;
  if (!request.distribution_mode.empty()) body["distribution_mode"] = request.distribution_mode;

  // Origins under the reserved .invalid domain stand for "no service here":
  // they are never tried.
  std::vector<std::string> origins;
  for (std::string& origin :
       net::normalize_unique_strings(origins_.empty() ? update_api_default_origins(trust_) : origins_)) {
    const net::ParsedUrl parsed = net::parse_and_validate_url(origin, true);
    if (!(parsed.ok && net::is_reserved_invalid_host(parsed.host))) origins.push_back(std::move(origin));
  }
  append_update_trace_event("update_check_start", {{"current_version", request.current_version},
                                                   {"build_id", request.build_id},
                                                   {"channel", request.channel},
                                                   {"platform", request.platform},
                                                   {"arch", request.arch},
                                                   {"distribution_mode", request.distribution_mode}});
  if (origins.empty()) {
    result.error = "no update service is configured";
    return result;
  }

  for (std::size_t i = 0; i < origins.size(); ++i) {
    const std::string& origin = origins[i];
    // The index counts the filtered origins: if the first configured one was dropped above, the
    // second is reported as primary.
    const char* fail_event = i == 0 ? "update_check_primary_fail" : "update_check_fallback_fail";
    // With the replace handler, invalid UTF-8 in a request field is written as U+FFFD; the default
    // strict handler would throw out of dump().
    const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Returns instead of continuing, because the body is identical for every origin and would be
    // too large for the next one as well.
    if (text.size() > kMaxRequestBytes) {
      result.error = "Update request payload exceeds maximum allowed size";
      return result;
    }
    net::HttpRequest http;
    http.method = net::kHttpPost;
    http.url = net::join_url_path(origin, kEndpoint);
    http.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    http.body = text;
    http.connect_timeout_ms = 5000;
    http.send_timeout_ms = 10000;
    http.receive_timeout_ms = 15000;
    http.max_response_bytes = kMaxResponseBytes;
    // A 3xx is therefore handled as the origin's own answer: it must verify like any other, and
    // the range test below still turns it down.
    http.follow_redirects = false;
    http.user_agent = "zelvo_update/1.0";
    http.purpose = "update";
    const net::HttpResponse response = net::send_http_request(http, trust_);
    result.http_status = response.status_code;
    result.origin = origin;
    const std::string attempt_error = response.too_large         ? "Update response exceeds maximum allowed size"
                                      : !response.error.empty() ? response.error
                                                                : "transport failed";
    if (!transport_success(response)) {
      append_update_trace_event(fail_event, {{"origin", origin},
                                             {"error", attempt_error},
                                             {"transport_error_code", std::to_string(response.transport_error_code)}});
      Logger::warn("Update check transport failed on origin ", origin, ": ", attempt_error);
      // The result object is shared by all attempts, so the flags are reset here. If every origin
      // fails, the caller gets the last one's error, status and origin.
      result.reachable = false;
      result.signature_verified = false;
      result.check_ok = false;
      result.error = attempt_error;
      continue;
    }

    result.reachable = true;
    SignedManifestExpectations expect;
    expect.endpoint = kEndpoint;
    expect.client_nonce = nonce;
    expect.platform = request.platform;
    expect.arch = request.arch;
    expect.max_age_seconds = 600;
    expect.max_future_skew_seconds = 300;
    expect.trust = &trust_;
    expect.clock = clock_;
    std::string verify_error;
    result.signature_verified = verify_signed_update_manifest(response.body, expect, result, &verify_error);
    // Tested before the status, so a 503 page that does not verify is reported with the verifier's
    // error, while http_status still holds 503.
    if (!result.signature_verified) {
      result.check_ok = false;
      result.error = verify_error.empty() ? "response parse failed" : verify_error;
      append_update_trace_event(fail_event, {{"origin", origin},
                                             {"error", result.error},
                                             {"http_status", std::to_string(response.status_code)},
                                             {"reason", "parse_error"}});
    } else if (response.status_code < 200 || response.status_code > 299) {
      result.check_ok = false;
      if (result.error.empty()) result.error = "HTTP " + std::to_string(response.status_code);
      append_update_trace_event(fail_event, {{"origin", origin},
                                             {"http_status", std::to_string(response.status_code)},
                                             {"error", result.error},
                                             {"reason", "http_status"}});
    } else {
      result.check_ok = true;
      // A fallback may succeed after an earlier origin left its transport error in the result;
      // without this the caller would see check_ok together with an error text.
      result.error.clear();
      append_update_trace_event(i == 0 ? "update_check_primary_ok" : "update_check_fallback_ok",
                                {{"origin", origin},
                                 {"latest_version", result.latest_version},
                                 {"latest_build_id", result.latest_build_id},
                                 {"effective_url", strip_url_query_and_fragment(response.effective_url)}});
      if (i != 0) Logger::info("Update check fallback origin succeeded: ", origin);
    }
    // Any answer ends the search, including one that failed verification or had a bad status; only
    // transport failures reach the next origin.
    return result;
  }
  return result;
}

}  // namespace qor::update
