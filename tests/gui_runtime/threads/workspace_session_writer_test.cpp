// The workspace session's writer under load: the UI thread hands over state
// after state while the writer's thread writes, waits now and then, and the
// file on disk is always a whole session, at the end the newest one.

#include "gui/runtime/workspace/workspace_session_writer.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace qor::test {
namespace {

namespace rt = gui::runtime;

rt::WorkspaceSessionRecord record_of(int rows) {
  rt::WorkspaceSessionRecord record;
  record.next_id = static_cast<std::uint64_t>(rows) + 1;
  for (int i = 0; i < rows; ++i) {
    rt::WorkspaceSessionRow row;
    row.id = "file:" + std::to_string(i + 1);
    row.kind = "file";
    row.title = "design_" + std::to_string(i) + ".png";
    row.subtitle = row.thumbnail_path = "/in/" + row.title;
    row.quantity = 1;
    record.rows.push_back(std::move(row));
  }
  if (rows > 0) record.selected_preparation_ids = {"file:1"};
  return record;
}

TEST(WorkspaceSessionWriterStress, StateAfterStateTheFileIsWholeAndEndsWithTheNewest) {
  const std::string path = (make_temp_dir("session_writer") / "ZELVO" / "workspace_session.json").string();
  int last = 0;
  {
    rt::WorkspaceSessionWriter writer;
    for (int round = 1; round <= 300; ++round) {
      last = round % 97;
      writer.submit(path, record_of(last));
      if (round % 25 == 0) {
        ASSERT_TRUE(writer.flush());
        const auto saved = nlohmann::json::parse(read_text(path));
        EXPECT_EQ(saved["rows"].size(), static_cast<std::size_t>(last));
        EXPECT_EQ(saved["next_id"], last + 1);
      }
      EXPECT_FALSE(writer.take_failure());
    }
    // The destructor writes what still waits.
  }
  const auto saved = nlohmann::json::parse(read_text(path));
  EXPECT_EQ(saved["rows"].size(), static_cast<std::size_t>(last));
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
    EXPECT_EQ(entry.path().filename(), "workspace_session.json") << "a temporary file stayed behind";
  }
}

TEST(WorkspaceSessionWriterStress, AFailedBackgroundWriteIsToldOnceAndTheNextOneSucceeds) {
  const auto folder = make_temp_dir("session_writer_blocked");
  const std::string path = (folder / "workspace_session.json").string();
  // A folder where the file goes makes the write fail (tests run as root).
  std::filesystem::create_directories(std::filesystem::path(path) / "blocked");
  rt::WorkspaceSessionWriter writer;
  writer.submit(path, record_of(3));
  // The poll's look, for at most 10 s.
  bool told = false;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !told && std::chrono::steady_clock::now() < until;) {
    told = writer.take_failure();
    if (!told) std::this_thread::yield();
  }
  EXPECT_TRUE(told);
  EXPECT_FALSE(writer.take_failure()) << "told twice";
  // A save that waits tells of its own failure, so the poll does not again.
  writer.submit(path, record_of(3));
  EXPECT_FALSE(writer.flush());
  EXPECT_FALSE(writer.take_failure());
  std::filesystem::remove_all(std::filesystem::path(path));
  writer.submit(path, record_of(2));
  EXPECT_TRUE(writer.flush());
  EXPECT_EQ(nlohmann::json::parse(read_text(path))["rows"].size(), 2u);
}

}  // namespace
}  // namespace qor::test
