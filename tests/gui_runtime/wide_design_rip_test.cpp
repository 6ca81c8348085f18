// Designs wider than the sheet, ripped as cards with every real part (import,
// "Send to RIP", the pre-RIP guard, the queue, the worker and the engine):
// the print file is read back dot by dot. A design that fits only turned
// prints turned; one that fits no way is left out before any byte is
// written, named with its size and the sheet's width, and the other cards
// of the same RIP still print.

#include "gui/runtime/hotfolder/hotfolder_runtime.h"
#include "gui/runtime/rip_jobs/rip_jobs.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/import_operations.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_operations.h"
#include "hotfolder_runtime_fixture.h"
#include "rip_road.h"
#include "runtime_service_fixture.h"

#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "support/print_file_ink.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
namespace rt = gui::runtime;

// Ink on every pixel of a w x h design at 300 dpi.
void write_solid_design(const fs::path& path, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4, 0);
  for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  std::string error;
  if (!write_png_file(path.string(), width, height, 300.0f, rgba, &error)) throw std::runtime_error(error);
}

class WideDesignRipTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    // One job at a time: the last card's result, which names the cards left
    // out, is the last status.
    env.set("QOR_RIP_MAX_CONCURRENT_JOBS", "1");
    designs = make_temp_dir("wide_designs");
    service.settings().update_rip_settings([&](RipSettings& s) { s.sheet_width_in = 4.0f; });
  }

  // Imports the designs and waits for their metadata; answers their ids.
  std::vector<std::string> import(const std::vector<fs::path>& paths) {
    std::vector<std::string> files;
    for (const auto& path : paths) files.push_back(path.string());
    EXPECT_EQ(import_paths(service, files, {}).status, 0);
    std::vector<std::string> ids;
    for (const auto& row : service.preparation().rows()) ids.push_back(row.id);
    EXPECT_TRUE(poll_snapshots_until(service, [&] {
      for (const auto& id : ids) {
        const auto* row = find_preparation_row(service, id);
        const auto* meta = row == nullptr ? nullptr : find_row_file_meta(service, *row);
        if (meta == nullptr || !meta->valid) return false;
      }
      return service.workspace().file_previews().idle();
    }));
    return ids;
  }
  qtui::CommandResult rip(const std::vector<std::string>& ids) {
    qtui::CommandResult started = start_rip_for_selection(service, ids, {});
    EXPECT_TRUE(poll_snapshots_until(service, [&] {
      return !service.rip_jobs().guard_held() && service.rip_jobs().guard_requests().empty() &&
             service.rip_jobs().idle();
    }));
    return started;
  }
  std::size_t log_lines_with(const std::string& part) const {
    std::size_t n = 0;
    for (const auto& line : service.runtime_state().messages()) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

  ScopedEnv env;
  fs::path designs;
  RuntimeUnderTest service;
};

const char* const kBigCause = "big.png (5.00 x 5.00 in, too wide for the 4.00 in sheet in every orientation)";

TEST_F(WideDesignRipTest, ADesignThatFitsOnlyTurnedPrintsTurnedAndOneThatFitsNoWayIsLeftOut) {
  write_solid_design(designs / "long.png", 1800, 300);  // 6 x 1 in
  write_solid_design(designs / "big.png", 1500, 1500);  // 5 x 5 in
  write_solid_design(designs / "small.png", 600, 300);  // 2 x 1 in
  // 4.000008 x 1.000002 in: the file states 300 dpi as 11811 px/m.
  write_solid_design(designs / "full.png", 1200, 300);
  const std::vector<std::string> ids =
      import({designs / "long.png", designs / "big.png", designs / "small.png", designs / "full.png"});
  ASSERT_EQ(ids.size(), 4u);

  const qtui::CommandResult started = rip(ids);
  ASSERT_EQ(started.status, 0) << started.message;
  EXPECT_FALSE(fs::exists(designs / "big.prt")) << "a design wider than the sheet every way was printed";
  // The white choke's canvas pad adds a dot of 300 dpi on each side.
  const double widest = 4.0 + 2.0 / 300.0 + 1e-3;
  struct Printed {
    const char* file;
    double width_in, height_in;
  };
  for (const Printed& p : {Printed{"long.prt", 1.0, 6.0}, Printed{"small.prt", 2.0, 1.0}, Printed{"full.prt", 4.0, 1.0}}) {
    SCOPED_TRACE(p.file);
    ASSERT_TRUE(fs::exists(designs / p.file)) << ::testing::PrintToString(service.runtime_state().messages());
    const PrintedInk ink = read_printed_ink((designs / p.file).string());
    EXPECT_LE(ink.width_in(), widest);
    const InkBox box = ink_within(ink);
    // The device grid samples half a source pixel past the ink's edge: one dot.
    EXPECT_LE(box.x + box.width, 4.0 + 1.0 / ink.x_dpi + 1e-6) << "ink past the film's edge";
    EXPECT_NEAR(box.width, p.width_in, 0.01);
    EXPECT_NEAR(box.height, p.height_in, 0.01);
    EXPECT_NEAR(box.area_sq_in, p.width_in * p.height_in, 0.05 * p.width_in * p.height_in);
  }
  // The left-out card is named with its cause where the operator looks.
  const std::string status = service.runtime_state().status_text();
  EXPECT_NE(status.find(kBigCause), std::string::npos) << status;
  EXPECT_EQ(log_lines_with(std::string("[WARN] Not ripped: ") + kBigCause + "."), 1u)
      << ::testing::PrintToString(service.runtime_state().messages());
  ASSERT_NE(find_preparation_row(service, ids[1]), nullptr) << "the card left out stays in the list";
}

TEST_F(WideDesignRipTest, ARipOfOnlyADesignThatFitsNoWayWritesNothingAndSaysWhy) {
  write_solid_design(designs / "big.png", 1500, 1500);
  const std::vector<std::string> ids = import({designs / "big.png"});
  const qtui::CommandResult started = rip(ids);
  EXPECT_EQ(started.status, 3);
  EXPECT_EQ(started.key, "product_gui_runtime.rip_design_too_wide");
  EXPECT_EQ(started.message, std::string("Not ripped: ") + kBigCause + ".");
  EXPECT_EQ(service.runtime_state().status_text(), started.message);
  EXPECT_EQ(log_lines_with("[WARN] " + started.message), 1u);
  for (const auto& entry : fs::directory_iterator(designs)) EXPECT_NE(entry.path().extension(), ".prt") << entry.path();
}

// The hot folder's automatic RIP takes the same road, unattended: the design
// that fits no way leaves its queue at once, named, and is not tried again.
class WideDesignHotFolderRip : public HotFolderRuntimeTest {
 protected:
  void SetUp() override {
    HotFolderRuntimeTest::SetUp();
    rt::reset_rip_job_runners();  // the engine itself
  }
  const HotFolderEvent* event_naming(const std::string& text) const {
    for (const auto& event : service->hotfolder().store().recent_events.events) {
      if (event.message.find(text) != std::string::npos) return &event;
    }
    return nullptr;
  }
};

TEST_F(WideDesignHotFolderRip, ADesignThatFitsNoWayLeavesTheQueueAndOneThatFitsTurnedPrintsTurned) {
  start_runtime();
  service->settings().update_rip_settings([&](RipSettings& s) { s.sheet_width_in = 4.0f; });
  write_solid_design(watched("big.png"), 1500, 1500);
  deliver(ready_file_for(watched("big.png")));
  ASSERT_TRUE(poll_until([&] { return event_naming("big.png") != nullptr && idle(); }))
      << ::testing::PrintToString(messages());
  // A copy: the list of recent events moves on as the next file comes in.
  const HotFolderEvent dropped = *event_naming("big.png");
  EXPECT_EQ(dropped.kind, HotFolderEventKind::dropped_invalid);
  EXPECT_NE(dropped.message.find(kBigCause), std::string::npos) << dropped.message;
  EXPECT_TRUE(service->hotfolder().store().pending_intents.empty());
  EXPECT_TRUE(service->hotfolder().store().intent_keys.empty());

  write_solid_design(watched("long.png"), 1800, 300);
  deliver(ready_file_for(watched("long.png")));
  ASSERT_TRUE(poll_until([&] { return outputs() == 1 && idle(); })) << ::testing::PrintToString(messages());
  EXPECT_EQ(count_messages("[WARN] " + dropped.message), 1u) << "the design that fits no way was tried again";
  const PrintedInk ink = read_printed_ink(service->hotfolder().store().recent_resolved_outputs.back().output_path);
  EXPECT_LE(ink.width_in(), 4.0 + 2.0 / 300.0 + 1e-3);
  const InkBox box = ink_within(ink);
  EXPECT_NEAR(box.width, 1.0, 0.01);
  EXPECT_NEAR(box.height, 6.0, 0.01);
  for (const auto& entry : fs::directory_iterator(watched_)) EXPECT_NE(entry.path().filename(), "big.prt");
}

}  // namespace
}  // namespace qor::test
