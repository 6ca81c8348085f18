#pragma once

// The two tables compiled into the program: English has a text for every key,
// Russian only for the common words, the menus, the update dialog's fixed
// labels and the About box's header. Internal to the catalogue.

#include "gui/text/ui_text_id.h"

#include <string_view>

namespace qor::qtui {

// Never empty for a key of the enumeration; empty outside it.
std::string_view builtin_english_text(UiTextId id);

// Empty for every key the Russian table does not cover.
std::string_view builtin_russian_text(UiTextId id);

}  // namespace qor::qtui
