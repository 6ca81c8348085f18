#include "update/net/http_client.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Failure reporting. The error texts name the steps of an HTTP exchange and
// reach the operator's log, so they name no transport this machine lacks;
// the trace tokens and keys stay as callers match them. libcurl does
// the whole exchange in one call, and its connect step never touches the
// network, so every failure before a status line arrives (refused, reset,
// name resolution, TLS, time-out) is "HTTP send/receive failed"; a failure
// after the status line is "HTTP read data failed". `transport_error_code`
// carries the libcurl code (CURLE_*), not an errno: it is non-zero on every
// transport failure. `timed_out` is CURLE_OPERATION_TIMEDOUT or one of our
// idle time-outs (reported as CURLE_OPERATION_TIMEDOUT too); `tls_failure` is
// any of libcurl's TLS and certificate codes.

namespace qor::net {
namespace {

constexpr std::int32_t kDefaultConnectMs = 5000;
constexpr std::int32_t kDefaultSendMs = 10000;
constexpr std::int32_t kDefaultReceiveMs = 15000;
constexpr long kMaxRedirects = 10;
constexpr const char* kDefaultUserAgent = "zelvo_http/1.0";

bool is_tls_code(CURLcode code) {
  switch (static_cast<int>(code)) {
    case 35: case 53: case 58: case 59: case 60: case 77: case 80: case 82: case 83: case 90: case 91:
      return true;
    default:
      return false;
  }
}

// Texts reach the wire the way the original transport converted them: up to
// the first NUL character.
std::string before_nul(const std::string& text) { return text.substr(0, text.find('\0')); }

bool curl_ready() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

// What the callbacks see of one transfer.
struct Transfer {
  CURL* easy = nullptr;
  const MillisecondClock* clock = nullptr;
  std::string* body = nullptr;
  std::uint64_t cap = 0;
  bool too_large = false;
  std::int64_t send_ms = 0;
  std::int64_t receive_ms = 0;
  curl_off_t upload_size = 0;
  bool connected = false;
  std::int64_t last_change = 0;
  curl_off_t last_up = -1;
  curl_off_t last_down = -1;
  bool idle_timed_out = false;
  // Streaming: the handler, the headers of the current hop, and whether the
  // final answer was handed over and accepted.
  const HttpStreamHandler* stream = nullptr;
  bool follow_redirects = false;
  std::int64_t hop_content_length = -1;
  std::string hop_location;
  bool answer_accepted = false;
  bool stopped_by_handler = false;
};

bool header_is(std::string_view line, std::string_view name, std::string_view& value) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  value = line.substr(name.size() + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t')) {
    value.remove_suffix(1);
  }
  return true;
}

// The Location of a redirect resolved against the URL that sent it.
std::string resolve_location(const char* base, const std::string& location) {
  const std::unique_ptr<CURLU, UrlFree> url(::curl_url());
  if (!url || base == nullptr || curl_url_set(url.get(), CURLUPART_URL, base, 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return location;
  }
  CurlText text;
  if (curl_url_get(url.get(), CURLUPART_URL, &text.text, 0) != CURLUE_OK || text.text == nullptr) return location;
  return text.text;
}

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Every header line of every hop passes here. At the end of a hop's headers
// the handler judges a redirect before it is followed, or the final answer
// before its body arrives.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  std::string_view value;
  if (line.rfind("HTTP/", 0) == 0) {
    t->hop_content_length = -1;
    t->hop_location.clear();
  } else if (header_is(line, "content-length", value)) {
    std::int64_t length = 0;
    bool digits = !value.empty();
    for (const char c : value) {
      if (c < '0' || c > '9' || length > (INT64_MAX - 9) / 10) {
        digits = false;
        break;
      }
      length = length * 10 + (c - '0');
    }
    t->hop_content_length = digits ? length : -1;
  } else if (header_is(line, "location", value)) {
    t->hop_location.assign(value);
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return n;
    char* current = nullptr;
    curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &current);
    bool go_on = true;
    if (t->follow_redirects && is_followed_redirect(status) && !t->hop_location.empty()) {
      if (t->stream->on_redirect) go_on = t->stream->on_redirect(resolve_location(current, t->hop_location));
    } else {
      go_on = !t->stream->on_answer ||
              t->stream->on_answer(static_cast<std::int32_t>(status), t->hop_content_length, current ? current : "");
      t->answer_accepted = go_on;
    }
    if (!go_on) {
      t->stopped_by_handler = true;
      return 0;
    }
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->stream != nullptr) {
    // A redirect's own body is not the answer's.
    if (!t->answer_accepted) return n;
    if (t->stream->on_body && !t->stream->on_body(data, n)) {
      t->stopped_by_handler = true;
      return 0;
    }
    return n;
  }
  if (t->cap != 0 && t->body->size() + n > t->cap) {
    t->too_large = true;
    return 0;  // stops the transfer; the bytes held so far stay
  }
  t->body->append(data, n);
  return n;
}

// The send and receive time-outs are idle time-outs: the time since the last
// byte moved, counted from the end of the TLS handshake (the connect time-out
// covers everything before it). Sending runs while the request body is not
// fully handed over; after that the wait for and the reading of the answer is
// receiving.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  if (t->stream != nullptr && t->stream->cancelled && t->stream->cancelled()) {
    t->stopped_by_handler = true;
    return 1;
  }
  const std::int64_t now = (*t->clock)();
  if (!t->connected) {
    curl_off_t handshake_done = 0;
    if (curl_easy_getinfo(t->easy, CURLINFO_APPCONNECT_TIME_T, &handshake_done) != CURLE_OK || handshake_done <= 0) {
      return 0;
    }
    t->connected = true;
  }
  if (up != t->last_up || down != t->last_down || t->last_up < 0) {
    t->last_up = up;
    t->last_down = down;
    t->last_change = now;
    return 0;
  }
  const std::int64_t limit = up < t->upload_size ? t->send_ms : t->receive_ms;
  if (now - t->last_change > limit) {
    t->idle_timed_out = true;
    return 1;
  }
  return 0;
}

class WinHttpClient final : public HttpClient {
 public:
  WinHttpClient(std::string ca_file, MillisecondClock clock) : ca_file_(std::move(ca_file)), clock_(std::move(clock)) {}

  HttpResponse request(const HttpRequest& request) override {
    HttpResponse response;
    const ParsedUrl url = parse_and_validate_url(request.url, true);
    if (!url.ok) {
      response.error = url.error;
      return response;
    }
    if (is_reserved_invalid_host(url.host)) {
      // Such a name cannot exist: answered here, with nothing sent.
      response.error = "HTTP host '" + url.host + "' is under the reserved .invalid domain and is never looked up";
      response.transport_error_code = CURLE_COULDNT_RESOLVE_HOST;
      return response;
    }

    std::vector<std::string> header_lines;
    for (const auto& [name, value] : request.headers) {
      if (name.empty()) continue;
      const std::string sent_name = before_nul(name);
      const std::string sent_value = before_nul(value);
      if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos ||
          sent_name.empty() || (!value.empty() && sent_value.empty())) {
        response.error = "Invalid HTTP header";
        return response;
      }
      // "Name;" is libcurl's form for a header with an empty value.
      header_lines.push_back(sent_value.empty() ? sent_name + ";" : sent_name + ": " + sent_value);
    }

    const std::string method = http_method_name(request.method);
    const std::string host = before_nul(url.host);
    const std::string path = before_nul(url.path);
    const std::string agent = before_nul(request.user_agent.empty() ? kDefaultUserAgent : request.user_agent);
    if (host.empty() || path.empty() || agent.empty() || host.size() != url.host.size()) {
      response.error = "Invalid HTTP request encoding";
      return response;
    }

    // libcurl gets the URL rebuilt from our own parse, and we check that its
    // parse finds the same host and port, so the host that was validated is
    // the host that is connected.
    const bool ipv6 = url.host.find(':') != std::string::npos;
    const std::string url_host = ipv6 ? "[" + host + "]" : host;
    const std::string port = std::to_string(url.port);
    const std::unique_ptr<CURLU, UrlFree> target(::curl_url());
    if (!target || curl_url_set(target.get(), CURLUPART_URL, ("https://" + url_host + ":" + port + path).c_str(),
                                  0) != CURLUE_OK) {
      response.error = "Invalid HTTP request encoding";
      return response;
    }
    CurlText parsed_host;
    CurlText parsed_port;
    if (curl_url_get(target.get(), CURLUPART_HOST, &parsed_host.text, 0) != CURLUE_OK ||
        curl_url_get(target.get(), CURLUPART_PORT, &parsed_port.text, 0) != CURLUE_OK ||
        url_host != parsed_host.text || port != parsed_port.text) {
      response.error = "Invalid HTTP request encoding";
      return response;
    }

    const std::unique_ptr<CURL, EasyFree> easy(curl_ready() ? curl_easy_init() : nullptr);
    if (!easy) {
      response.error = "HTTP open failed";
      response.transport_error_code = CURLE_FAILED_INIT;
      return response;
    }
    std::unique_ptr<curl_slist, ListFree> headers;
    const auto add_header = [&headers](const std::string& line) {
      curl_slist* next = curl_slist_append(headers.get(), line.c_str());
      if (next == nullptr) return false;
      (void)headers.release();
      headers.reset(next);
      return true;
    };
    bool headers_ok = true;
    for (const std::string& line : header_lines) headers_ok = headers_ok && add_header(line);
    // A POST never waits for "100 Continue".
    headers_ok = headers_ok && add_header("Expect:");

    Transfer transfer;
    transfer.easy = easy.get();
    transfer.clock = &clock_;
    transfer.body = &response.body;
    transfer.cap = request.max_response_bytes;
    transfer.send_ms = request.send_timeout_ms > 0 ? request.send_timeout_ms : kDefaultSendMs;
    transfer.receive_ms = request.receive_timeout_ms > 0 ? request.receive_timeout_ms : kDefaultReceiveMs;
    transfer.upload_size = static_cast<curl_off_t>(request.body.size());
    transfer.stream = request.stream;
    transfer.follow_redirects = request.follow_redirects;
    const long connect_ms = request.connect_timeout_ms > 0 ? request.connect_timeout_ms : kDefaultConnectMs;

    CURLcode setup = headers_ok ? CURLE_OK : CURLE_OUT_OF_MEMORY;
    const auto set = [&setup, &easy](CURLoption option, auto value) {
      if (setup == CURLE_OK) setup = curl_easy_setopt(easy.get(), option, value);
    };
    set(CURLOPT_CURLU, target.get());
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
    // Verification is never relaxed. A named CA file is the only authority.
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file_.empty()) {
      set(CURLOPT_CAINFO, ca_file_.c_str());
      set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    set(CURLOPT_USERAGENT, agent.c_str());
    set(CURLOPT_HTTPHEADER, headers.get());
    if (request.method == kHttpHead) {
      set(CURLOPT_NOBODY, 1L);
    } else if (!request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      set(CURLOPT_POSTFIELDS, request.body.data());
    }
    if (method != "GET" && method != "HEAD") set(CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "GET" && !request.body.empty()) set(CURLOPT_CUSTOMREQUEST, "GET");
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &transfer);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_XFERINFODATA, &transfer);
    if (request.receive_buffer_bytes > 0) {
      set(CURLOPT_BUFFERSIZE, static_cast<long>(request.receive_buffer_bytes));
    }
    if (request.stream != nullptr) {
      set(CURLOPT_HEADERFUNCTION, &on_header);
      set(CURLOPT_HEADERDATA, &transfer);
    }
    if (setup != CURLE_OK) {
      response.error = "HTTP open request failed";
      response.transport_error_code = static_cast<std::uint32_t>(setup);
      return response;
    }
    // Redirects stay on HTTPS (redirect protocols above) and stop after ten hops.
    set(CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    if (setup != CURLE_OK) {
      response.error = "HTTP redirect policy setup failed";
      response.transport_error_code = static_cast<std::uint32_t>(setup);
      return response;
    }

    const CURLcode rc = curl_easy_perform(easy.get());
    long status = 0;
    if (curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) {
      response.status_code = static_cast<std::int32_t>(status);
    }
    char* effective = nullptr;
    if (curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
      response.effective_url = effective;
    }
    response.stopped_by_handler = transfer.stopped_by_handler;
    if (transfer.too_large) {
      // Only the flag: the status and the bytes read so far stay, no error text.
      response.too_large = true;
    } else if (rc != CURLE_OK) {
      const CURLcode code = transfer.idle_timed_out ? CURLE_OPERATION_TIMEDOUT : rc;
      response.transport_error_code = static_cast<std::uint32_t>(code);
      response.timed_out = code == CURLE_OPERATION_TIMEDOUT;
      response.tls_failure = is_tls_code(code);
      const bool redirect_failure = code == CURLE_TOO_MANY_REDIRECTS || code == CURLE_UNSUPPORTED_PROTOCOL;
      response.error = response.status_code > 0 && !redirect_failure ? "HTTP read data failed"
                                                                     : "HTTP send/receive failed";
    }
    if (response.effective_url.empty()) response.effective_url = request.url;
    return response;
  }

 private:
  std::string ca_file_;
  MillisecondClock clock_;
};

std::int64_t steady_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::unique_ptr<HttpClient> make_winhttp_client(const UpdateTrust& trust, MillisecondClock clock) {
  if (!curl_ready()) return nullptr;
  if (!clock) clock = &steady_now_ms;
  return std::make_unique<WinHttpClient>(update_tls_ca_file(trust), std::move(clock));
}

HttpResponse send_http_request(const HttpRequest& request, const UpdateTrust& trust, MillisecondClock clock) {
  std::unique_ptr<HttpClient> client;
  try {
    client = make_winhttp_client(trust, std::move(clock));
  } catch (const std::bad_alloc&) {
    client.reset();
  }
  if (!client) {
    HttpResponse response;
    response.error = "HTTP transport unavailable";
    return response;
  }
  return client->request(request);
}

}  // namespace qor::net
