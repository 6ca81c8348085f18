// The rules of the per-row stores: where each store's entry is after a row's
// id changes or the row goes, what a restored session leaves, and what goes
// when a row's previews are dropped.

#include "gui/runtime/workspace/row_stores.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qor::gui::runtime {
namespace {

// These tests check which row id each store inside RowStores has an entry under after a row
// changes its id, is erased, is restored from a session or loses its effects. One table describes
// the stores: how to put an entry in, how to see whether an id has one, and whether the entry
// follows the row into and out of a nest. Tests that loop over the table treat the stores alike,
// and the others check values that the table cannot show. A row's id is the only link between it
// and its entries.
struct RowStoreCase {
  const char* name;
  std::function<void(RowStores&, const std::string&)> fill;
  std::function<bool(const RowStores&, const std::string&)> holds;
  bool follows_into_nest;  // else it stays under the old id
  // Otherwise the entry under the nest-file id is erased when the row leaves, not carried over to
  // the file.
  bool follows_out_of_nest;
};

// Only count() is asked of the container, so the same helper serves any store whose getter returns
// a map or a set keyed by row id.
template <typename Map>
std::function<bool(const RowStores&, const std::string&)> row_store_holds(const Map& (RowStores::*member)() const) {
  // The member pointer is captured by value because the returned function outlives this call.
  return [member](const RowStores& stores, const std::string& id) { return (stores.*member)().count(id) != 0; };
}

std::function<void(RowStores&, const std::string&)> effect_filler(RowEffect which) {
  return [which](RowStores& stores, const std::string& id) { stores.set_effect(which, id, true); };
}

// The list is built once and handed out by reference. A store added here is at once covered by the
// three tests that loop over it.
const std::vector<RowStoreCase>& row_store_cases() {
  static const std::vector<RowStoreCase> all = {
      {"row_file_meta", [](RowStores& s, const std::string& id) { s.edit_file_meta(id).valid = true; },
       row_store_holds(&RowStores::row_file_meta), true, true},
      {"row_size_overrides", [](RowStores& s, const std::string& id) { s.set_size_override(id, {2, 3}); },
       row_store_holds(&RowStores::row_size_overrides), true, true},
      // A nest file prints with its nest's override: the file's own waits
      // under the file id, and one set on the nest file goes when it leaves.
      {"row_job_settings", [](RowStores& s, const std::string& id) {
         JobSettingsOverride job;
         job.sheet_width_in = 9;
         s.set_job_settings(id, job);
       },
       row_store_holds(&RowStores::row_job_settings), false, false},
      {"ai_upscale_rows", effect_filler(RowEffect::ai_upscale), row_store_holds(&RowStores::ai_upscale_rows), true, true},
      {"background_removal_rows", effect_filler(RowEffect::background_removal), row_store_holds(&RowStores::background_removal_rows),
       true, true},
      {"halftone_rows", effect_filler(RowEffect::halftone), row_store_holds(&RowStores::halftone_rows), true, true},
      {"knockout_rows", effect_filler(RowEffect::knockout), row_store_holds(&RowStores::knockout_rows), true, true},
      {"row_effect_settings",
       [](RowStores& s, const std::string& id) { s.set_effect_settings(id, PreviewEffectState{}); },
       row_store_holds(&RowStores::row_effect_settings), true, true},
      {"row_processed_crops",
       [](RowStores& s, const std::string& id) { s.set_processed_crop(id, {0, 0, 1, 1, 2, 2}); },
       row_store_holds(&RowStores::row_processed_crops), true, true},
  };
  return all;
}

TEST(RowStores, EachStoreFollowsARowIntoAndOutOfANestAndGoesWithIt) {
  const std::string file = "file:3";
  const std::string nest_file = "nestfile:4:file:3";
  for (const auto& store : row_store_cases()) {
    SCOPED_TRACE(store.name);
    RowStores rows;
    store.fill(rows, file);
    store.fill(rows, "file:8");  // another row, never touched

    rows.change_id(RowIdChange::enter_nest, file, nest_file);
    EXPECT_EQ(store.holds(rows, nest_file), store.follows_into_nest);
    // Together with the line above, this asks that the entry stands under exactly one of the two
    // ids, neither copied nor lost.
    EXPECT_EQ(store.holds(rows, file), !store.follows_into_nest);

    // What stands under the nest-file id (its own entry when the store did
    // not follow) on the way out.
    store.fill(rows, nest_file);
    rows.change_id(RowIdChange::leave_nest, nest_file, file);
    // The file has an entry either because it came back or because it never left. The job settings
    // are the second case: both flags are false, yet the entry put under file:3 at the start is
    // still there.
    EXPECT_EQ(store.holds(rows, file), store.follows_out_of_nest || !store.follows_into_nest);
    EXPECT_FALSE(store.holds(rows, nest_file));

    // A change to the same id, or from an empty one, must do nothing. Moving an entry onto itself
    // by writing it and then erasing the old id would lose it.
    rows.change_id(RowIdChange::enter_nest, file, file);
    rows.change_id(RowIdChange::enter_nest, "", file);
    EXPECT_TRUE(store.holds(rows, file)) << "no change of id";

    rows.erase_row(file);
    EXPECT_FALSE(store.holds(rows, file));
    // Erasing one row must leave the entries of the other rows alone.
    EXPECT_TRUE(store.holds(rows, "file:8"));
  }
}

TEST(RowStores, ManyRowsEnterANestInOneCallAsOneByOne) {
  RowStores one_by_one;
  RowStores at_once;
  for (const auto* id : {"file:1", "file:2", "file:5"}) {
    for (const auto& store : row_store_cases()) {
      store.fill(one_by_one, id);
      store.fill(at_once, id);
    }
  }
  // file:5 is filled but not moved, so the comparison also shows that rows outside the map keep
  // their entries.
  const std::unordered_map<std::string, std::string> moves{{"file:1", "nestfile:6:file:1"},
                                                           {"file:2", "nestfile:6:file:2"}};
  // An unordered map has no fixed order. That is harmless here, since no new id is also an old one
  // and the moves cannot affect each other.
  for (const auto& [from, to] : moves) one_by_one.change_id(RowIdChange::enter_nest, from, to);
  at_once.change_ids(RowIdChange::enter_nest, moves);
  for (const auto& store : row_store_cases()) {
    for (const auto* id : {"file:1", "file:2", "file:5", "nestfile:6:file:1", "nestfile:6:file:2"}) {
      // Only the presence of an entry is compared, not its value.
      EXPECT_EQ(store.holds(at_once, id), store.holds(one_by_one, id)) << store.name << " under " << id;
    }
  }
}

TEST(RowStores, AMovedEntryReplacesTheOneUnderTheNewId) {
  RowStores rows;
  rows.set_size_override("file:1", {2, 3});
  rows.set_size_override("nestfile:4:file:1", {7, 7});
  rows.change_id(RowIdChange::enter_nest, "file:1", "nestfile:4:file:1");
  ASSERT_NE(rows.size_override("nestfile:4:file:1"), nullptr);
  // The width 2 belongs to the moved entry; 7 would mean that the one already under the new id had
  // won. The count of 1 below shows that the old id is gone as well.
  EXPECT_EQ(rows.size_override("nestfile:4:file:1")->width_in, 2);
  EXPECT_EQ(rows.row_size_overrides().size(), 1u);
}

TEST(RowStores, ARestoredSessionKeepsOnlyTheSizesAndMetadataOfItsKeptRows) {
  RowStores rows;
  rows.set_size_override("file:1", {1, 1});  // a kept row the session gives no size
  rows.set_size_override("file:2", {2, 2});  // a kept row the session sizes again
  rows.set_size_override("file:9", {9, 9});  // a row not in the session
  rows.edit_file_meta("file:1").path = "/before.png";
  rows.edit_file_meta("file:9").path = "/gone.png";
  RuntimeFilePreviewMeta saved;
  saved.path = "/saved.png";

  // The first argument names the kept rows, and it limits the other two: nest:3 has a saved size
  // and metadata but is not kept, so neither is stored.
  rows.restore_session({"file:1", "file:2"}, {{"file:2", {5, 6}}, {"nest:3", {4, 4}}},
                       {{"file:2", saved}, {"nest:3", saved}});

  // Sizes are merged: file:1 keeps its {1, 1}, file:2 takes the session's {5, 6}, and file:9 goes.
  EXPECT_EQ(rows.row_size_overrides().size(), 2u);
  EXPECT_EQ(rows.size_override("file:1")->width_in, 1);
  EXPECT_EQ(rows.size_override("file:2")->height_in, 6);
  // Metadata is not merged like the sizes. file:1 is a kept row, but the session has no metadata
  // for it, so its earlier entry goes and only file:2 is left.
  ASSERT_EQ(rows.row_file_meta().size(), 1u);
  EXPECT_EQ(rows.file_meta("file:2")->path, "/saved.png");
}

TEST(RowStores, DroppingARowsEffectsKeepsItsSettingsButNotItsCrop) {
  RowStores rows;
  for (const auto& store : row_store_cases()) {
    store.fill(rows, "file:1");
    store.fill(rows, "file:2");
  }
  // Two fields of the same state are set because they must part ways: the crop flag has to go with
  // the crop it refers to, while the hint revision has to survive.
  rows.edit_effect_settings("file:1", [] { return PreviewEffectState{}; }).processed_crop_enabled = true;
  rows.edit_effect_settings("file:1", [] { return PreviewEffectState{}; }).hint_revision = 4;

  rows.drop_effects("file:1");
  const RowEffects off = rows.effects("file:1");
  EXPECT_FALSE(off.ai_upscale || off.background_removal || off.halftone || off.knockout);
  EXPECT_EQ(rows.processed_crop("file:1"), nullptr);
  // The settings entry itself stays, so that its other values are there if an effect is switched
  // on again.
  ASSERT_NE(rows.effect_settings("file:1"), nullptr);
  EXPECT_FALSE(rows.effect_settings("file:1")->processed_crop_enabled);
  EXPECT_EQ(rows.effect_settings("file:1")->hint_revision, 4u);
  EXPECT_TRUE(rows.has_transparency_effect("file:2"));
  EXPECT_NE(rows.file_meta("file:1"), nullptr);

  // Clearing goes further than dropping one row's effects: the settings entries go as well, for
  // all rows. Metadata and size overrides are not effects and stay for both rows.
  rows.clear_effects();
  EXPECT_TRUE(rows.rows_with_any_effect().empty());
  EXPECT_TRUE(rows.row_effect_settings().empty());
  EXPECT_TRUE(rows.row_processed_crops().empty());
  EXPECT_EQ(rows.row_file_meta().size(), 2u);
  EXPECT_EQ(rows.row_size_overrides().size(), 2u);
}

}  // namespace
}  // namespace qor::gui::runtime
