/*
 * Checks how a window command becomes an interaction family and reaches the handler for it. The
 * first two tests feed tables of literals to the classifiers and the quantity parser. The other
 * two go through the route functions, which take a handler set, fill a request, pick a family and
 * call the matching member. echo_handlers stands in for the real members: each records the request
 * and answers with its own name, so one call shows both where it went and what it carried.
 */
#include "gui/runtime/interaction_routing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace qor::gui::runtime;
using qor::qtui::CommandResult;
using qor::qtui::UiWindowContext;
using Family = ProductGuiInteractionFamily;

// The family depends on row id and command together: "toggle" belongs to preparation_setup on
// "nest:1" but is deferred on "file:1". Matching is case-sensitive, and a command that no rule
// takes ends in legacy_deferred.
TEST(InteractionClassifiers, RowCommandFamilies) {
  struct Case {
    const char* row;
    const char* command;
    Family family;
  };
  // The near misses matter as much as the hits. "qty_set:abc" is a quantity command because
  // routing looks at the prefix only, while "qty_setx" lacks the colon and is deferred. A bare
  // "rename_nest:" is accepted, a bare "set_nest_mode:" is not.
  const Case cases[] = {
      {"nest:1", "toggle", Family::preparation_setup},
      {"nest:1", "rename_nest:", Family::preparation_setup},
      {"nest:1", "rename_nest:Front run", Family::preparation_setup},
      {"nest:1", "set_nest_mode:vector_grouped", Family::preparation_setup},
      {"nest:1", "set_nest_mode:", Family::legacy_deferred},
      {"file:1", "toggle", Family::legacy_deferred},
      {"nestfile:1:2", "ungroup", Family::legacy_deferred},
      {"nest:1", "Toggle", Family::legacy_deferred},
      {"nest:1", "delete", Family::queue_remove},
      {"file:1", "delete", Family::queue_remove},
      {"", "delete", Family::legacy_deferred},
      {"r", "", Family::legacy_deferred},
      {"r", "qty_set:abc", Family::quantity_size_line},
      {"r", "qty_set:", Family::quantity_size_line},
      {"r", "qty_minus", Family::quantity_size_line},
      {"r", "toggle_single_copy_edit", Family::quantity_size_line},
      {"r", "qty_setx", Family::legacy_deferred},
      {"r", "set_knockout_color_rgb:ff", Family::color_config},
      {"r", "set_background_manual_rgb:", Family::color_config},
      {"r", "set_knockout_tolerance_pct:5", Family::preview_navigation},
      {"r", "install_background_ai_pack", Family::preview_navigation},
      {"r", "set_halftone_", Family::preview_navigation},
      {"r", "add_background_hint_batch:1,2", Family::preview_navigation},
      {"r", "export_processed_preview_png", Family::preview_navigation},
      {"r", "export_processed_preview_png ", Family::legacy_deferred},
      {"r", "set_halftone", Family::legacy_deferred},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_row_command_id(c.row, c.command), c.family) << c.row << " " << c.command;
  }
  // Two classifiers claim the knockout colour, yet the table expects color_config, so the colour
  // rule must take precedence over the effect rule.
  EXPECT_TRUE(classify_preview_effect_command_id("set_knockout_color_rgb:ff"));
  EXPECT_TRUE(classify_rgb_color_command_id("set_knockout_color_rgb:"));
  EXPECT_FALSE(classify_rgb_color_command_id("set_knockout_color_rgb"));
  EXPECT_FALSE(classify_nest_command_id("nest", "toggle"));
}

TEST(InteractionClassifiers, QuantityParse) {
  struct Case {
    const char* command;
    // No value means the text is not a readable quantity, which differs from a number that was
    // clamped.
    std::optional<std::int32_t> quantity;
  };
  // Numbers are clamped to 1..999, also when they do not fit 32 bits: 99999999999 gives 999 and
  // its negative gives 1. Leading blanks and one sign are accepted; anything after the digits,
  // even a space, rejects the whole text.
  const Case cases[] = {
      {"qty_set:0", 1},
      {"qty_set:-5", 1},
      {"qty_set:1", 1},
      {"qty_set:2", 2},
      {"qty_set:5000", 999},
      {"qty_set:99999999999", 999},
      {"qty_set:-99999999999", 1},
      {"qty_set: +7", 7},
      {"qty_set:\t42", 42},
      {"qty_set:12x", std::nullopt},
      {"qty_set:7 ", std::nullopt},
      {"qty_set:", std::nullopt},
      {"qty_set:+", std::nullopt},
      {"qty_set:  ", std::nullopt},
      {"qty_set:+-3", std::nullopt},
      {"qty_plus", std::nullopt},
      {"QTY_SET:5", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_quantity_command(c.command), c.quantity) << c.command;
}

// Every member answers with its family name and the request's fields.
ProductGuiInteractionHandlers echo_handlers(std::vector<ProductGuiInteractionRequest>& seen) {
  ProductGuiInteractionHandlers handlers;
  // The handlers keep a reference to the caller's vector and the bare name pointer, so both must
  // outlive them.
  auto echo = [&seen](const char* name) {
    return [&seen, name](const ProductGuiInteractionRequest& r, const UiWindowContext& c) {
      seen.push_back(r);
      // The window number goes into the message, so a test can see that the context was passed
      // through.
      return CommandResult{0, name, std::to_string(c.native_window)};
    };
  };
  handlers.selection = echo("selection");
  handlers.queue_remove = echo("queue_remove");
  handlers.quantity_size_line = echo("quantity_size_line");
  handlers.preview_navigation = echo("preview_navigation");
  handlers.preparation_setup = echo("preparation_setup");
  handlers.color_config = echo("color_config");
  handlers.legacy_deferred = echo("legacy_deferred");
  return handlers;
}

// Each check of seen.back() reads the request of the route call just before it, so the order of
// these lines matters.
TEST(InteractionRouting, BuildersFillTheirKindAndPickTheFamily) {
  std::vector<ProductGuiInteractionRequest> seen;
  const ProductGuiInteractionHandlers handlers = echo_handlers(seen);
  const UiWindowContext context{9, "qt"};

  EXPECT_EQ(route_selection_interaction(handlers, {}, context).key, "selection");
  EXPECT_EQ(seen.back().kind, ProductGuiInteractionKind::selection);
  EXPECT_EQ(route_row_command_interaction(handlers, "nest:1", "toggle", context).key, "preparation_setup");
  EXPECT_EQ(seen.back().row_id, "nest:1");
  EXPECT_EQ(seen.back().command_id, "toggle");
  EXPECT_EQ(route_preparation_move_interaction(handlers, {"file:1", "file:2"}, "", context).key, "preparation_setup");
  EXPECT_EQ(seen.back().kind, ProductGuiInteractionKind::preparation_move);
  EXPECT_EQ(seen.back().move_row_ids.size(), 2u);
  EXPECT_EQ(route_queue_action_interaction(handlers, {"ripout:1"}, "cancel", context).key, "queue_remove");
  EXPECT_EQ(seen.back().kind, ProductGuiInteractionKind::queue_action);
  EXPECT_EQ(seen.back().row_ids, std::vector<std::string>{"ripout:1"});
  EXPECT_EQ(seen.back().command_id, "cancel");
  for (const char* action : {"delete", "save_to_folder", "toggle_group"}) {
    EXPECT_EQ(route_queue_action_interaction(handlers, {}, action, context).key, "queue_remove") << action;
  }
  EXPECT_EQ(route_queue_action_interaction(handlers, {}, "DELETE", context).key, "legacy_deferred");
  // Routing passes an unknown mode on unchanged instead of judging it.
  EXPECT_EQ(route_preview_background_interaction(handlers, "no such mode", 0xABCDEF, context).key,
            "preview_navigation");
  EXPECT_EQ(seen.back().kind, ProductGuiInteractionKind::preview_background);
  EXPECT_EQ(seen.back().background_mode, "no such mode");
  EXPECT_EQ(seen.back().background_rgb, 0xABCDEFu);
  EXPECT_EQ(route_row_command_interaction(handlers, "r", "qty_plus", context).message, "9");
}

// A member that is not set must give an error result that names the family, not a call into an
// empty handler.
TEST(InteractionRouting, MissingMembersNameTheirFamily) {
  const ProductGuiInteractionHandlers empty;
  const CommandResult selection = route_selection_interaction(empty, {}, UiWindowContext{});
  EXPECT_EQ(selection.status, 1);
  EXPECT_EQ(selection.key, "product_gui_runtime.interaction_handler_missing");
  EXPECT_EQ(selection.message, "No runtime interaction handler is installed for selection.");
  const CommandResult quantity = route_row_command_interaction(empty, "r", "qty_minus", UiWindowContext{});
  EXPECT_EQ(quantity.message, "No runtime interaction handler is installed for quantity_size_line.");

  std::vector<ProductGuiInteractionRequest> seen;
  ProductGuiInteractionHandlers handlers = echo_handlers(seen);
  // The value 7 is made by a cast; it must fall back to legacy_deferred, and once that member is
  // cleared too, the error names the fallback.
  EXPECT_EQ(route_interaction_to_family(handlers, {}, static_cast<Family>(7), UiWindowContext{}).key,
            "legacy_deferred");
  handlers.legacy_deferred = {};
  const CommandResult deferred =
      route_interaction_to_family(handlers, {}, static_cast<Family>(7), UiWindowContext{});
  EXPECT_EQ(deferred.message, "No runtime interaction handler is installed for legacy_deferred.");
}

}  // namespace
