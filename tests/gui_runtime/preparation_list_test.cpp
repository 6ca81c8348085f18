// The preparation list's doors against the same edit made to a plain vector:
// the order after each, and every row found where it stands.

#include "gui/runtime/workspace/preparation_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace qor::gui::runtime {
namespace {

using Rows = PreparationList::Rows;

// Sets nothing but the id, which is all that the lookups and comparisons in these tests go by.
qtui::PreparationRow row_with_id(std::string id) {
  qtui::PreparationRow row;
  row.id = std::move(id);
  return row;
}

std::vector<std::string> list_ids(const Rows& rows) {
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  return ids;
}

TEST(PreparationList, EachDoorLeavesTheOrderAPlainEditWouldAndFindsEveryRow) {
  // One edit in two forms: `door` goes through the list, `plain` does the same to a vector. All
  // edits run in turn on the same pair, so the indexes in each depend on the ones before.
  struct Edit {
    const char* name;
    std::function<void(PreparationList&)> door;
    std::function<void(Rows&)> plain;
  };
  // Builds a predicate that holds its own copy of the id, so it does not depend on the argument
  // living on.
  const auto id_is = [](std::string id) { return [id](const qtui::PreparationRow& row) { return row.id == id; }; };
  // Index 99 is past the end throughout: an insert there appends, while a move or an erase there
  // changes nothing. A move's target is the final index, so move(0, 4) matches rotating the first
  // five rows by one.
  const std::vector<Edit> edits{
      {"push", [](auto& l) { l.push(row_with_id("file:9")); }, [](Rows& r) { r.push_back(row_with_id("file:9")); }},
      {"insert one in the middle", [](auto& l) { l.insert(2, row_with_id("nest:7")); },
       [](Rows& r) { r.insert(r.begin() + 2, row_with_id("nest:7")); }},
      {"insert a block past the end", [](auto& l) { l.insert(99, Rows{row_with_id("a"), row_with_id("b")}); },
       [](Rows& r) { r.insert(r.end(), {row_with_id("a"), row_with_id("b")}); }},
      {"move forward", [](auto& l) { l.move(0, 4); },
       [](Rows& r) { std::rotate(r.begin(), r.begin() + 1, r.begin() + 5); }},
      {"move back", [](auto& l) { l.move(5, 1); },
       [](Rows& r) { std::rotate(r.begin() + 1, r.begin() + 5, r.begin() + 6); }},
      {"move past the end", [](auto& l) { l.move(0, 99); }, [](Rows&) {}},
      {"erase at", [](auto& l) { EXPECT_TRUE(l.erase_at(3)); }, [](Rows& r) { r.erase(r.begin() + 3); }},
      {"erase past the end", [](auto& l) { EXPECT_FALSE(l.erase_at(99)); }, [](Rows&) {}},
      {"erase if", [&](auto& l) { EXPECT_EQ(l.erase_if(id_is("nest:7")), 1u); },
       [&](Rows& r) { std::erase_if(r, id_is("nest:7")); }},
      {"extract if",
       [&](auto& l) { EXPECT_EQ(list_ids(l.extract_if(id_is("file:2"))), std::vector<std::string>{"file:2"}); },
       [&](Rows& r) { std::erase_if(r, id_is("file:2")); }},
      {"assign", [](auto& l) { l.assign({row_with_id("file:20"), row_with_id("file:21")}); },
       [](Rows& r) { r = {row_with_id("file:20"), row_with_id("file:21")}; }},
      {"clear", [](auto& l) { l.clear(); }, [](Rows& r) { r.clear(); }},
  };
  PreparationList list;
  Rows plain;
  for (int i = 1; i <= 6; ++i) {
    list.push(row_with_id("file:" + std::to_string(i)));
    plain.push_back(row_with_id("file:" + std::to_string(i)));
  }
  // Starts with an id the list never holds and gains every id the vector has held. Removed rows
  // are thus still asked for, which would reveal an index that kept them.
  std::vector<std::string> asked{"missing"};
  for (const Edit& edit : edits) {
    // The index has seen every row before the edit.
    for (const auto& id : asked) (void)list.find(id);
    edit.door(list);
    edit.plain(plain);
    // Stops the test at the first difference, since every later edit would start from a wrong
    // order.
    ASSERT_EQ(list_ids(list.rows()), list_ids(plain)) << edit.name;
    for (const auto& row : plain) asked.push_back(row.id);
    for (const auto& id : asked) {
      const auto it = std::find_if(plain.begin(), plain.end(), [&](const auto& row) { return row.id == id; });
      // The vector gives the expected position, with npos for an id that is no longer there.
      const std::size_t at = it == plain.end() ? PreparationList::npos : static_cast<std::size_t>(it - plain.begin());
      EXPECT_EQ(list.position(id), at) << edit.name << ": " << id;
      EXPECT_EQ(list.find(id) != nullptr, at != PreparationList::npos) << edit.name << ": " << id;
    }
  }
}

TEST(PreparationList, ExtractTellsWhereAmongTheKeptRowsTheFirstTakenStood) {
  PreparationList list;
  for (const char* id : {"a", "b", "c", "d", "e"}) list.push(row_with_id(id));
  std::size_t first_at = 0;
  const Rows taken =
      list.extract_if([](const qtui::PreparationRow& row) { return row.id == "c" || row.id == "e"; }, &first_at);
  EXPECT_EQ(list_ids(taken), (std::vector<std::string>{"c", "e"}));
  EXPECT_EQ(list_ids(list.rows()), (std::vector<std::string>{"a", "b", "d"}));
  // Of the taken rows, "c" stood first, with "a" and "b" kept before it, so the place is 2. The
  // later "e" has no effect.
  EXPECT_EQ(first_at, 2u);
  EXPECT_TRUE(list.extract_if([](const qtui::PreparationRow&) { return false; }, &first_at).empty());
  // When nothing is taken the place is overwritten with npos, and the 2 from the call before does
  // not linger.
  EXPECT_EQ(first_at, PreparationList::npos);
}

}  // namespace
}  // namespace qor::gui::runtime
