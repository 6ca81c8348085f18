/*
 * Turns user interactions into requests and passes each to the handler installed for its family.
 * The route functions fill in a request and choose the family, either a fixed one or one found
 * from the command text, and all of them end in the same dispatch step. The classifiers look only
 * at the text of the ids, and the order in which they are asked matters because some prefixes
 * overlap. Quantity commands have their number parsed separately, by a function that limits it to
 * 1 to 999. No state is kept between calls.
 */
#include "gui/runtime/interaction_routing.h"

#include <limits>
#include <utility>

namespace qor::gui::runtime {

using qtui::CommandResult;
using qtui::UiWindowContext;

namespace {

bool is_any_of(std::string_view text, std::initializer_list<std::string_view> ids) {
  for (std::string_view id : ids) {
    if (text == id) return true;
  }
  return false;
}

bool has_any_prefix(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view prefix : prefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

// White space as the C locale's isspace sees it.
bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

// The name becomes part of the message shown for a missing handler. Values without a case of their
// own share the name of the deferred family, just as they share its handler in the dispatch.
const char* product_gui_interaction_family_name(ProductGuiInteractionFamily family) {
  switch (family) {
    case ProductGuiInteractionFamily::selection:
      return "selection";
    case ProductGuiInteractionFamily::queue_remove:
      return "queue_remove";
    case ProductGuiInteractionFamily::quantity_size_line:
      return "quantity_size_line";
    case ProductGuiInteractionFamily::preview_navigation:
      return "preview_navigation";
    case ProductGuiInteractionFamily::preparation_setup:
      return "preparation_setup";
    case ProductGuiInteractionFamily::color_config:
      return "color_config";
    default:
      return "legacy_deferred";
  }
}

// Picks the handler by address, so no function object is copied, and starts from the deferred one
// so that an unlisted family still has a target.
CommandResult route_interaction_to_family(const ProductGuiInteractionHandlers& handlers,
                                          ProductGuiInteractionRequest request, ProductGuiInteractionFamily family,
                                          const UiWindowContext& context) {
  const InteractionHandler* member = &handlers.legacy_deferred;
  switch (family) {
    case ProductGuiInteractionFamily::selection:
      member = &handlers.selection;
      break;
    case ProductGuiInteractionFamily::queue_remove:
      member = &handlers.queue_remove;
      break;
    case ProductGuiInteractionFamily::quantity_size_line:
      member = &handlers.quantity_size_line;
      break;
    case ProductGuiInteractionFamily::preview_navigation:
      member = &handlers.preview_navigation;
      break;
    case ProductGuiInteractionFamily::preparation_setup:
      member = &handlers.preparation_setup;
      break;
    case ProductGuiInteractionFamily::color_config:
      member = &handlers.color_config;
      break;
    default:
      break;
  }
  // An unset handler does not fall back to the deferred one. With no colour handler installed, the
  // result is unhandled and reads "No runtime interaction handler is installed for color_config."
  if (*member) return (*member)(request, context);
  return qtui::make_unhandled_command_result(std::string("No runtime interaction handler is installed for ") +
                                                 product_gui_interaction_family_name(family) + ".",
                                             "product_gui_runtime.interaction_handler_missing");
}

CommandResult route_selection_interaction(const ProductGuiInteractionHandlers& handlers,
                                          std::vector<std::string> row_ids, const UiWindowContext& context) {
  ProductGuiInteractionRequest request;
  request.kind = ProductGuiInteractionKind::selection;
  request.row_ids = std::move(row_ids);
  return route_interaction_to_family(handlers, std::move(request), ProductGuiInteractionFamily::selection, context);
}

CommandResult route_row_command_interaction(const ProductGuiInteractionHandlers& handlers, std::string row_id,
                                            std::string command_id, const UiWindowContext& context) {
  // The family has to be worked out before the two strings are moved into the request, since the
  // classifier reads them.
  const ProductGuiInteractionFamily family = classify_row_command_id(row_id, command_id);
  ProductGuiInteractionRequest request;
  request.kind = ProductGuiInteractionKind::row_command;
  request.row_id = std::move(row_id);
  request.command_id = std::move(command_id);
  return route_interaction_to_family(handlers, std::move(request), family, context);
}

// The rows travel in the request's move fields and not in its general row list, so a handler must
// read them from there.
CommandResult route_preparation_move_interaction(const ProductGuiInteractionHandlers& handlers,
                                                 std::vector<std::string> row_ids, std::string target_id,
                                                 const UiWindowContext& context) {
  ProductGuiInteractionRequest request;
  request.kind = ProductGuiInteractionKind::preparation_move;
  request.move_row_ids = std::move(row_ids);
  request.move_target_id = std::move(target_id);
  return route_interaction_to_family(handlers, std::move(request), ProductGuiInteractionFamily::preparation_setup,
                                     context);
}

CommandResult route_queue_action_interaction(const ProductGuiInteractionHandlers& handlers,
                                             std::vector<std::string> row_ids, std::string action,
                                             const UiWindowContext& context) {
  // Compared before the action is moved into the request below. An action outside these four is
  // still routed, but to the deferred family.
  const ProductGuiInteractionFamily family = is_any_of(action, {"delete", "save_to_folder", "toggle_group", "cancel"})
                                                 ? ProductGuiInteractionFamily::queue_remove
                                                 : ProductGuiInteractionFamily::legacy_deferred;
  ProductGuiInteractionRequest request;
  request.kind = ProductGuiInteractionKind::queue_action;
  request.row_ids = std::move(row_ids);
  request.command_id = std::move(action);
  return route_interaction_to_family(handlers, std::move(request), family, context);
}

CommandResult route_preview_background_interaction(const ProductGuiInteractionHandlers& handlers, std::string mode,
                                                   std::uint32_t rgb, const UiWindowContext& context) {
  ProductGuiInteractionRequest request;
  request.kind = ProductGuiInteractionKind::preview_background;
  request.background_mode = std::move(mode);
  request.background_rgb = rgb;
  return route_interaction_to_family(handlers, std::move(request), ProductGuiInteractionFamily::preview_navigation,
                                     context);
}

// Tests run from the specific to the general and the first match wins. An empty row id or command
// goes to the deferred family, as does a command that no test knows.
ProductGuiInteractionFamily classify_row_command_id(std::string_view row_id, std::string_view command_id) {
  if (row_id.empty() || command_id.empty()) return ProductGuiInteractionFamily::legacy_deferred;
  if (command_id == "delete") return ProductGuiInteractionFamily::queue_remove;
  // The prefix alone decides here and the number is not checked: "qty_set:abc" is a quantity
  // command too, and parsing it later gives no value.
  if (is_any_of(command_id, {"qty_minus", "qty_plus", "edit_size", "toggle_single_copy_edit"}) ||
      command_id.starts_with("qty_set:")) {
    return ProductGuiInteractionFamily::quantity_size_line;
  }
  // Must come before the preview test. "set_knockout_color_rgb:" also starts with "set_knockout_",
  // so the preview family would otherwise take the colour commands.
  if (classify_rgb_color_command_id(command_id)) return ProductGuiInteractionFamily::color_config;
  if (classify_preview_command_id(command_id)) return ProductGuiInteractionFamily::preview_navigation;
  if (classify_nest_command_id(row_id, command_id)) return ProductGuiInteractionFamily::preparation_setup;
  return ProductGuiInteractionFamily::legacy_deferred;
}

bool classify_preview_command_id(std::string_view command_id) {
  return is_any_of(command_id, {"toggle_ai_upscale_preview", "toggle_halftone_preview", "toggle_knockout_preview",
                                "toggle_background_removal_preview", "toggle_processed_preview_crop",
                                "export_processed_preview_png"}) ||
         classify_preview_effect_command_id(command_id);
}

// The row id has to start with "nest:", so "toggle" on any other row is not a nest command. The
// modes must match exactly, while a rename accepts whatever follows its colon, even nothing.
bool classify_nest_command_id(std::string_view row_id, std::string_view command_id) {
  if (!row_id.starts_with("nest:")) return false;
  return is_any_of(command_id, {"toggle", "ungroup", "set_nest_mode:box", "set_nest_mode:vector",
                                "set_nest_mode:vector_grouped"}) ||
         command_id.starts_with("rename_nest:");
}

// Its wide prefixes also match the two colour commands, so a caller that needs to tell them apart
// has to ask the colour classifier first.
bool classify_preview_effect_command_id(std::string_view command_id) {
  return is_any_of(command_id, {"install_background_ai_pack", "clear_background_hints", "refresh_background_hints"}) ||
         has_any_prefix(command_id, {"set_halftone_", "set_knockout_", "set_background_", "add_background_hint:",
                                     "add_background_hint_batch:"});
}

bool classify_rgb_color_command_id(std::string_view command_id) {
  return has_any_prefix(command_id, {"set_knockout_color_rgb:", "set_background_manual_rgb:"});
}

// Returns no value when the text is not a quantity command or not a whole number, and otherwise a
// quantity from 1 to 999. "qty_set: +12" gives 12, "qty_set:5000" gives 999 and "qty_set:-7" gives
// 1.
std::optional<std::int32_t> parse_quantity_command(std::string_view command_id) {
  constexpr std::string_view prefix = "qty_set:";
  if (!command_id.starts_with(prefix)) return std::nullopt;
  std::string_view rest = command_id.substr(prefix.size());
  std::size_t i = 0;
  while (i < rest.size() && is_c_space(rest[i])) ++i;
  bool negative = false;
  // One sign at most is taken; in "--5" the second sign is no digit, so the text is refused.
  if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) {
    negative = rest[i] == '-';
    ++i;
  }
  const std::size_t digits_start = i;
  // Accumulated as a magnitude that stops growing past the 32-bit range.
  constexpr std::int64_t limit = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
  std::int64_t magnitude = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
    // Digits past the limit are still consumed, so the check for trailing text keeps working, but
    // they no longer change the value. The last step taken starts from at most 2147483648 and so
    // reaches at most 21474836489, well within 64 bits.
    if (magnitude <= limit) magnitude = magnitude * 10 + (rest[i] - '0');
    ++i;
  }
  // Refuses text without digits and text with anything after them: "qty_set:12x" and "qty_set:12 "
  // both fail, although leading white space is allowed.
  if (i == digits_start || i != rest.size()) return std::nullopt;
  std::int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<std::int32_t>::max()) value = std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min()) value = std::numeric_limits<std::int32_t>::min();
  if (value > 999) return 999;
  // Zero and negative numbers are raised to one instead of being refused.
  if (value < 2) return 1;
  return static_cast<std::int32_t>(value);
}

}  // namespace qor::gui::runtime
