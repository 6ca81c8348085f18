#pragma once

// Small internal helpers shared by the platform layer's sources.

#include <string>
#include <string_view>

namespace qor::platform_detail {

// Strict UTF-8 check of a path text (no overlongs, surrogates or NUL bytes).
bool path_text_is_utf8(std::string_view text);

// One warn line in the diagnostics category.
void log_platform_warning(const std::string& line);

}  // namespace qor::platform_detail
