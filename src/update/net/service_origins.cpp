/*
 * Decides which service origins are tried, in what order, and which hosts a package may come from.
 * parse_service_url reduces an address to one canonical spelling, and origins are matched by
 * comparing those spellings. A configured base URL can only move a trusted origin to the front; it
 * cannot add one. The download check works on hosts alone and goes through https_url_host.
 * Everything is computed from the trust record passed in, with nothing kept between calls.
 */
#include "update/net/service_origins.h"

#include "core/ascii_text.h"
#include "update/net/http_url.h"

#include <algorithm>

namespace qor::net {
namespace {

// Keeps the first occurrence, so the order of preference survives. Duplicates are found by exact
// text after trimming; case is not folded here.
void add_unique_trimmed(std::vector<std::string>& out, const std::string& text) {
  std::string value = trim_ascii_whitespace(text);
  if (value.empty() || std::find(out.begin(), out.end(), value) != out.end()) return;
  out.push_back(std::move(value));
}

}  // namespace

std::vector<std::string> trusted_service_origins(const UpdateTrust& trust) {
  std::vector<std::string> out;
  for (const auto& origin : trust.trusted_origins) add_unique_trimmed(out, origin);
  return out;
}

std::string default_service_base_url(const UpdateTrust& trust) {
  const auto origins = trusted_service_origins(trust);
  return origins.empty() ? std::string() : origins.front();
}

std::string parse_service_url(const std::string& url) {
  const std::string text = trim_ascii_whitespace(url);
  if (text.size() < 8 || to_lower_ascii(text.substr(0, 8)) != "https://") return {};
  const std::string rest = text.substr(8);
  const std::size_t end = rest.find_first_of("/?#");
  const std::string authority = rest.substr(0, end);
  const std::string tail = end == std::string::npos ? std::string() : rest.substr(end);
  if (authority.empty() || authority.find('@') != std::string::npos) return {};
  // Trailing slashes are tolerated, but "/v1", "?x" or "#x" makes the address more than an origin.
  if (tail.find_first_not_of('/') != std::string::npos) return {};

  std::string host = authority;
  std::string port;
  // An IPv6 literal is also split at its last colon, but its bracket then fails the host character
  // check below.
  if (const std::size_t colon = authority.rfind(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
    const std::string port_text = authority.substr(colon + 1);
    if (port_text.empty()) return {};
    unsigned value = 0;
    for (const char c : port_text) {
      if (c < '0' || c > '9') return {};
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 65535) return {};
    }
    if (value == 0) return {};
    if (value != 443) port = std::to_string(value);
  }
  if (host.empty()) return {};
  for (const char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return {};
  }
  std::string origin = "https://" + to_lower_ascii(host);
  if (!port.empty()) origin += ":" + port;
  return origin;
}

// Both sides are canonicalised for the comparison, but the result is the record's own trimmed
// entry, not the caller's text.
std::string match_trusted_service_origin(const std::string& url, const UpdateTrust& trust) {
  const std::string wanted = parse_service_url(url);
  if (wanted.empty()) return {};
  for (const auto& origin : trusted_service_origins(trust)) {
    if (parse_service_url(origin) == wanted) return origin;
  }
  return {};
}

// With trusted origins A and B, a configured B gives B, A. An empty, malformed or untrusted
// configured URL leaves the order A, B.
std::vector<std::string> ordered_service_base_urls(const std::string& configured_base_url, const UpdateTrust& trust) {
  std::vector<std::string> trusted = trusted_service_origins(trust);
  const std::string match = match_trusted_service_origin(configured_base_url, trust);
  if (match.empty()) return trusted;
  std::vector<std::string> out;
  add_unique_trimmed(out, match);
  for (const auto& origin : trusted) add_unique_trimmed(out, origin);
  return out;
}

std::vector<std::string> service_base_url_candidates(const UpdateTrust& trust) {
  return ordered_service_base_urls(trust.configured_base_url, trust);
}

// Entries that are not bare HTTPS origins are dropped without a report, so the result can be
// shorter than the input or empty.
std::vector<std::string> normalize_unique_strings(const std::vector<std::string>& urls) {
  std::vector<std::string> out;
  for (const auto& url : urls) {
    const std::string origin = parse_service_url(url);
    if (!origin.empty() && std::find(out.begin(), out.end(), origin) == out.end()) out.push_back(origin);
  }
  return out;
}

std::vector<std::string> allowed_update_download_hosts(const UpdateTrust& trust) {
  return trust.allowed_download_hosts;
}

// The host must equal a list entry in full; a subdomain of a listed host does not pass. A caller's
// list replaces the record's hosts instead of adding to them.
bool validate_update_download_url(const std::string& url, const std::vector<std::string>& allowed_hosts,
                                  std::string* error, const UpdateTrust& trust) {
  std::string host;
  std::string parse_error;
  if (!https_url_host(trim_ascii_whitespace(url), host, &parse_error)) {
    if (error) *error = "Invalid HTTPS URL in download_url: " + parse_error;
    return false;
  }
  std::vector<std::string> allowed;
  for (const auto& h : allowed_hosts) {
    std::string v = to_lower_ascii(trim_ascii_whitespace(h));
    if (!v.empty()) allowed.push_back(std::move(v));
  }
  // Tested after blanks were removed, so a list such as {" "} also falls back to the record.
  if (allowed.empty()) {
    for (const auto& h : allowed_update_download_hosts(trust)) allowed.push_back(to_lower_ascii(h));
  }
  if (std::find(allowed.begin(), allowed.end(), host) == allowed.end()) {
    if (error) *error = "Update download host is not allowed: " + host;
    return false;
  }
  return true;
}

}  // namespace qor::net
