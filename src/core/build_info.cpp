/*
 * Cleans the version, build id and channel fixed at compile time and joins them with the platform
 * and processor names into a one-line JSON object. Each macro text passes through its clean_
 * function, current_build_info gathers the results, and build_info_json writes them field by
 * field, escaping each value on the way. Nothing is cached, so every call works the texts out
 * again.
 */
#include "core/build_info.h"

#include "core/ascii_text.h"

namespace qor {
namespace {

// Fixed when the program is built (src/core/CMakeLists.txt, which also writes
// the release notes of the same build); blank gives the cleaning's fallbacks.
#ifndef ZELVO_BUILD_VERSION
#define ZELVO_BUILD_VERSION ""
#endif
#ifndef ZELVO_BUILD_ID
#define ZELVO_BUILD_ID ""
#endif
#ifndef ZELVO_BUILD_CHANNEL
#define ZELVO_BUILD_CHANNEL ""
#endif

constexpr const char* kPlatform = "linux";

// Chosen from the compiler's target macros, so a 32-bit x86 program reports "x86" even on a 64-bit
// machine.
constexpr const char* arch_name() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

// The key goes in unescaped and so must need no escaping; the comma is written before each field
// but the first, which leaves none trailing.
void append_field(std::string& out, const char* key, const std::string& value, bool first) {
  if (!first) out += ',';
  out += '"';
  out += key;
  out += "\":\"";
  out += json_escape_string(value);
  out += '"';
}

}  // namespace

namespace build_info_detail {

std::string clean_version(std::string raw) {
  std::string v = trim_ascii_whitespace(std::move(raw));
  return v.empty() ? "0.1.0" : v;
}

std::string clean_build_id(std::string raw) {
  std::string v = trim_ascii_whitespace(std::move(raw));
  return v.empty() ? "dev" : v;
}

std::string clean_channel(std::string raw) {
  std::string v = to_lower_ascii(trim_ascii_whitespace(std::move(raw)));
  return v.empty() ? "stable" : v;
}

}  // namespace build_info_detail

std::string build_version_text() { return build_info_detail::clean_version(ZELVO_BUILD_VERSION); }
std::string build_id_text() { return build_info_detail::clean_build_id(ZELVO_BUILD_ID); }
std::string build_channel_text() { return build_info_detail::clean_channel(ZELVO_BUILD_CHANNEL); }

BuildInfo current_build_info() {
  // Positional: all five members are strings, so a swapped pair would still compile.
  return BuildInfo{build_version_text(), build_id_text(), build_channel_text(), kPlatform,
                   arch_name()};
}

std::string build_info_json() {
  const BuildInfo info = current_build_info();
  std::string out;
  out.reserve(256);
  out += '{';
  append_field(out, "version", info.version, true);
  append_field(out, "build_id", info.build_id, false);
  append_field(out, "channel", info.channel, false);
  append_field(out, "platform", info.platform, false);
  append_field(out, "arch", info.arch, false);
  out += '}';
  return out;
}

std::string json_escape_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 8);
  for (const char ch : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
    // character below.
    const auto b = static_cast<unsigned char>(ch);
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0x0F];
        } else {
          out += ch;
        }
    }
  }
  return out;
}

}  // namespace qor

// Kept to this file: a batch compiling other files after it must not see them.
#undef ZELVO_BUILD_VERSION
#undef ZELVO_BUILD_ID
#undef ZELVO_BUILD_CHANNEL
