#include "apps/updater/updater_x11.h"

namespace qor::updater {

std::unique_ptr<ProgressView> make_x11_progress_view() { return nullptr; }

std::optional<BoxAnswer> show_x11_message_box(const std::string&, const std::string&, BoxKind, BoxButtons) {
  return std::nullopt;
}

}  // namespace qor::updater
