#pragma once

// The identity of the running build and its one-line JSON text.

#include <string>
#include <string_view>

namespace qor {

struct BuildInfo {
  std::string version;
  std::string build_id;
  std::string channel;
  std::string platform;
  std::string arch;
};

std::string build_version_text();  // trimmed; "0.1.0" when blank
std::string build_id_text();       // trimmed; "dev" when blank
std::string build_channel_text();  // trimmed, A-Z lower-cased; "stable" when blank

BuildInfo current_build_info();

// {"version":"...","build_id":"...","channel":"...","platform":"...","arch":"..."}
// with no white space and no line break at the end.
std::string build_info_json();

// The text escaped for a JSON string literal, without the quotes. Bytes from
// 0x20 up (0x7F and non-ASCII included) are copied unchanged.
std::string json_escape_string(std::string_view text);

namespace build_info_detail {
// The cleaning and fallbacks of the *_text functions, applied to any raw text.
std::string clean_version(std::string raw);
std::string clean_build_id(std::string raw);
std::string clean_channel(std::string raw);
}  // namespace build_info_detail

}  // namespace qor
