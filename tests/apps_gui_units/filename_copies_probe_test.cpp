// The filename-copies persistence probe in process: the model survives the
// round trip, the private folder goes with the file on success and stays on
// failure, and a reader that reorders the markers turns the verdict false.
#include "apps/gui/probes/filename_copies_probe.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace qor::app_gui {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Runs the filename-copies persistence probe in process and looks at both its JSON and what it
// leaves on disk. The fixture points TMPDIR and the config home at separate temporary folders, so
// leftovers and writes to the settings can be told apart. Injected readers replace the normal
// settings read to force a mismatch or an exception. This helper lists a folder's whole tree in
// sorted order, which puts a folder ahead of its contents.
std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  return found;
}

class FilenameCopiesProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("TMPDIR", tmp_.string()).set("ZELVO_CONFIG_HOME", config_.string());
  }

  // Both folders are made by member initializers, so they exist before SetUp puts their paths into
  // the environment.
  fs::path tmp_ = test::make_temp_dir("probe_tmp");
  fs::path config_ = test::make_temp_dir("probe_config");
  test::ScopedEnv env_;
};

TEST_F(FilenameCopiesProbe, TheDialogModelSurvivesTheRoundTripAndNothingStays) {
  const json report = json::parse(filename_copies_persistence_json());
  // The inner pair of plain strings becomes a JSON array, not a key with its value. Arrays compare
  // in order, so swapped markers would not match.
  const json model = {{"enabled", true}, {"markers", {"copies", "batch"}}, {"position", "number_before_marker"}};
  EXPECT_EQ(report["ok"], true) << report.dump();
  EXPECT_EQ(report["details"], "ok");
  EXPECT_EQ(report["dialog_model"], model);
  EXPECT_EQ(report["reloaded"], model);
  EXPECT_EQ(report["dialog_probe"]["ok"], true);
  EXPECT_EQ(report["reload_page_probe"]["ok"], true);
  const fs::path saved = report["saved_file"].get<std::string>();
  // Two levels up from the file is TMPDIR, which shows that the file had a folder of its own in
  // between. The path is still reported although the file is gone by now.
  EXPECT_EQ(saved.parent_path().parent_path(), tmp_);
  EXPECT_EQ(saved.filename().string().rfind("qor_filename_copies_persistence_probe_", 0), 0u);
  EXPECT_TRUE(entries(tmp_).empty()) << "left in TMPDIR: " << entries(tmp_).front();
  // The operator's own settings are read, never written.
  EXPECT_FALSE(fs::exists(config_ / "ZELVO" / "settings.json"));
}

TEST_F(FilenameCopiesProbe, AReloadThatReordersTheMarkersFailsAndKeepsTheFile) {
  int reads = 0;
  const RipSettingsReader reordering = [&reads](const std::string& path) {
    RipSettings settings = read_rip_settings_file(path);
    // The first read passes through unchanged; the second is the reload, where "copies", "batch"
    // turns into "batch", "copies".
    if (++reads == 2) std::reverse(settings.filename_copies.markers.begin(), settings.filename_copies.markers.end());
    return settings;
  };
  const json report = json::parse(filename_copies_persistence_json(reordering));
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["details"], "reloaded settings did not match dialog model");
  EXPECT_EQ(report["reloaded"]["markers"], json({"batch", "copies"}));
  EXPECT_FALSE(report.contains("saved_file"));
  EXPECT_FALSE(report.contains("reload_page_probe"));
  // The failed run's file stays for a look, inside its private folder.
  const auto left = entries(tmp_);
  // Exactly the private folder and the file in it; sorting puts the folder at index 0, which the
  // stat call below relies on.
  ASSERT_EQ(left.size(), 2u);
  struct stat folder {};
  ASSERT_EQ(::stat(left[0].c_str(), &folder), 0);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  // The mask keeps the group and other bits: mode 0700 gives 0, while 0750 would give 050 and
  // fail.
  EXPECT_EQ(folder.st_mode & 077, 0u);
}

TEST_F(FilenameCopiesProbe, FailuresAnswerFalseWithTheirMessageInsteadOfThrowing) {
  // The return type has to be written out: a body that only throws would deduce void, which does
  // not fit the reader's signature.
  const RipSettingsReader throwing = [](const std::string&) -> RipSettings { throw std::runtime_error("disk gone"); };
  const json thrown = json::parse(filename_copies_persistence_json(throwing));
  EXPECT_EQ(thrown["ok"], false);
  EXPECT_EQ(thrown["details"], "disk gone");

  // This folder is never created, so the probe has nowhere to make its private one and must report
  // that as a message.
  env_.set("TMPDIR", (tmp_ / "missing").string());
  const json no_folder = json::parse(filename_copies_persistence_json());
  EXPECT_EQ(no_folder["ok"], false);
  EXPECT_EQ(no_folder["details"], "private temporary folder could not be made");
}

}  // namespace
}  // namespace qor::app_gui
