/*
 * Checks three helpers behind a wizard's chart output, each with plain values and no runtime
 * service. One merges two settings objects, taking where and how to send the file from the current
 * settings and what to print from the chart. One turns a free text into either "final" or "draft".
 * The last reduces print file paths to the folders that hold them, without repeats and in the
 * order first met.
 */
#include "gui/runtime/rip_jobs/wizard_chart_output.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qor::gui::runtime {
namespace {

// Each field that is compared gets a different value on the two sides, so a field taken from the
// wrong one shows up. The print mode, sheet width, item labels and release notes key must survive
// from the chart.
TEST(WizardChartOutput, AChartTakesTheCurrentOutputBlockAndKeepsItsInkAndSheet) {
  RipSettings chart;
  chart.output_target = "file";
  chart.print_mode_id = "chart_mode";
  chart.sheet_width_in = 13.0f;
  chart.sheet_annotations.item_labels_enabled = true;
  chart.last_seen_release_notes_key = "chart";
  RipSettings current;
  current.output_target = "tcp";
  current.output_tcp_host = "10.0.0.7";
  current.output_tcp_port = 9200;
  current.output_tcp_auto_send = false;
  current.output_tcp_delete_after_send = true;
  current.output_tcp_safe_transfer_speed = false;
  current.output_tcp_printexp_diagnostics_enabled = true;
  current.output_tcp_printexp_folder = "/pe";
  current.custom_output_folder_enabled = true;
  current.custom_output_folder_path = "/out";
  current.ui_language = "ru";
  current.display_units = "mm";
  current.rip_performance.max_concurrent_jobs = 5;
  current.print_mode_id = "operator_mode";
  current.sheet_width_in = 22.0f;
  current.last_seen_release_notes_key = "operator";

  const RipSettings out = apply_current_output_settings(chart, current);
  EXPECT_TRUE(output_target_is_tcp(out));
  EXPECT_EQ(out.output_tcp_host, "10.0.0.7");
  EXPECT_EQ(out.output_tcp_port, 9200u);
  EXPECT_FALSE(out.output_tcp_auto_send);
  EXPECT_TRUE(out.output_tcp_delete_after_send);
  EXPECT_FALSE(out.output_tcp_safe_transfer_speed);
  EXPECT_TRUE(out.output_tcp_printexp_diagnostics_enabled);
  EXPECT_EQ(out.output_tcp_printexp_folder, "/pe");
  EXPECT_TRUE(out.custom_output_folder_enabled);
  EXPECT_EQ(out.custom_output_folder_path, "/out");
  EXPECT_EQ(out.ui_language, "ru");
  EXPECT_EQ(out.display_units, "mm");
  EXPECT_EQ(out.rip_performance, current.rip_performance);
  EXPECT_EQ(out.print_mode_id, "chart_mode");
  EXPECT_EQ(out.sheet_width_in, 13.0f);
  EXPECT_TRUE(out.sheet_annotations.item_labels_enabled);
  EXPECT_EQ(out.last_seen_release_notes_key, "chart");
}

TEST(WizardChartOutput, TheModeIsFinalOnlyForTheLowerCaseWord) {
  // The word may stand anywhere in the text, so "finalize" counts, but case matters and a space
  // inside, as in "fina l", breaks it.
  for (const char* text : {"final", "_final_2", "step_final", "finalize"}) EXPECT_EQ(wizard_chart_mode_name(text), "final") << text;
  for (const char* text : {"", "fin", "Final", "FINAL", "draft", "fina l"}) EXPECT_EQ(wizard_chart_mode_name(text), "draft") << text;
}

TEST(WizardChartOutput, FoldersOfThePrintFilesComeOnceInOrder) {
  const std::filesystem::path a = test::make_temp_dir("charts_a");
  const std::filesystem::path b = test::make_temp_dir("charts_b");
  // Six paths give two folders: the empty path and "plain.prt" name no folder and drop out, and
  // "sub/.." resolves back to the first folder although "sub" was not created here.
  const auto folders = distinct_output_folders({(a / "1.prt").string(), "", (a / "2.prt").string(),
                                                (b / "x.prt").string(), (a / "sub" / ".." / "3.prt").string(),
                                                "plain.prt"});
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0], std::filesystem::weakly_canonical(a).string());
  EXPECT_EQ(folders[1], std::filesystem::weakly_canonical(b).string());
  // The folder of a file at the root is the root itself, which must not be dropped as if it were
  // empty.
  EXPECT_EQ(distinct_output_folders({"/top.prt"}), std::vector<std::string>{"/"});
  // A folder that does not exist is still reported, with the doubled slash reduced to one.
  EXPECT_EQ(distinct_output_folders({"/no/such//dir/f.prt"}), std::vector<std::string>{"/no/such/dir"});
}

}  // namespace
}  // namespace qor::gui::runtime
