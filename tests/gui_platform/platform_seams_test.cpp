// The seams the Qt-free runtime asks through: their answers before a UI layer
// has installed its own, and that an installed one is asked with the
// caller's arguments and gives the caller its answer.
#include "gui/platform/file_chooser_seam.h"
#include "gui/platform/platform_services.h"
#include "gui/platform/ui_wait_seam.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace qor::gui {
namespace {

namespace rt = gui::runtime;

class RecordingChoosers final : public FileChoosers {
 public:
  std::string seen;  // the last call, as "<chooser> <parent> <initial folder or default name>"
  FileFilters filters;  // the kinds the last open or save call listed

  bool choose_folder(NativeWindowHandle parent, const char16_t*, const std::string& initial,
                     std::string& folder) override {
    seen = "folder " + std::to_string(parent) + " " + initial;
    folder = "/chosen";
    return true;
  }
  bool choose_open_file(NativeWindowHandle parent, const char16_t*, const FileFilters& kinds,
                        std::string& path) override {
    seen = "open " + std::to_string(parent);
    filters = kinds;
    path = "/a.png";
    return true;
  }
  bool choose_open_files(NativeWindowHandle parent, const char16_t*, const FileFilters& kinds,
                         std::vector<std::string>& paths) override {
    seen = "open-many " + std::to_string(parent);
    filters = kinds;
    paths = {"/a.png", "/b.png"};
    return true;
  }
  bool choose_save_file(NativeWindowHandle parent, const char16_t*, const FileFilters& kinds, const char16_t*,
                        const char16_t* default_name, std::string&) override {
    // The string_view on one side makes this a comparison of text; two bare char16_t pointers
    // would be compared by address.
    seen = "save " + std::to_string(parent) + " " + (default_name == std::u16string_view(u"job") ? "job" : "?");
    filters = kinds;
    // The path parameter is left untouched on purpose: the test can then tell that the seam, not
    // the chooser, emptied it.
    return false;  // cancelled
  }
};

// Runs through three states: no choosers, installed choosers, and choosers taken away again. The
// stale outputs show that the seam clears them even when there is nobody to ask.
TEST(FileChooserSeam, AsksTheInstalledChoosersAndNothingWithoutThem) {
  std::string path = "stale";
  std::string folder = "stale";
  std::vector<std::string> paths = {"stale"};
  EXPECT_FALSE(choose_folder(7, u"Add folder", "/start", folder));
  EXPECT_FALSE(choose_open_file(7, u"Open", {}, path));
  EXPECT_FALSE(choose_open_files(7, u"Add", {}, paths));
  EXPECT_EQ(folder, "");
  EXPECT_EQ(path, "");
  EXPECT_TRUE(paths.empty());
  path = "stale";
  EXPECT_FALSE(choose_save_file(7, u"Save", {}, u"prt", u"job", path));
  EXPECT_EQ(path, "");

  RecordingChoosers choosers;
  set_file_choosers(&choosers);
  // The parent handle differs from call to call, 7 to 10, so a record left by an earlier call
  // cannot pass for the current one.
  EXPECT_TRUE(choose_folder(7, u"Add folder", "/start", folder));
  EXPECT_EQ(choosers.seen, "folder 7 /start");
  EXPECT_EQ(folder, "/chosen");
  EXPECT_TRUE(choose_open_file(8, u"Open", {FileFilterKind::color_config, FileFilterKind::all_files}, path));
  EXPECT_EQ(choosers.seen, "open 8");
  // The kinds have to arrive complete and in the caller's order, which the comparison of the whole
  // list checks.
  EXPECT_EQ(choosers.filters, (FileFilters{FileFilterKind::color_config, FileFilterKind::all_files}));
  EXPECT_EQ(path, "/a.png");
  EXPECT_TRUE(choose_open_files(9, u"Add", {FileFilterKind::zip_archives}, paths));
  EXPECT_EQ(choosers.seen, "open-many 9");
  EXPECT_EQ(choosers.filters, FileFilters{FileFilterKind::zip_archives});
  EXPECT_EQ(paths, (std::vector<std::string>{"/a.png", "/b.png"}));
  path = "stale";
  EXPECT_FALSE(choose_save_file(10, u"Save", {FileFilterKind::print_files}, u"prt", u"job", path));
  EXPECT_EQ(choosers.seen, "save 10 job");
  EXPECT_EQ(choosers.filters, FileFilters{FileFilterKind::print_files});
  EXPECT_EQ(path, "");  // emptied even when the chooser leaves it alone
  // The seam was given the address of a local object, so it is taken out before that object goes
  // out of scope.
  set_file_choosers(nullptr);
  EXPECT_FALSE(choose_folder(7, u"Add folder", "/start", folder));
}

// Kept outside the function because counting_wait is a plain function and has no captures to count
// in.
int waits = 0;
void counting_wait(const std::function<void()>& work) {
  ++waits;
  // An installed wait is responsible for running the work itself; one that only counted would
  // leave the caller's job undone.
  work();
}

// Without an installed wait the work runs on the calling thread, and what it throws reaches the
// caller as from an ordinary call.
TEST(UiWaitSeam, RunsOnTheCallerUntilAWaitIsInstalled) {
  std::thread::id ran_on;
  run_while_ui_waits([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_THROW(run_while_ui_waits([] { throw std::runtime_error("work failed"); }), std::runtime_error);

  set_ui_wait(&counting_wait);
  bool ran = false;
  run_while_ui_waits([&] { ran = true; });
  // Removed before the checks, so that no later test in this process goes through the counting
  // wait.
  set_ui_wait(nullptr);
  EXPECT_TRUE(ran);
  EXPECT_EQ(waits, 1);
  run_while_ui_waits([] {});
  // The count stays at 1: once the wait is removed, the work no longer passes through it.
  EXPECT_EQ(waits, 1);
}

// Appends one entry per call, so a test can check the order and also that a call was never made.
// Its answer of 0 to a choice differs from the 2 given without a UI, which tells the two sources
// apart.
class RecordingUi final : public rt::PlatformUi {
 public:
  std::vector<std::string> calls;

  void show_message_box(const rt::PlatformMessageBoxRequest& request) override {
    calls.push_back("box " + request.message);
  }
  int choose_old_folder_action(const rt::OldFolderChoiceRequest&) override {
    calls.push_back("old folder");
    return 1;
  }
  int show_choice_dialog(const rt::PlatformChoiceRequest&) override {
    calls.push_back("choice");
    return 0;
  }
  rt::PlatformFolderResult open_folder(const std::string&) override {
    calls.push_back("open folder");
    return {true, ""};
  }
  void close_for_update(NativeWindowHandle window) override { calls.push_back("close " + std::to_string(window)); }
};

// Sets the window alone and leaves the other options at their defaults; the number comes back in
// the "close" entry.
rt::UpdaterLaunchOptions for_window(NativeWindowHandle window) {
  rt::UpdaterLaunchOptions options;
  options.window = window;
  return options;
}

TEST(PlatformUiSeam, TheServicesAskTheInstalledUiAfterTheirOwnChecks) {
  auto services = rt::make_posix_platform_services();
  RecordingUi ui;
  rt::set_platform_ui(&ui);
  bool launch = true;
  // The launcher reads the flag by reference, so changing it later turns the same launcher from
  // succeeding into failing.
  rt::set_updater_launcher([&](const update::UpdaterLaunchRequest&, std::string&) { return launch; });
  services->show_message_box({0, "Title", "Text", 1});
  EXPECT_EQ(services->choose_old_folder_action({}), 1);
  EXPECT_EQ(services->show_choice_dialog({}), 0);
  EXPECT_EQ(services->open_folder("/nonexistent/folder").message, "Folder path does not exist.");
  EXPECT_TRUE(services->open_folder(test::private_temp_root().string()).ok);
  EXPECT_TRUE(services->launch_updater_and_close(for_window(42)).ok);
  launch = false;
  EXPECT_FALSE(services->launch_updater_and_close(for_window(43)).ok);  // a failed launch closes nothing
  // Seven requests leave five entries. The folder that does not exist is turned down before the UI
  // is asked, and window 43 is not closed because its launch failed.
  EXPECT_EQ(ui.calls, (std::vector<std::string>{"box Text", "old folder", "choice", "open folder", "close 42"}));

  rt::set_platform_ui(nullptr);
  // The launcher refers to a local flag, so it is replaced by an empty one before the test
  // returns.
  rt::set_updater_launcher({});
  EXPECT_EQ(services->show_choice_dialog({}), 2);
  EXPECT_EQ(services->open_folder(test::private_temp_root().string()).message, "Qt application is not available.");
  // Still five entries, so neither of the two requests above reached the UI that was taken out.
  EXPECT_EQ(ui.calls.size(), 5u);
}

}  // namespace
}  // namespace qor::gui
