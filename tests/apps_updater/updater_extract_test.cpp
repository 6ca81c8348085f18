/*
 * Packs small ZIP fixtures, runs the updater's extraction and layout checks on them, and compares
 * the files on disk and the error texts with what is expected. Most tests go through extract(),
 * which writes the package into a temporary workspace and unpacks it into the "stage" folder
 * there. The extraction tests then look at modes, leftovers and paths outside the stage. The
 * layout test passes the finished stage on to validate_package_layout, so a case there must first
 * unpack without error.
 */
#include "apps/updater/internal/updater_extract.h"

#include "update/updater_launch.h"

#include "support/temp_dir.h"
#include "support/text_file.h"
#include "support/zip_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

namespace qor::updater {
namespace {

namespace fs = std::filesystem;
using test::zip_entry;
using test::zip_unix_entry;

// The literal is split because a hex escape takes in each hex digit that follows it: written in
// one piece, the E would become part of the escape. The layout cases need these leading bytes,
// since a zelvo_gui without execute bit is refused with them and accepted when it holds just
// "data".
const std::string kElf = std::string("\x7f" "ELF", 4) + "binary";

// The workspace is kept beside the stage so that tests can also look for files that landed next to
// it.
struct Staged {
  fs::path workspace;
  fs::path stage;
  bool ok = false;
  std::string error;
};

// Does not assert on the outcome, so failing packages can use it too. The stage folder is not
// created here; if it exists afterwards, the extraction made it.
Staged extract(const test::ZipFixture& fixture) {
  Staged s;
  s.workspace = test::make_temp_dir("extract");
  s.stage = s.workspace / "stage";
  const std::string package = (s.workspace / "update_package.zip").string();
  test::write_zip_fixture(package, fixture);
  s.ok = extract_update_zip(package, s.stage.string(), s.error);
  return s;
}

// The mask drops the file type and keeps the permission bits, so a regular file with 0100755 gives
// 0755. EXPECT is used because a fatal assertion cannot return from a function with a result;
// after a failed stat the zeroed struct gives 0.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(UpdateExtraction, KeepsUnixModesAndGivesOtherHostsPlainFileModes) {
  test::ZipFixture fixture;
  // Owner read and write are added to whatever the entry asks for: 0500 becomes 0700 and 0000
  // becomes 0600. A mode without file type bits, such as 0750, still counts as a regular file.
  fixture.entries = {zip_unix_entry("zelvo_gui", kElf, 0100755), zip_unix_entry("tool.sh", "#!/bin/sh\n", 0100500),
                     zip_unix_entry("private.txt", "x", 0100000), zip_unix_entry("untyped", "x", 0750, 0),
                     zip_entry("dos/readme.txt", "hello")};
  const Staged s = extract(fixture);
  ASSERT_TRUE(s.ok) << s.error;
  EXPECT_EQ(mode_of(s.stage / "zelvo_gui"), 0755u);
  EXPECT_EQ(mode_of(s.stage / "tool.sh"), 0700u);  // owner read and write kept
  EXPECT_EQ(mode_of(s.stage / "private.txt"), 0600u);
  EXPECT_EQ(mode_of(s.stage / "untyped"), 0750u);
  EXPECT_EQ(mode_of(s.stage / "dos/readme.txt"), 0644u);
  EXPECT_EQ(test::read_text(s.stage / "dos/readme.txt"), "hello");
  EXPECT_FALSE(fs::exists(s.workspace / "stage_tmp"));
}

TEST(UpdateExtraction, FailuresLeaveNoHalfFilledStage) {
  struct Case {
    const char* what;
    std::uint32_t mode;
    const char* error;
  };
  // The leading octal digits carry the file type: 012 is a symbolic link, 001 a pipe and 006 a
  // block device. The permission bits below them play no part in the refusal.
  const Case cases[] = {
      {"symbolic link", 0120777, "ZIP entry is not a regular file: b"},
      {"pipe", 0010644, "ZIP entry is not a regular file: b"},
      {"device", 0060644, "ZIP entry is not a regular file: b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ZipFixture fixture;
    // The good entry stands before the bad one, so a file already unpacked for "a" would show up
    // as a leftover stage or stage_tmp.
    fixture.entries = {zip_entry("a", "1"), zip_unix_entry("b", "/etc/passwd", c.mode)};
    const Staged s = extract(fixture);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.error, c.error);
    EXPECT_FALSE(fs::exists(s.stage));
    EXPECT_FALSE(fs::exists(s.workspace / "stage_tmp"));
  }
  // A bad CRC on the second entry: the earlier stage stays as it was removed
  // only after every entry succeeded.
  test::ZipFixture fixture;
  fixture.entries = {zip_entry("a", "1"), zip_entry("b", "2")};
  fixture.entries[1].crc = 1;
  // extract() does not fit here, because the stage must already hold a file before the extraction
  // starts.
  Staged s;
  s.workspace = test::make_temp_dir("extract");
  s.stage = s.workspace / "stage";
  test::write_text(s.stage / "old", "kept");
  const std::string package = (s.workspace / "update_package.zip").string();
  test::write_zip_fixture(package, fixture);
  EXPECT_FALSE(extract_update_zip(package, s.stage.string(), s.error));
  EXPECT_FALSE(s.error.empty());
  EXPECT_EQ(test::read_text(s.stage / "old"), "kept");

  std::string error;
  EXPECT_FALSE(extract_update_zip((s.workspace / "p.tar").string(), s.stage.string(), error));
  EXPECT_EQ(error, "Not a ZIP archive");
  // The package still has its bad CRC, so this text also shows that the destination is checked
  // before the entries are.
  EXPECT_FALSE(extract_update_zip(package, "", error));
  EXPECT_EQ(error, "Destination directory is empty");
}

TEST(UpdateExtraction, EscapingNamesNeverWriteOutsideTheStage) {
  test::ZipFixture fixture;
  // Seen from the stage, "../x" and "ok/../../y" both lead to the workspace, as x and y. Such
  // names do not fail the package: extraction reports success and "in" is still written.
  fixture.entries = {zip_entry("../x", "out"), zip_entry("/abs", "out"), zip_entry("ok/../../y", "out"),
                     zip_entry("in", "in")};
  const Staged s = extract(fixture);
  ASSERT_TRUE(s.ok) << s.error;
  EXPECT_FALSE(fs::exists(s.workspace / "x"));
  EXPECT_FALSE(fs::exists(s.workspace / "y"));
  EXPECT_TRUE(fs::exists(s.stage / "in"));
}

// The files of an installed program, optionally below a wrapper folder.
test::ZipFixtureEntry gui(const std::string& folder = "") {
  // The folder is simply put in front of the name, so it must end with a slash: "w/" gives
  // "w/zelvo_gui".
  return zip_unix_entry(folder + "zelvo_gui", kElf, 0100755);
}
test::ZipFixtureEntry library(const std::string& folder = "") {
  return zip_unix_entry(folder + "libzelvo_gui_app.so", kElf, 0100755);
}
test::ZipFixtureEntry updater(const std::string& folder = "") {
  return zip_unix_entry(folder + "zelvo_updater", kElf, 0100755);
}

TEST(UpdateLayout, FlatAndWrapperLayoutsAndTheirFailureTexts) {
  const std::string mismatch =
      "Update package layout mismatch. Required files are missing: zelvo_gui, libzelvo_gui_app.so, zelvo_updater.";
  // Starts with a space because it is appended to the first sentence. In the cases below it is
  // expected where the stage holds a top-level folder, and left out where there are just loose
  // files.
  const std::string second =
      " Supported layout is either flat ZIP root or a single top-level wrapper folder containing those files.";
  struct Case {
    const char* what;
    std::vector<test::ZipFixtureEntry> entries;
    // Empty means the three default program files.
    std::vector<std::string> required;
    std::string root;  // relative to the stage; "-" for failure
    std::string error;
  };
  const std::vector<Case> cases = {
      {"flat", {gui(), library(), updater()}, {}, "", ""},
      {"wrapper with a loose file beside it",
       {gui("w/"), library("w/"), updater("w/"), zip_entry("notes.txt", "x")},
       {},
       "w",
       ""},
      {"two top-level folders", {gui("a/"), library("a/"), updater("b/")}, {}, "-", mismatch + second},
      {"loose files only", {zip_entry("x.txt", "x")}, {}, "-", mismatch},
      {"a required name that is a folder",
       {zip_unix_entry("zelvo_gui/f", "x", 0100644), library(), updater()},
       {},
       "-",
       "Update package layout mismatch. Required files are missing: zelvo_gui." + second},
      // The program file alone answers only its report modes; everything
      // else runs from the library beside it.
      {"programs without the GUI library",
       {gui(), updater()},
       {},
       "-",
       "Update package layout mismatch. Required files are missing: libzelvo_gui_app.so."},
      {"named files replace the defaults", {zip_entry("only.dat", "x")}, {"only.dat"}, "", ""},
      {"invalid required name", {zip_entry("a", "x")}, {".."}, "-", "?"},
      {"program without execute bit",
       {zip_unix_entry("zelvo_gui", kElf, 0100644), library(), zip_unix_entry("zelvo_updater", "#!/bin/sh\n", 0100755)},
       {},
       "-",
       "Update package file is not executable: zelvo_gui"},
      {"data file without execute bit is fine",
       {zip_unix_entry("zelvo_gui", "data", 0100644), library(),
        zip_unix_entry("zelvo_updater", "#!/bin/sh\n", 0100700)},
       {},
       "",
       ""},
      // A library is mapped, not run, so it needs no execute bit.
      {"library without execute bit is fine",
       {gui(), zip_unix_entry("libzelvo_gui_app.so", kElf, 0100644), updater()},
       {},
       "",
       ""},
  };
  // Each case runs in a lambda called on the spot, so a failed ASSERT_TRUE leaves that case and
  // the loop goes on with the next.
  for (const Case& c : cases) [&] {
    SCOPED_TRACE(c.what);
    test::ZipFixture fixture;
    fixture.entries = c.entries;
    const Staged s = extract(fixture);
    ASSERT_TRUE(s.ok) << s.error;
    // Filled beforehand so that the failure cases prove that the root is cleared, not merely left
    // alone.
    std::string root = "unchanged";
    std::string error;
    const bool ok = validate_package_layout(s.stage.string(), c.required, root, error);
    if (c.root == "-") {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(root.empty());
      if (c.error == "?") {
        // The expected text is fetched from the name check itself, so this case does not depend on
        // its wording.
        std::string expected;
        update::validate_required_payload_files(c.required, &expected);
        EXPECT_EQ(error, expected);
      } else {
        EXPECT_EQ(error, c.error);
      }
    } else {
      EXPECT_TRUE(ok) << error;
      EXPECT_EQ(root, c.root.empty() ? s.stage.string() : (s.stage / c.root).string());
    }
  }();
  // A directory that does not exist counts as one where each file is missing, reported in the
  // order asked.
  std::vector<std::string> missing;
  EXPECT_FALSE(find_missing_required_files("/nonexistent/zelvo", {"a", "b"}, missing));
  EXPECT_EQ(missing, (std::vector<std::string>{"a", "b"}));
}

TEST(UpdateLayout, WithinDirectory) {
  const fs::path base = test::make_temp_dir("within");
  EXPECT_TRUE(is_within_directory(base.string(), base.string()));
  EXPECT_TRUE(is_within_directory(base.string(), (base / "a/b").string()));
  // Climbs out by name alone: a/.. is the base again, and the second .. leaves it.
  EXPECT_FALSE(is_within_directory(base.string(), (base / "a/../../x").string()));
  EXPECT_FALSE(is_within_directory(base.string(), "/etc"));
  // The path below the link looks like it is inside the base, so the check has to follow links to
  // refuse it.
  fs::create_directory_symlink("/etc", base / "link");
  EXPECT_FALSE(is_within_directory(base.string(), (base / "link/passwd").string()));
}

}  // namespace
}  // namespace qor::updater
