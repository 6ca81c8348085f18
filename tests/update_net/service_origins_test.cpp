/*
 * Checks how service and download URLs are brought to one canonical form and compared with the
 * lists in an UpdateTrust record. Calls that need a record are handed one built by two_origins, or
 * a changed copy, so its lists decide the result. Origins are compared with scheme and port,
 * download hosts by host name alone.
 */
#include "update/net/service_origins.h"

#include <gtest/gtest.h>

namespace qor::net {
namespace {

UpdateTrust two_origins() {
  UpdateTrust t = builtin_update_trust();
  // Untidy on purpose: trimming the first entry makes the third its duplicate, so the tests expect
  // two origins, in the order first seen.
  t.trusted_origins = {" https://primary.example ", "https://mirror.example", "https://primary.example"};
  t.allowed_download_hosts = {"dl.example", "Primary.Example"};
  return t;
}

TEST(ServiceOrigins, ParseServiceUrlTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"HTTPS://Primary.Example:443/", "https://primary.example"},
      {"  https://h:08443// ", "https://h:8443"},
      {"https://h:", ""},
      {"https://h:0", ""},
      {"https://h:65536", ""},
      {"https://h/path", ""},
      {"https://h?q", ""},
      {"https://h#f", ""},
      {"http://h", ""},
      {"https://u@h", ""},
      {"https://[::1]", ""},
      {"https://", ""},
      {"https://a_b", ""},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(parse_service_url(url), origin) << url;
}

TEST(ServiceOrigins, OrderingAndMatchingReadTheGivenRecord) {
  const UpdateTrust t = two_origins();
  EXPECT_EQ(trusted_service_origins(t), (std::vector<std::string>{"https://primary.example", "https://mirror.example"}));
  EXPECT_EQ(default_service_base_url(t), "https://primary.example");
  EXPECT_EQ(match_trusted_service_origin("HTTPS://MIRROR.example:443/", t), "https://mirror.example");
  EXPECT_EQ(match_trusted_service_origin("https://other.example", t), "");

  const std::vector<std::string> primary_first{"https://primary.example", "https://mirror.example"};
  const std::vector<std::string> mirror_first{"https://mirror.example", "https://primary.example"};
  EXPECT_EQ(ordered_service_base_urls("https://Mirror.Example/", t), mirror_first);
  // The last value names a trusted host, but its scheme is not HTTPS, so it must not move the
  // mirror to the front.
  for (const char* configured : {"", "https://other.example", "not a url", "http://mirror.example"}) {
    EXPECT_EQ(ordered_service_base_urls(configured, t), primary_first) << configured;
  }
  UpdateTrust configured = t;
  configured.configured_base_url = "https://mirror.example:443";
  EXPECT_EQ(service_base_url_candidates(configured), mirror_first);

  // Both spellings of the primary collapse into one entry and the plain HTTP one is dropped,
  // leaving two.
  EXPECT_EQ(normalize_unique_strings({"https://primary.example/", "HTTPS://PRIMARY.EXAMPLE", "http://x.example",
                                      "https://mirror.example"}),
            primary_first);
}

TEST(ServiceOrigins, DownloadUrlsOnlyFromAllowedHosts) {
  const UpdateTrust t = two_origins();
  std::string error;
  for (const char* url : {"https://DL.example:8443/pkg.zip", " https://primary.example/x "}) {
    EXPECT_TRUE(validate_update_download_url(url, {}, &error, t)) << url << error;
    // A list of blank entries counts as no list, so the record's hosts still apply.
    EXPECT_TRUE(validate_update_download_url(url, {" ", ""}, &error, t)) << url << error;
  }
  EXPECT_FALSE(validate_update_download_url("http://dl.example/p", {}, &error, t));
  EXPECT_EQ(error, "Invalid HTTPS URL in download_url: URL must use HTTPS");
  EXPECT_FALSE(validate_update_download_url("https://Evil.Example/p", {}, &error, t));
  EXPECT_EQ(error, "Update download host is not allowed: evil.example");
  // A list with a real host replaces the record's hosts instead of adding to them: evil.example
  // now passes, and dl.example fails below although the record allows it.
  EXPECT_TRUE(validate_update_download_url("https://evil.example/p", {" EVIL.example "}, &error, t));
  EXPECT_FALSE(validate_update_download_url("https://dl.example/p", {"other.example"}, &error, t));
}

}  // namespace
}  // namespace qor::net
