#include "gui/runtime/builtin_color_configs.h"

#include "core/text_encoding.h"

#include <array>

namespace qor::gui::runtime {
namespace {

// The build writes both packages into "color_configs" under these file names
// (tools/color_configs). The ids are the answers the offer records.
constexpr std::array<BuiltinColorConfig, 2> kBuiltinColorConfigs = {{
    {"inchtech", u"i3200 4 Pass DTF Ink", u"i3200 4 Pass DTF Ink.qorcolor"},
    {"inkbank", u"i3200 6 Pass DTF Ink", u"i3200 6 Pass DTF Ink.qorcolor"},
}};

}  // namespace

std::span<const BuiltinColorConfig> builtin_color_configs() { return kBuiltinColorConfigs; }

std::string builtin_color_config_display_name(const BuiltinColorConfig& entry) {
  const std::u16string name = entry.display_name != nullptr ? std::u16string(entry.display_name) : std::u16string();
  if (name.empty()) return {};
  std::string text = wide_to_utf8(name);
  if (!text.empty()) return text;
  // The conversion refused the name (an unpaired surrogate).
  if (entry.id != nullptr && *entry.id != '\0') return entry.id;
  return "Color config";
}

}  // namespace qor::gui::runtime
