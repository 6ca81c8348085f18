// The main flow's small rules, in-process.

#include "apps/updater/internal/updater_download.h"
#include "apps/updater/internal/updater_flow.h"
#include "apps/updater/internal/updater_progress_display.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace qor::updater {
namespace {

namespace fs = std::filesystem;

// Only an HTTP failure depends on the status: 499 and 404 are refused and 500 qualifies.
// Transport, timeout and stall failures qualify with status 0, while file errors and the bare kind
// 9 do not, so a kind outside the accepted ones gets no second download. The literal 9 compiles
// because the kind is a plain integer type.
TEST(UpdaterFlowRules, FallbackEligibility) {
  struct Case {
    bool ok;
    update::DownloadFailureKind kind;
    int status;
    bool eligible;
  };
  const Case cases[] = {
      {true, update::kDownloadFailureNone, 200, false},      {false, update::kDownloadFailureTransport, 0, true},
      {false, update::kDownloadFailureTimeout, 0, true},     {false, update::kDownloadFailureStall, 0, true},
      {false, update::kDownloadFailureHttpStatus, 499, false}, {false, update::kDownloadFailureHttpStatus, 500, true},
      {false, update::kDownloadFailureHttpStatus, 404, false}, {false, update::kDownloadFailureFileIo, 0, false},
      {false, 9, 0, false},
  };
  for (const Case& c : cases) {
    update::DownloadAttemptResult r;
    r.ok = c.ok;
    r.failure_kind = c.kind;
    r.http_status = c.status;
    EXPECT_EQ(is_fallback_eligible_failure(r), c.eligible) << c.kind << " " << c.status;
  }
}

// The name check looks only at how the text ends, ignoring letter case, so a query after ".zip"
// makes it fail. The signature check reads the file itself and never looks at the name.
TEST(UpdaterFlowRules, PackageNamesAndSignature) {
  EXPECT_TRUE(is_zip_package_path("https://h/p.ZIP"));
  EXPECT_TRUE(is_zip_package_path(".zip"));
  EXPECT_FALSE(is_zip_package_path("zip"));
  EXPECT_FALSE(is_zip_package_path("https://h/p.zip?x=1"));

  const fs::path dir = test::make_temp_dir("sig");
  test::write_text(dir / "zip", std::string("PK\x03\x04rest", 8));
  // Three bytes are one short of the signature, so the reader must refuse a short read; the next
  // file has the full length but differs in its last two bytes.
  test::write_text(dir / "short", "PK\x03");
  test::write_text(dir / "other", "PK\x05\x06");
  EXPECT_TRUE(has_zip_local_header_signature((dir / "zip").string()));
  EXPECT_FALSE(has_zip_local_header_signature((dir / "short").string()));
  EXPECT_FALSE(has_zip_local_header_signature((dir / "other").string()));
  EXPECT_FALSE(has_zip_local_header_signature((dir / "absent").string()));
  // A folder opens differently from a file, and like the absent path it has to give false rather
  // than throw.
  EXPECT_FALSE(has_zip_local_header_signature(dir.string()));

  // The marker goes before ".exe", so the deferred copy keeps an extension that Windows can run.
  EXPECT_EQ(deferred_self_update_name("zelvo_updater"), "zelvo_updater.next");
  EXPECT_EQ(deferred_self_update_name("qor_updater.exe"), "qor_updater.next.exe");
}

TEST(UpdaterFlowRules, SameLocationAndWorkspace) {
  const fs::path dir = test::make_temp_dir("loc");
  fs::create_directories(dir / "a" / "b");
  fs::create_directory_symlink(dir / "a", dir / "link");
  // The paths differ as text in these three checks, so comparing strings would fail; "..", a
  // closing slash and a symbolic link must be resolved first.
  EXPECT_TRUE(is_same_location((dir / "a").string(), (dir / "a" / "b" / "..").string()));
  EXPECT_TRUE(is_same_location((dir / "a").string(), (dir / "a" / ".").string() + "/"));
  EXPECT_TRUE(is_same_location((dir / "link").string(), (dir / "a").string()));
  EXPECT_FALSE(is_same_location((dir / "a").string(), (dir / "a" / "b").string()));
  // Letter case counts on this file system.
  EXPECT_FALSE(is_same_location((dir / "a").string(), (dir / "A").string()));

  EXPECT_FALSE(own_module_path().empty());
  const std::string workspace = create_updater_workspace_dir();
  ASSERT_FALSE(workspace.empty());
  struct stat st {};
  ASSERT_EQ(::stat(workspace.c_str(), &st), 0);
  // The mask keeps only the permission bits, as st_mode also carries the file type. 0700 keeps
  // other users out of the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(fs::path(workspace).filename().string().rfind("zelvo_updater_", 0), 0u);
  EXPECT_NE(workspace, create_updater_workspace_dir());
  fs::remove_all(workspace);
}

TEST(UpdaterConsoleView, NewTextsAlwaysShowAndRepeatsWaitAQuarterSecond) {
  std::vector<std::string> lines;
  // One hand-moved clock in nanoseconds feeds both the view and the model, so the test needs no
  // sleeping. It is declared before the progress object, as the lambdas hold references to it and
  // to the lines.
  std::int64_t now = 1'000'000'000;
  auto view = std::make_unique<ConsoleProgressView>([&](const std::string& l) { lines.push_back(l); },
                                                    [&] { return now; });
  UpdaterProgress progress(std::move(view), [&] { return now; });
  progress.set_phase("Preparing update...", "Creating temporary workspace.", 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Preparing update... \xE2\x80\x94 Creating temporary workspace. (0%)");
  update::UpdaterProgressWindow& w = progress.window();
  // The clock has not moved since the first line, yet this one appears, because its text is new.
  w.set_download_progress("primary", 10, 100, 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "Downloading update... \xE2\x80\x94 Please wait while the update package is downloaded. (10%) "
                      "10 B of 100 B");
  // 0.3 s have passed since the 10% line, more than the quarter second, so the 20% line is printed
  // as the third.
  now += 300'000'000;
  w.set_download_progress("primary", 20, 100, 0);
  now += 100'000'000;
  w.set_download_progress("primary", 30, 100, 0);  // too soon
  EXPECT_EQ(lines.size(), 3u);
  // The model always paints the total; the console still keeps its pace.
  w.set_download_progress("primary", 100, 100, 0);
  EXPECT_EQ(lines.size(), 3u);
  // This makes 0.35 s since the 20% line, the last one printed. The 100% line held back above must
  // not count as shown, or the same values would not appear now.
  now += 250'000'000;
  w.set_download_progress("primary", 100, 100, 0);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3].substr(lines[3].size() - 21), "(100%) 100 B of 100 B");
  // A new phase is printed without moving the clock. The empty detail drops the dash, and -1 puts
  // "Working..." in place of a percentage.
  progress.set_phase("Verifying update package...", "", -1);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4], "Verifying update package... (Working...)");
}

}  // namespace
}  // namespace qor::updater
