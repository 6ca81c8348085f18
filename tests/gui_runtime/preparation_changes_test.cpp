// The snapshot a window polls with the list state it shows: only the rows
// changed since, and the order when rows came, went or moved; the whole list
// for a window that shows nothing of this service's list yet.

#include "runtime_service_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace qor::test {
namespace {

using gui::runtime::ProductQtRuntimeService;
using qtui::PreparationRow;

class PreparationChangesTest : public RuntimeServiceTest {};

PreparationRow file_row(const std::string& id) {
  PreparationRow row;
  row.id = id;
  row.kind = "file";
  row.title = id + ".png";
  row.quantity = 1;
  return row;
}

std::vector<std::string> ids_of(const std::vector<PreparationRow>& rows) {
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  return ids;
}

TEST_F(PreparationChangesTest, APollAfterOneChangeCarriesThatRowOnly) {
  ProductQtRuntimeService service;
  for (int i = 1; i <= 300; ++i) service.preparation_rows.push_back(file_row("file:" + std::to_string(i)));
  const auto first = service.snapshot_since({});
  ASSERT_EQ(first.preparation_rows.size(), 300u);
  EXPECT_EQ(first.preparation_changes_since, 0u);

  service.edit_preparation_row("file:150")->title = "renamed.png";
  const auto second = service.snapshot_since(first.preparation_version);
  EXPECT_EQ(second.preparation_changes_since, first.preparation_version.revision);
  EXPECT_EQ(ids_of(second.preparation_rows), std::vector<std::string>{"file:150"});
  EXPECT_EQ(second.preparation_rows.front().title, "renamed.png");
  EXPECT_FALSE(second.preparation_order_changed);
  EXPECT_TRUE(second.preparation_order.empty());

  // Nothing changed since: nothing sent, the same state.
  const auto third = service.snapshot_since(second.preparation_version);
  EXPECT_TRUE(third.preparation_rows.empty());
  EXPECT_FALSE(third.preparation_order_changed);
  EXPECT_EQ(third.preparation_version, second.preparation_version);

  // A window that polls without a state still gets every row.
  EXPECT_EQ(service.snapshot().preparation_rows.size(), 300u);
}

TEST_F(PreparationChangesTest, RowsThatCameWentOrMovedSendTheOrder) {
  ProductQtRuntimeService service;
  service.preparation_rows = {file_row("file:1"), file_row("file:2"), file_row("file:3")};
  auto known = service.snapshot_since({}).preparation_version;

  struct Case {
    const char* what;
    void (*change)(ProductQtRuntimeService&);
    std::vector<std::string> sent;
    std::vector<std::string> order;
  };
  const std::vector<Case> cases = {
      // Rows taken on at the end need no word; any other move is announced.
      {"appended", [](auto& service) { service.preparation_rows.push_back(file_row("file:4")); }, {"file:4"},
       {"file:1", "file:2", "file:3", "file:4"}},
      {"inserted",
       [](auto& service) {
         service.preparation_rows.insert(service.preparation_rows.begin() + 1, file_row("file:5"));
         service.mark_preparation_rows_rearranged();
       },
       {"file:5"}, {"file:1", "file:5", "file:2", "file:3", "file:4"}},
      {"removed",
       [](auto& service) {
         service.preparation_rows.erase(service.preparation_rows.begin());
         service.mark_preparation_rows_rearranged();
       },
       {}, {"file:5", "file:2", "file:3", "file:4"}},
      {"moved",
       [](auto& service) {
         auto& rows = service.preparation_rows;
         std::rotate(rows.begin(), rows.begin() + 1, rows.end());
         service.mark_preparation_rows_rearranged();
       },
       {}, {"file:2", "file:3", "file:4", "file:5"}},
      {"moved and changed",
       [](auto& service) {
         auto& rows = service.preparation_rows;
         std::swap(rows[0], rows[3]);
         service.mark_preparation_rows_rearranged();
         service.edit_preparation_row("file:5")->quantity = 7;
       },
       {"file:5"}, {"file:5", "file:3", "file:4", "file:2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change(service);
    const auto snapshot = service.snapshot_since(known);
    EXPECT_EQ(snapshot.preparation_changes_since, known.revision);
    EXPECT_EQ(ids_of(snapshot.preparation_rows), c.sent);
    EXPECT_TRUE(snapshot.preparation_order_changed);
    EXPECT_EQ(snapshot.preparation_order, c.order);
    known = snapshot.preparation_version;
  }
}

TEST_F(PreparationChangesTest, AStateThisListNeverHadGetsTheWholeList) {
  ProductQtRuntimeService service;
  service.preparation_rows = {file_row("file:1"), file_row("file:2")};
  const auto known = service.snapshot_since({}).preparation_version;
  ProductQtRuntimeService other;
  other.preparation_rows = {file_row("file:1"), file_row("file:2")};
  (void)other.snapshot();

  for (const qtui::PreparationListVersion& version :
       {known, qtui::PreparationListVersion{known.list, known.revision + 5}}) {
    const auto snapshot = other.snapshot_since(version);
    EXPECT_EQ(snapshot.preparation_changes_since, 0u);
    EXPECT_EQ(ids_of(snapshot.preparation_rows), (std::vector<std::string>{"file:1", "file:2"}));
  }
}

}  // namespace
}  // namespace qor::test
