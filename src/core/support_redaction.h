#pragma once

// Rewrites a support text (diagnostics and crash reports, hot-folder
// snapshots) so it carries no e-mail addresses, credentials, local paths or
// customer names. Every rule is a linear-time scanner over bytes, so a long
// line can neither hang the redaction nor run it out of stack.

#include <cstddef>
#include <string>

namespace qor {

std::string redact_support_text(const std::string& text);

// The individual rules, applied by redact_support_text in this order.
std::string strip_url_queries(const std::string& text);
std::string redact_email_addresses(const std::string& text);
std::string redact_authorization_headers(const std::string& text);
std::string redact_secret_options(const std::string& text);
std::string redact_secret_pairs(const std::string& text);
std::string redact_names(const std::string& text);
std::string redact_paths(const std::string& text);
std::string redact_file_names(const std::string& text);

// The URL cut at its first "?" or "#".
std::string strip_url_query(const std::string& url);
// Whether the word that ends at `pos` holds "://".
bool is_inside_url(const std::string& text, std::size_t pos);
// Whether the text at `pos` starts "/Users/", "/home/", "/tmp/" or "/var/folders/".
bool starts_with_home_prefix(const std::string& text, std::size_t pos);

}  // namespace qor
