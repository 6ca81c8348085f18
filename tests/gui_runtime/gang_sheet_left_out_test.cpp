// A gang sheet whose layout cannot place every design, on the real runtime
// with real files: the nest card counts only what will print, and the RIP
// result names each design left out and why, as a warning.

#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "hotfolder_runtime_fixture.h"

#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "support/hotfolder_fixtures.h"
#include "support/zip_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace qor::test {
namespace {

using GangSheetLeftOut = HotFolderRuntimeTest;

// A plain design `width` x `height` pixels at `dpi`.
std::string design_bytes(const std::filesystem::path& folder, const char* name, std::uint32_t width,
                         std::uint32_t height, float dpi) {
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4, 200);
  const std::string path = (folder / name).string();
  std::string error;
  if (!write_png_file(path, width, height, dpi, rgba, &error)) throw std::runtime_error(error);
  return read_whole_file(path);
}

TEST_F(GangSheetLeftOut, TheCardCountsWhatPrintsAndTheRipNamesEveryDesignLeftOut) {
  settings.incoming_file_mode = HotFolderIncomingFileMode::add_to_rip;
  start_runtime();
  const auto parts = make_temp_dir("gang_parts");
  ZipFixture zip;
  zip.entries.push_back(zip_entry("one.png", design_bytes(parts, "one.png", 30, 30, 300.0f)));
  zip.entries.push_back(zip_entry("two.png", design_bytes(parts, "two.png", 30, 30, 300.0f)));
  // 41.67 x 30 in and 50 x 50 in: wider and longer than the 23 in sheet.
  zip.entries.push_back(zip_entry("photo.png", design_bytes(parts, "photo.png", 125, 90, 3.0f)));
  zip.entries.push_back(zip_entry("huge.png", design_bytes(parts, "huge.png", 100, 100, 2.0f)));
  const std::string archive = write_zip_fixture(watched("gang.zip"), zip);
  deliver(ready_file_for(archive, kHotFolderSourceZip));
  const auto nest = [&]() -> const qtui::PreparationRow* {
    for (const auto& row : service->preparation().rows()) {
      if (row.kind == "nest") return &row;
    }
    return nullptr;
  };
  ASSERT_TRUE(poll_until([&] { return nest() != nullptr && nest()->copies_text == "2 files (2 left out)"; }))
      << (nest() == nullptr ? std::string("no nest") : nest()->copies_text);

  const std::string nest_id = nest()->id;
  // Ripped for the printer, so the sheet becomes an output row (it is not sent).
  service->settings().update_rip_settings([&](RipSettings& s) {
    s.output_target = "tcp";
    s.output_tcp_host = "127.0.0.1";
    s.output_tcp_auto_send = false;
  });
  ASSERT_EQ(start_rip_for_selection(*service, {nest_id}, {}).status, 0) << service->runtime_state().status_text();
  ASSERT_TRUE(poll_until([&] { return service->rip_outputs().records().size() == 1 && idle(); }))
      << ::testing::PrintToString(messages());

  const std::string status = service->runtime_state().status_text();
  EXPECT_EQ(status.rfind("RIP completed with 2 design(s) left out: ", 0), 0u) << status;
  for (const char* name : {"photo.png (", "huge.png ("}) EXPECT_NE(status.find(name), std::string::npos) << status;
  EXPECT_EQ(status.find("one.png"), std::string::npos) << status;
  std::size_t warnings = 0;
  for (const auto& message : messages()) {
    EXPECT_NE(message.rfind("[OK] RIP completed", 0), 0u) << message;
    if (message.rfind("[WARN] RIP completed: ", 0) == 0 && message.ends_with(status.substr(19))) ++warnings;
  }
  EXPECT_EQ(warnings, 1u) << ::testing::PrintToString(messages());
  ASSERT_FALSE(service->rip_outputs().rows().empty());
  const std::string& detail = service->rip_outputs().rows().front().detail;
  EXPECT_NE(detail.find(status.substr(19)), std::string::npos) << detail;

  // The designs left out stay in the list, each a card of its own saying
  // why; the nest and what it printed are gone.
  std::vector<std::string> kept;
  for (const auto& row : service->preparation().rows()) {
    EXPECT_EQ(row.kind, "file") << row.id;
    EXPECT_NE(status.find(row.title + " (" + row.detail_text + ")"), std::string::npos) << row.title;
    kept.push_back(row.title);
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"huge.png", "photo.png"}));
}

}  // namespace
}  // namespace qor::test
