// The archive copy's gate: which prompt it shows, what each answer opens,
// and that it always ends the run with 18.
#include "apps/gui/archive_copy_gate.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qor::app_gui {
namespace {

namespace fs = std::filesystem;

// Runs the archive copy's gate with actions that only record, so no prompt appears and nothing is
// opened. Recorder gives the scripted answer and keeps the captions, the last text and whatever
// the gate asked to open. The fixture moves the data home to a temporary folder, and a regular
// file at installed() decides which of the two prompts is expected. Either way the gate must
// return 18.
struct Recorder {
  bool answer = false;
  std::vector<std::string> captions;
  std::string text;
  std::vector<std::string> programs;
  std::vector<std::string> urls;

  // The three callbacks come in the order prompt, start program, open URL. They capture this, so
  // the Recorder has to outlive the returned actions and stay where it is.
  ArchiveCopyGateActions actions() {
    return {[this](const std::string& caption, const std::string& shown) {
              captions.push_back(caption);
              text = shown;
              return answer;
            },
            [this](const std::string& program) { programs.push_back(program); },
            [this](const std::string& url) { urls.push_back(url); }};
  }
};

// installed() spells the path out from the data home instead of asking standard_install_gui_path,
// so the two can be checked against each other.
class ArchiveCopyGate : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = test::make_temp_dir("data");
    env_.set("XDG_DATA_HOME", data_.string());
  }
  fs::path installed() const { return data_ / "Programs" / "ZELVO" / "zelvo_gui"; }

  test::ScopedEnv env_;
  fs::path data_;
};

// Walks down the fallbacks: XDG_DATA_HOME when set, else .local/share under HOME, and an empty
// path when neither is there.
TEST_F(ArchiveCopyGate, TheStandardPathFollowsTheDataHome) {
  EXPECT_EQ(standard_install_gui_path(), installed().string());
  env_.set("XDG_DATA_HOME", std::nullopt).set("HOME", "/home/operator");
  EXPECT_EQ(standard_install_gui_path(), "/home/operator/.local/share/Programs/ZELVO/zelvo_gui");
  env_.set("HOME", std::nullopt);
  EXPECT_EQ(standard_install_gui_path(), "");
}

TEST_F(ArchiveCopyGate, AnInstalledCopyIsOfferedAndStartedOnYes) {
  // Only the file's presence matters here; its content is not run, since the recorder just notes
  // the program's path.
  test::write_text(installed(), "#!/bin/sh\n");
  for (const bool yes : {false, true}) {
    Recorder recorder;
    recorder.answer = yes;
    EXPECT_EQ(run_archive_copy_gate(recorder.actions()), 18);
    // Comparing the whole list also proves that the prompt was shown exactly once.
    EXPECT_EQ(recorder.captions, std::vector<std::string>{"ZELVO archive migration complete"});
    EXPECT_EQ(recorder.text,
              "ZELVO is already installed in the standard location.\n\nOpen installed ZELVO now?\n\nThis archive copy "
              "will not continue normal portable operation or download normal updates.");
    // The answer changes only what is opened: yes records the installed path once, no records
    // nothing, and the exit code is 18 for both.
    EXPECT_EQ(recorder.programs, yes ? std::vector<std::string>{installed().string()} : std::vector<std::string>{});
    EXPECT_TRUE(recorder.urls.empty());
  }
}

TEST_F(ArchiveCopyGate, WithoutAnInstalledFileTheInstallerPromptOffersTheDownloadPage) {
  // A folder of the program's name is no installation.
  fs::create_directories(installed());
  for (const bool yes : {false, true}) {
    Recorder recorder;
    recorder.answer = yes;
    EXPECT_EQ(run_archive_copy_gate(recorder.actions()), 18);
    EXPECT_EQ(recorder.captions, std::vector<std::string>{"ZELVO installer migration required"});
    // A search limited to position 0 makes this a test of how the text begins.
    EXPECT_EQ(recorder.text.rfind("ZELVO now uses the standard installer.", 0), 0u) << recorder.text;
    EXPECT_NE(recorder.text.find(std::string("download and run the current ZELVO installer from:\n") +
                                 download_page_url() + "\n\nOpen the download page now?"),
              std::string::npos)
        << recorder.text;
    EXPECT_TRUE(recorder.programs.empty());
    EXPECT_EQ(recorder.urls, yes ? std::vector<std::string>{download_page_url()} : std::vector<std::string>{});
  }
  EXPECT_STREQ(download_page_url(), "https://zelvo.invalid/download");
}

}  // namespace
}  // namespace qor::app_gui
