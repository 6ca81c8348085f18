// The preparation rows' index by id against a plain search of the same
// rows, after each kind of edit the service makes to its list in place:
// rows appended, erased, inserted in the middle, renamed, reordered, the
// whole list replaced. A stale position must never find the wrong row.

#include "gui/runtime/workspace/row_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace qor::gui::runtime {
namespace {

using Rows = std::vector<qtui::PreparationRow>;

qtui::PreparationRow indexed_row(std::string id) {
  qtui::PreparationRow row;
  row.id = std::move(id);
  return row;
}

std::size_t plain_find(const Rows& rows, const std::string& id) {
  const auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.id == id; });
  return it == rows.end() ? PreparationRowIndex::npos : static_cast<std::size_t>(it - rows.begin());
}

TEST(PreparationRowIndex, AgreesWithAPlainSearchAfterEveryEdit) {
  struct Edit {
    const char* name;
    std::function<void(Rows&)> apply;
  };
  const std::vector<Edit> edits{
      {"append", [](Rows& r) { r.push_back(indexed_row("file:9")); }},
      {"erase the first", [](Rows& r) { r.erase(r.begin()); }},
      {"insert in the middle", [](Rows& r) { r.insert(r.begin() + 2, indexed_row("nest:7")); }},
      {"rename in place", [](Rows& r) { r[1].id = "nestfile:7:" + r[1].id; }},
      {"reverse", [](Rows& r) { std::reverse(r.begin(), r.end()); }},
      {"replace all", [](Rows& r) { r = {indexed_row("file:20"), indexed_row("file:21")}; }},
      {"a second row of an id already there", [](Rows& r) { r.push_back(r.front()); }},
      {"clear", [](Rows& r) { r.clear(); }},
  };
  Rows rows;
  for (int i = 1; i <= 6; ++i) rows.push_back(indexed_row("file:" + std::to_string(i)));
  PreparationRowIndex index;
  std::vector<std::string> asked{"file:1", "file:2", "file:3", "file:6", "file:9", "nest:7", "file:20", "file:21",
                                 "missing"};
  for (const Edit& edit : edits) {
    // The index has seen every row before the edit.
    for (const auto& id : asked) (void)index.find(rows, id);
    edit.apply(rows);
    for (const auto& row : rows) asked.push_back(row.id);
    for (const auto& id : asked) EXPECT_EQ(index.find(rows, id), plain_find(rows, id)) << edit.name << ": " << id;
  }
}

}  // namespace
}  // namespace qor::gui::runtime
