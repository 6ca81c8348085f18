/*
 * Turns the updater's command line into a launch request. Each argument is matched against
 * "--name=value" prefixes, and the remaining text is stored as it stands or converted to a pid or
 * a flag. Nothing is rejected here: unknown arguments are passed over, and the update flow
 * validates the finished request.
 */
#include "apps/updater/internal/updater_options.h"

#include "core/ascii_text.h"

#include <array>
#include <cstdlib>

namespace qor::updater {

namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Base-10 unsigned conversion: the leading number, 0 when there is none.
std::uint32_t leading_pid(const std::string& text) {
  // Conversion stops at the first character that is not a digit: "1234abc" gives 1234 and "abc"
  // gives 0.
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// The "=" is part of the comparison, so "--pid" does not match "--pidfile=7". An empty result
// stands for both no match and an empty value, which is why the parser treats "--pid=" as if it
// were not given.
std::string option_value_after_prefix(const std::string& argument, const std::string& option_name) {
  const std::string prefix = option_name + "=";
  if (argument.size() < prefix.size() || argument.compare(0, prefix.size(), prefix) != 0) return {};
  return argument.substr(prefix.size());
}

// Surrounding blanks and letter case are ignored, so " Yes " is true; whatever is not one of the
// four words is false.
bool is_true_option_word(const std::string& value) {
  std::size_t begin = 0;
  std::size_t end = value.size();
  while (begin < end && is_ascii_space(value[begin])) ++begin;
  while (end > begin && is_ascii_space(value[end - 1])) --end;
  std::string word = to_lower_ascii(value.substr(begin, end - begin));
  return word == "1" || word == "true" || word == "yes" || word == "on";
}

update::UpdaterLaunchRequest parse_updater_options(const std::vector<std::string>& arguments) {
  update::UpdaterLaunchRequest request;
  for (const std::string& argument : arguments) {
    if (argument.empty()) continue;
    // v is declared in the first condition and stays in scope for the whole chain, so each later
    // branch assigns it again. When an option is repeated, the last non-empty value wins.
    if (auto v = option_value_after_prefix(argument, "--pid"); !v.empty()) {
      request.pid = leading_pid(v);
    } else if (v = option_value_after_prefix(argument, "--download-url"); !v.empty()) {
      request.download_url = v;
    } else if (v = option_value_after_prefix(argument, "--fallback-download-url"); !v.empty()) {
      request.fallback_download_url = v;
    } else if (v = option_value_after_prefix(argument, "--sha256"); !v.empty()) {
      request.sha256 = v;
    } else if (v = option_value_after_prefix(argument, "--target-dir"); !v.empty()) {
      request.target_dir = v;
    } else if (v = option_value_after_prefix(argument, "--restart-exe"); !v.empty()) {
      request.restart_exe = v;
    } else if (v = option_value_after_prefix(argument, "--restart-args"); !v.empty()) {
      request.restart_args = v;
    } else if (v = option_value_after_prefix(argument, "--required-payload-file"); !v.empty()) {
      // The exception to that rule: each occurrence adds one more file to the list.
      request.required_payload_files.push_back(v);
    } else if (v = option_value_after_prefix(argument, "--require-signed-payload-binaries"); !v.empty()) {
      // A value that is not a true word clears the flag, even if an earlier argument had set it.
      request.require_signed_payload_binaries = is_true_option_word(v);
    }
  }
  return request;
}

bool wants_version_report(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    // The whole argument must match, so a form with "=value" does not ask for the report.
    if (argument == kPrintVersionOption) return true;
  }
  return false;
}

}  // namespace qor::updater
