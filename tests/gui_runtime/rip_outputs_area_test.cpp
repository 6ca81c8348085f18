// The RIP outputs area on its own: the lookups a send and a save make over
// the records, and the regrouping of the rows, which writes sheet sizes only
// with the text it is handed.

#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "runtime_service_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qor::test {
namespace {

namespace rt = gui::runtime;

// These tests fill a RipOutputs by hand with records and rows, without a service, and check what
// it answers. Records carry the files and the links between a group and its children, while rows
// carry the order shown, so a test sets up both under the same ids. One test runs the same ids
// through the four lookups used for sending and saving; the other turns a group with sheets but no
// children into rows and child records. This helper builds such a row with its id as the title.
qtui::QueueRow output_row(std::string id, std::string kind = "", std::string parent = "") {
  qtui::QueueRow r;
  r.id = std::move(id);
  r.title = r.id;
  r.kind = std::move(kind);
  r.parent_id = std::move(parent);
  return r;
}

// A group "g" of two sheets and "s", which also lists the group's first file.
void fill_group_and_single(rt::RipOutputs& outputs) {
  rt::RuntimeRipOutputRecord group = output_record({"/o/g1.prt", "/o/g2.prt"}, "rip_output_group");
  group.child_ids = {"g:1", "g:2"};
  outputs.put_record("g", group);
  outputs.put_record("g:1", output_record({"/o/g1.prt"}, "rip_output_child", "g"));
  outputs.put_record("g:2", output_record({"/o/g2.prt"}, "rip_output_child", "g"));
  outputs.put_record("s", output_record({"/o/s.prt", "/o/g1.prt"}));
  outputs.assign_rows({output_row("g", "rip_output_group"), output_row("g:1", "rip_output_child", "g"),
                       output_row("g:2", "rip_output_child", "g"), output_row("s")});
}

using OutputIds = std::vector<std::string>;

TEST(RipOutputsAreaTest, TheLookupsOfASendAndASaveReadOnlyTheRecords) {
  struct Case {
    const char* what;
    OutputIds ids;
    // Children whose group is chosen too are dropped, and so are repeats, empty ids and ids
    // without a record.
    OutputIds to_send;
    // The files follow the order of to_send and each path appears once. In the first case "s"
    // brings s.prt and g1.prt, so "g" adds only g2.prt.
    OutputIds paths;
    // A group brings its children, and a full set of children brings its group, but one child
    // alone does not. Unknown ids stay in, as "x" shows; empty ones and repeats do not.
    OutputIds expanded;
    // A file goes with the first item that lists it, so no file is sent twice: g1.prt leaves with
    // "s", and "g" keeps only g2.prt.
    std::vector<std::pair<std::string, OutputIds>> items;  // id, files
  };
  const std::vector<Case> cases = {
      {"repeats, empty and unknown ids, a child beside its group",
       {"g:1", "", "s", "g", "x", "s"},
       {"s", "g"},
       {"/o/s.prt", "/o/g1.prt", "/o/g2.prt"},
       {"g:1", "s", "g", "g:2", "x"},
       {{"s", {"/o/s.prt", "/o/g1.prt"}}, {"g", {"/o/g2.prt"}}}},
      {"every child of a group", {"g:1", "g:2"}, {"g:1", "g:2"}, {"/o/g1.prt", "/o/g2.prt"}, {"g:1", "g:2", "g"},
       {{"g:1", {"/o/g1.prt"}}, {"g:2", {"/o/g2.prt"}}}},
      {"one child", {"g:2"}, {"g:2"}, {"/o/g2.prt"}, {"g:2"}, {{"g:2", {"/o/g2.prt"}}}},
      {"nothing", {}, {}, {}, {}, {}},
  };
  rt::RipOutputs outputs;
  fill_group_and_single(outputs);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outputs.collect_rip_output_rows_for_send(c.ids), c.to_send);
    EXPECT_EQ(outputs.collect_rip_output_paths(c.ids), c.paths);
    EXPECT_EQ(outputs.expand_output_ids_with_groups(c.ids), c.expanded);
    std::vector<std::pair<std::string, OutputIds>> items;
    for (const auto& item : outputs.build_tcp_send_items(c.ids)) items.emplace_back(item.id, item.files);
    EXPECT_EQ(items, c.items);
  }
  EXPECT_TRUE(outputs.queued_or_sending_output_ids().empty());
  outputs.queue_send({"g"});
  outputs.queue_send({"s"});
  // Queueing the group alone marks its children as busy too, though only "g" was handed in.
  EXPECT_EQ(outputs.queued_or_sending_output_ids(), (std::set<std::string>{"g", "g:1", "g:2", "s"}));
}

TEST(RipOutputsAreaTest, AGroupGetsItsSheetRowsWrittenWithTheSizeTextItIsHanded) {
  rt::RipOutputs outputs;
  rt::RuntimeRipOutputRecord group = output_record({"/o/a.prt", "/o/b.prt"}, "rip_output_group");
  // Two sheets, two files and no child ids: this is the state that the regrouping turns into rows.
  group.preview_sheets.resize(2);
  group.sheets_account = "sheets 1-2 of 3 written";
  outputs.put_record("g", group);
  // "s" stands behind the group, which shows that the sheet rows go in right after their group and
  // not at the end of the list.
  outputs.assign_rows({output_row("g", "rip_output_group"), output_row("s")});
  outputs.put_record("s", output_record({"/o/s.prt"}));
  // The text tells how many sheets it was handed: both for the group's row, one for each sheet's
  // row.
  const rt::SheetSizeText sizes = [](const std::vector<qtui::PreviewSheet>& sheets) {
    return std::to_string(sheets.size()) + " sheet(s)";
  };

  ASSERT_TRUE(outputs.rebuild_rip_output_rows(sizes));
  OutputIds ids;
  for (const auto& r : outputs.rows()) ids.push_back(r.id);
  EXPECT_EQ(ids, (OutputIds{"g", "g:sheet:1", "g:sheet:2", "s"}));
  EXPECT_EQ(outputs.find_row("g")->detail, "2 sheet(s) | sheets 1-2 of 3 written");
  EXPECT_EQ(outputs.find_row("g")->file_count, 2);
  EXPECT_EQ(outputs.find_row("g:sheet:2")->detail, "1 sheet(s)");
  // Child ids count sheets from 1 and are written back to the group's record; the child at each
  // position takes the file at the same position, so g:sheet:1 has a.prt.
  EXPECT_EQ(outputs.records().at("g").child_ids, (OutputIds{"g:sheet:1", "g:sheet:2"}));
  EXPECT_EQ(outputs.records().at("g:sheet:1").output_paths, OutputIds{"/o/a.prt"});
  // Grouped already: nothing changes.
  EXPECT_FALSE(outputs.rebuild_rip_output_rows(sizes));
  EXPECT_EQ(outputs.rows().size(), 4u);
}

}  // namespace
}  // namespace qor::test
