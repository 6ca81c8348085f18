#pragma once

// The update service's trusted origins, the ordered list of origins to try,
// and the hosts update packages may be downloaded from. Every function reads
// the trust record it is given; production passes none and gets the
// process-wide one.

#include "update/net/update_trust.h"

#include <string>
#include <vector>

namespace qor::net {

std::string default_service_base_url(const UpdateTrust& trust = process_update_trust());
std::vector<std::string> trusted_service_origins(const UpdateTrust& trust = process_update_trust());
// "https://" + lower-case host (+ ":port" unless 443), or "" for anything that
// is not a bare HTTPS origin (a path, query, fragment, user info, IPv6 literal).
std::string parse_service_url(const std::string& url);
std::string match_trusted_service_origin(const std::string& url, const UpdateTrust& trust = process_update_trust());
std::vector<std::string> ordered_service_base_urls(const std::string& configured_base_url,
                                                   const UpdateTrust& trust = process_update_trust());
// ordered_service_base_urls of the record's configured base URL.
std::vector<std::string> service_base_url_candidates(const UpdateTrust& trust = process_update_trust());
std::vector<std::string> normalize_unique_strings(const std::vector<std::string>& urls);
std::vector<std::string> allowed_update_download_hosts(const UpdateTrust& trust = process_update_trust());
// An empty (or all-blank) host list means the record's download hosts.
bool validate_update_download_url(const std::string& url, const std::vector<std::string>& allowed_hosts,
                                  std::string* error = nullptr, const UpdateTrust& trust = process_update_trust());

}  // namespace qor::net
