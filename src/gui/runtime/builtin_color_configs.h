#pragma once

// The two colour configurations installed with the program and offered at
// the first launch. The first-launch offer and its dialog labels read this
// one table.

#include <span>
#include <string>

namespace qor::gui::runtime {

struct BuiltinColorConfig {
  const char* id = nullptr;                 // the choice token
  const char16_t* display_name = nullptr;   // names the print head, the pass count and the ink
  const char16_t* file_name = nullptr;      // display name + ".qorcolor", in "color_configs"
};

// "inchtech", then "inkbank".
std::span<const BuiltinColorConfig> builtin_color_configs();

// The display name in UTF-8 (empty without one); the id when the name does
// not convert, and "Color config" when there is no id either.
std::string builtin_color_config_display_name(const BuiltinColorConfig& entry);

}  // namespace qor::gui::runtime
