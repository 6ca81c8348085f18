/*
 * Gives each text key its own name as a string. Names are generated from the QOR_UI_TEXT_IDS list
 * and indexed by the key's number.
 */
#include "gui/text/ui_text_id.h"

#include <cstddef>

namespace qor::qtui {
namespace {

constexpr std::string_view kKeyNames[] = {
#define QOR_UI_TEXT_ID_NAME(name) #name,
    QOR_UI_TEXT_IDS(QOR_UI_TEXT_ID_NAME)
#undef QOR_UI_TEXT_ID_NAME
};
static_assert(std::size(kKeyNames) == static_cast<std::size_t>(kUiTextIdCount));

}  // namespace

std::string_view ui_text_key_name(UiTextId id) {
  if (!is_ui_text_id(id)) return {};
  return kKeyNames[static_cast<std::size_t>(id)];
}

}  // namespace qor::qtui
