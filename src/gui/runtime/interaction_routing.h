#pragma once

// Row gestures of the main window: the interaction request, its seven
// families with their handler table, the five request builders, the router and
// the command-id classifiers. Command ids are exact ids or prefix ids ending in
// ":" or "_"; matching is byte-exact and a prefix alone matches. UI thread only;
// nothing here throws on any text.

#include "gui/runtime/command_result.h"
#include "gui/runtime/ui_window_context.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::gui::runtime {

enum class ProductGuiInteractionKind : std::uint32_t {
  selection = 0,
  row_command = 1,
  preparation_move = 2,
  queue_action = 3,
  preview_background = 4,
};

// Any value above 5 means legacy_deferred.
enum class ProductGuiInteractionFamily : std::uint32_t {
  selection = 0,
  queue_remove = 1,
  quantity_size_line = 2,
  preview_navigation = 3,
  preparation_setup = 4,
  color_config = 5,
  legacy_deferred = 6,
};

// "selection" ... "color_config"; "legacy_deferred" for every value above 5.
const char* product_gui_interaction_family_name(ProductGuiInteractionFamily family);

struct ProductGuiInteractionRequest {
  ProductGuiInteractionKind kind = ProductGuiInteractionKind::selection;
  std::vector<std::string> row_ids;
  std::vector<std::string> move_row_ids;
  std::string row_id;
  std::string move_target_id;
  std::string command_id;  // or the action text of a queue action
  std::string background_mode;
  std::uint32_t background_rgb = 0;  // 0xRRGGBB
};

using InteractionHandler =
    std::function<qtui::CommandResult(const ProductGuiInteractionRequest&, const qtui::UiWindowContext&)>;

// An empty member is a missing handler.
struct ProductGuiInteractionHandlers {
  InteractionHandler selection;
  InteractionHandler queue_remove;
  InteractionHandler quantity_size_line;
  InteractionHandler preview_navigation;
  InteractionHandler preparation_setup;
  InteractionHandler color_config;
  InteractionHandler legacy_deferred;
};

// The member of the family (legacy_deferred above 5) answers; an empty member
// gives "product_gui_runtime.interaction_handler_missing".
qtui::CommandResult route_interaction_to_family(const ProductGuiInteractionHandlers& handlers,
                                                ProductGuiInteractionRequest request,
                                                ProductGuiInteractionFamily family,
                                                const qtui::UiWindowContext& context);

qtui::CommandResult route_selection_interaction(const ProductGuiInteractionHandlers& handlers,
                                                std::vector<std::string> row_ids,
                                                const qtui::UiWindowContext& context);
qtui::CommandResult route_row_command_interaction(const ProductGuiInteractionHandlers& handlers, std::string row_id,
                                                  std::string command_id, const qtui::UiWindowContext& context);
qtui::CommandResult route_preparation_move_interaction(const ProductGuiInteractionHandlers& handlers,
                                                       std::vector<std::string> row_ids, std::string target_id,
                                                       const qtui::UiWindowContext& context);
// "delete", "save_to_folder", "toggle_group" and "cancel" go to queue_remove,
// anything else to legacy_deferred.
qtui::CommandResult route_queue_action_interaction(const ProductGuiInteractionHandlers& handlers,
                                                   std::vector<std::string> row_ids, std::string action,
                                                   const qtui::UiWindowContext& context);
qtui::CommandResult route_preview_background_interaction(const ProductGuiInteractionHandlers& handlers,
                                                         std::string mode, std::uint32_t rgb,
                                                         const qtui::UiWindowContext& context);

ProductGuiInteractionFamily classify_row_command_id(std::string_view row_id, std::string_view command_id);
bool classify_preview_command_id(std::string_view command_id);
bool classify_nest_command_id(std::string_view row_id, std::string_view command_id);
bool classify_preview_effect_command_id(std::string_view command_id);
bool classify_rgb_color_command_id(std::string_view command_id);

// "qty_set:" and a decimal number (leading white space, one sign), saturated
// at the 32-bit range and clamped to 1..999; nothing when the rest is empty,
// has no digit or has anything after the digits.
std::optional<std::int32_t> parse_quantity_command(std::string_view command_id);

}  // namespace qor::gui::runtime
