/*
 * Checks the URL helpers as plain string functions, with no network: parsing and validation, the
 * reserved-domain test, host extraction, joining and method names. The tables pin exact error
 * texts as well as results, so rewording a message or changing which check comes first makes a row
 * fail.
 */
#include "update/net/http_url.h"

#include <gtest/gtest.h>

namespace qor::net {
namespace {

TEST(HttpUrl, ParseAndValidateTable) {
  struct Case {
    const char* url;
    bool require_https;
    const char* error;  // empty: ok
    const char* host;
    int port;
    const char* path;
  };
  // Surrounding blanks and fragments are dropped, and a query without a path gets a slash, so
  // "h?q=1" gives "/?q=1". An empty port means the scheme's default. DNS names are lowercased, but
  // IPv6 text keeps its case and loses its brackets. "a:b:443" splits at the last colon, which
  // leaves "a:b" as a bad host.
  const Case cases[] = {
      {"HTTPS://EXAMPLE.COM", true, "", "example.com", 443, "/"},
      {"  https://h?q=1 ", true, "", "h", 443, "/?q=1"},
      {"https://h#frag", true, "", "h", 443, "/"},
      {"https://h/a/b?x#frag", true, "", "h", 443, "/a/b?x"},
      {"https://h:", true, "", "h", 443, "/"},
      {"http://h/", false, "", "h", 80, "/"},
      {"https://[::1]:8443/x", true, "", "::1", 8443, "/x"},
      {"https://[FE80::A]", true, "", "FE80::A", 443, "/"},
      {"http://h/", true, "URL must use HTTPS", "", 0, ""},
      {"h/", true, "URL must include http or https scheme", "", 0, ""},
      {"://h", true, "URL must include http or https scheme", "", 0, ""},
      {"ftp://h/", true, "URL scheme must be http or https", "", 0, ""},
      {"https://h:0/", true, "URL port is out of range", "", 0, ""},
      {"https://h:65536/", true, "URL port is out of range", "", 0, ""},
      {"https://h:8a/", true, "URL port is invalid", "", 0, ""},
      {"https://user@h/", true, "URL host is empty or contains user info", "", 0, ""},
      {"https:///", true, "URL host is empty or contains user info", "", 0, ""},
      {"https://:443/", true, "URL host is empty", "", 0, ""},
      {"https://[]/", true, "Invalid IPv6 URL host", "", 0, ""},
      {"https://[::1/", true, "Invalid IPv6 URL host", "", 0, ""},
      {"https://[::1]x/", true, "Invalid URL authority", "", 0, ""},
      {"https://a:b:443/", true, "URL host contains unsupported characters", "", 0, ""},
      {"https://a_b/", true, "URL host contains unsupported characters", "", 0, ""},
  };
  for (const Case& c : cases) {
    const ParsedUrl r = parse_and_validate_url(c.url, c.require_https);
    EXPECT_EQ(r.error, c.error) << c.url;
    EXPECT_EQ(r.ok, std::string(c.error).empty()) << c.url;
    // A refused URL is checked for its error only; the host, port and path in those rows are not
    // compared.
    if (!r.ok) continue;
    EXPECT_EQ(r.host, c.host) << c.url;
    EXPECT_EQ(r.port, c.port) << c.url;
    EXPECT_EQ(r.path, c.path) << c.url;
  }
  EXPECT_EQ(parse_and_validate_url("HTTPS://EXAMPLE.COM", true).scheme, "https");
}

TEST(HttpUrl, ReservedInvalidHosts) {
  // The last label must be exactly "invalid" in any case, with one trailing dot allowed.
  // "x.notinvalid" fails because the match must start at a dot, and ".invalid" because nothing
  // stands before the dot.
  const std::pair<const char*, bool> hosts[] = {
      {"invalid", true},          {"INVALID", true},       {"update.zelvo.invalid", true},
      {"update.zelvo.invalid.", true}, {"a.Invalid", true},    {"invalid.example", false},
      {"notinvalid", false},      {"x.notinvalid", false}, {".invalid", false},
      {"", false},                {"127.0.0.1", false},
  };
  for (const auto& [host, reserved] : hosts) EXPECT_EQ(is_reserved_invalid_host(host), reserved) << host;
}

TEST(HttpUrl, HostJoinAndMethodNames) {
  // Starts non-empty to show that a failed call clears it.
  std::string host = "stale";
  std::string error;
  EXPECT_FALSE(https_url_host("http://h/", host, &error));
  EXPECT_EQ(host, "");
  EXPECT_EQ(error, "URL must use HTTPS");
  EXPECT_TRUE(https_url_host("https://CDN.Example:8443/x", host));
  EXPECT_EQ(host, "cdn.example");

  // Blanks and trailing slashes of the base are removed, then exactly one slash joins the parts,
  // even when the path is empty.
  EXPECT_EQ(join_url_path("  https://h///", "/v1/x"), "https://h/v1/x");
  EXPECT_EQ(join_url_path("https://h/", "v1"), "https://h/v1");
  EXPECT_EQ(join_url_path("https://h", ""), "https://h/");

  // An unknown code such as 99 falls back to GET.
  const std::pair<HttpMethod, const char*> methods[] = {{0, "GET"}, {1, "POST"}, {2, "PUT"}, {3, "DELETE"},
                                                         {4, "PATCH"}, {5, "HEAD"}, {99, "GET"}};
  for (const auto& [code, name] : methods) EXPECT_EQ(http_method_name(code), name) << code;
}

}  // namespace
}  // namespace qor::net
