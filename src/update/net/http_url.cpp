/*
 * Takes URL text apart by hand and decides whether an address may be used at all.
 * parse_and_validate_url does the work, and https_url_host narrows its result to the host of an
 * HTTPS URL. A refusal comes back as ok false with an error text. Ordinary host names leave in
 * lower case, so they can be compared with plain ==; a bracketed IPv6 host keeps its spelling. No
 * state is shared between calls.
 */
#include "update/net/http_url.h"

#include "core/ascii_text.h"

#include <string_view>

namespace qor::net {

std::string http_method_name(HttpMethod method) {
  switch (method) {
    case kHttpPost: return "POST";
    case kHttpPut: return "PUT";
    case kHttpDelete: return "DELETE";
    case kHttpPatch: return "PATCH";
    case kHttpHead: return "HEAD";
    default: return "GET";
  }
}

namespace {

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

// Matches whole labels, not just the ending: "a.invalid" passes because a dot stands before the
// suffix, while "notinvalid" has a 't' there and fails. The size test comes first so that the
// index of that dot is in range.
bool is_reserved_invalid_host(const std::string& host) {
  std::string name = to_lower_ascii(host);
  if (!name.empty() && name.back() == '.') name.pop_back();
  constexpr std::string_view kReserved = "invalid";
  if (name == kReserved) return true;
  return name.size() > kReserved.size() + 1 && name.compare(name.size() - kReserved.size(), kReserved.size(), kReserved) == 0 &&
         name[name.size() - kReserved.size() - 1] == '.';
}

ParsedUrl parse_and_validate_url(const std::string& url, bool require_https) {
  ParsedUrl r;
  // Starts from a fresh ParsedUrl, so a refusal never carries the scheme or host already stored in
  // r.
  const auto fail = [&r](const char* message) {
    ParsedUrl failed;
    failed.error = message;
    return failed;
  };
  const std::string text = trim_ascii_whitespace(url);
  const std::size_t sep = text.find("://");
  if (text.size() <= 2 || sep == std::string::npos || sep == 0) return fail("URL must include http or https scheme");
  r.scheme = to_lower_ascii(text.substr(0, sep));
  if (r.scheme != "http" && r.scheme != "https") return fail("URL scheme must be http or https");
  r.https = r.scheme == "https";
  if (require_https && !r.https) return fail("URL must use HTTPS");

  const std::size_t auth_begin = sep + 3;
  const std::size_t auth_end = text.find_first_of("/?#", auth_begin);
  const std::string authority =
      text.substr(auth_begin, auth_end == std::string::npos ? std::string::npos : auth_end - auth_begin);
  if (authority.empty() || authority.find('@') != std::string::npos) {
    return fail("URL host is empty or contains user info");
  }

  std::string port_text;
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos || close == 1) return fail("Invalid IPv6 URL host");
    r.host = authority.substr(1, close - 1);
    const std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("Invalid URL authority");
      port_text = after.substr(1);
    }
  } else {
    // Splits at the last colon; in "a:b:80" the host part "a:b" still holds a colon, which the
    // character check refuses.
    const std::size_t colon = authority.rfind(':');
    r.host = authority.substr(0, colon);
    if (colon != std::string::npos) port_text = authority.substr(colon + 1);
    if (r.host.empty()) return fail("URL host is empty");
    for (const char c : r.host) {
      if (!is_host_char(c)) return fail("URL host contains unsupported characters");
    }
    r.host = to_lower_ascii(r.host);
  }

  if (port_text.empty()) {
    r.port = r.https ? 443 : 80;
  } else {
    std::int32_t value = 0;
    for (const char c : port_text) {
      if (c < '0' || c > '9') return fail("URL port is invalid");
      value = value * 10 + (c - '0');
      // Testing after each digit keeps value at 655359 or less, so a long digit string cannot
      // overflow it.
      if (value > 65535) return fail("URL port is out of range");
    }
    if (value == 0) return fail("URL port is out of range");
    r.port = value;
  }

  std::string path = auth_end == std::string::npos ? std::string("/") : text.substr(auth_end);
  // The fragment is dropped because it is not part of an HTTP request; "#top" leaves nothing and
  // becomes "/".
  path = path.substr(0, path.find('#'));
  if (path.empty()) path = "/";
  if (path.front() == '?') path.insert(0, "/");
  r.path = path;
  r.ok = true;
  return r;
}

bool https_url_host(const std::string& url, std::string& host, std::string* error) {
  host.clear();
  const ParsedUrl parsed = parse_and_validate_url(url, true);
  if (!parsed.ok) {
    if (error) *error = parsed.error;
    return false;
  }
  host = parsed.host;
  return true;
}

std::string join_url_path(const std::string& base, const std::string& path) {
  std::string out = trim_ascii_whitespace(base);
  while (!out.empty() && out.back() == '/') out.pop_back();
  if (path.empty()) return out + "/";
  if (path.front() != '/') return out + "/" + path;
  return out + path;
}

}  // namespace qor::net
