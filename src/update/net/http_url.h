#pragma once

// The URL rules every update-related component uses to accept or refuse an
// address, and the request and response records of the HTTPS client.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qor::net {

using HttpMethod = std::uint32_t;
inline constexpr HttpMethod kHttpGet = 0;
inline constexpr HttpMethod kHttpPost = 1;
inline constexpr HttpMethod kHttpPut = 2;
inline constexpr HttpMethod kHttpDelete = 3;
inline constexpr HttpMethod kHttpPatch = 4;
inline constexpr HttpMethod kHttpHead = 5;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Streams an answer to the caller instead of collecting it in the response
// (package downloads). Every callback runs on the calling thread inside the
// transfer; one that answers false ends the transfer at once, and the
// response then has `stopped_by_handler` set.
struct HttpStreamHandler {
  // A redirect is about to be followed to `next_url` (already resolved
  // against the URL that sent it); nothing has been connected there yet.
  std::function<bool(const std::string& next_url)> on_redirect;
  // The final answer's status line and headers are in: its status, its
  // Content-Length (-1 when absent or unreadable) and the URL it came from.
  // No body byte has been delivered yet.
  std::function<bool(std::int32_t status, std::int64_t content_length, const std::string& effective_url)> on_answer;
  // One block of the accepted answer's body.
  std::function<bool(const char* data, std::size_t size)> on_body;
  // Polled at least once a second while the transfer runs; true ends it.
  std::function<bool()> cancelled;
};

struct HttpRequest {
  HttpMethod method = kHttpGet;
  std::string url;
  HttpHeaders headers;
  std::string body;
  std::int32_t connect_timeout_ms = 0;  // <= 0: 5000
  std::int32_t send_timeout_ms = 0;     // <= 0: 10000
  std::int32_t receive_timeout_ms = 0;  // <= 0: 15000
  std::uint64_t max_response_bytes = 0;  // 0: no cap
  bool follow_redirects = false;
  std::string user_agent;  // empty: "zelvo_http/1.0"
  std::string purpose;     // the caller's label; not read by the transport
  // When set, the body goes to the handler and `max_response_bytes` is not
  // applied (the handler keeps its own count).
  const HttpStreamHandler* stream = nullptr;
  // The transport's receive block size; 0 keeps its default (16 KiB).
  std::uint32_t receive_buffer_bytes = 0;
};

struct HttpResponse {
  std::int32_t status_code = 0;
  HttpHeaders headers;
  std::string body;
  std::string effective_url;
  std::uint32_t transport_error_code = 0;
  std::string error;
  bool timed_out = false;
  bool tls_failure = false;
  bool too_large = false;
  bool stopped_by_handler = false;
};

struct ParsedUrl {
  bool ok = false;
  bool https = false;
  std::int32_t port = 0;
  std::string scheme;
  std::string host;
  std::string path;  // path and query, never empty
  std::string error;
};

// "GET" for 0 and any unknown code.
std::string http_method_name(HttpMethod method);
ParsedUrl parse_and_validate_url(const std::string& url, bool require_https);
// Clears `host`; on success writes the parsed host of an HTTPS URL.
bool https_url_host(const std::string& url, std::string& host, std::string* error = nullptr);
// True for "invalid" and any name under it (any case, a trailing dot or not):
// the domain is reserved never to exist, so such a name is never looked up.
bool is_reserved_invalid_host(const std::string& host);
// "  https://h///" + "/v1/x" -> "https://h/v1/x"; an empty path gives "https://h/".
std::string join_url_path(const std::string& base, const std::string& path);

}  // namespace qor::net
