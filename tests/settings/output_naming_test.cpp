/*
 * Follows an output name from the artwork path to a free file on disk. A stem is taken from the
 * path, cleaned, joined to the source or custom folder, and given the extension of the printer
 * target. Plan entries then expand into the files they will write, and deconflicting changes an
 * entry until none of its files clashes with the batch or with existing files. Some tests create
 * real temporary folders, while the last one replaces the disk check with a callback.
 */
#include "settings/output_naming.h"
#include "settings/rip_settings.h"

#include "settings_file_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace qor {
namespace {

namespace fs = std::filesystem;

TEST(OutputNaming, SanitizeBaseName) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Forbidden characters and inner spaces become underscores, but a trailing dot or space is
  // removed, so "my logo?." ends in the underscore from the question mark. Names left with nothing
  // but dots and underscores become job. Device names match in either case, with digits limited:
  // com0 and com10 stay as they are.
  const Case cases[] = {
      {"my logo?.", "my_logo_"}, {"a:b/c", "a_b_c"},       {"...", "job"},         {"_._", "job"},
      {"CON", "CON_"},           {"com1.final", "com1.final_"}, {"com0", "com0"}, {"com10", "com10"},
      {"Nul.txt", "Nul.txt_"},   {"LPT9", "LPT9_"},        {"name ", "name"},      {"a b", "a_b"},
      {"", "job"},               {"tab\there", "tab_here"}, {"x\x7Fy", "x_y"},
      {"\xD0\x9B\xD0\xBE\xD0\xB3\xD0\xBE", "\xD0\x9B\xD0\xBE\xD0\xB3\xD0\xBE"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_output_base_name(c.in), c.out) << c.in;
}

TEST(OutputNaming, StemOfPath) {
  // Just the last extension is removed.
  EXPECT_EQ(output_stem_of_path("/a/b.tar.gz"), "b.tar");
  // A leading dot starts the name here and does not count as an extension.
  EXPECT_EQ(output_stem_of_path("/a/.hidden"), ".hidden");
  EXPECT_EQ(output_stem_of_path("/"), "job");
  EXPECT_EQ(output_stem_of_path(""), "job");
  // Backslashes separate folders too, whatever system the test runs on.
  EXPECT_EQ(output_stem_of_path("C:\\a\\b.tar.gz"), "b.tar");
  EXPECT_EQ(output_stem_of_path("/a/logo.png:stream"), "logo");
}

TEST(OutputNaming, ResolveFolderAndFile) {
  RipSettings s;
  std::string out;
  std::string error;
  ASSERT_TRUE(resolve_job_output_file("/art/logo.png", "", s, PrinterTarget{}, out, &error));
  EXPECT_EQ(out, "/art/logo.prt");
  ASSERT_TRUE(resolve_job_output_file("logo.png", "", s, {DeviceBoard::BYHX, PrintHead::i3200}, out, &error));
  // A source without a folder resolves to the current directory, written out as "./".
  EXPECT_EQ(out, "./logo.prn");
  // The given name replaces the artwork stem, and no extension is added. The colon and the space
  // each become an underscore, hence two in a row.
  ASSERT_TRUE(resolve_job_output_location("/art/logo.png", "Nest: one?", s, out, &error));
  EXPECT_EQ(out, "/art/Nest__one_");

  s.custom_output_folder_enabled = true;
  // The default path is empty, so enabling the folder alone must fail instead of quietly using the
  // source folder.
  EXPECT_FALSE(resolve_job_output_file("/art/logo.png", "", s, PrinterTarget{}, out, &error));
  EXPECT_EQ(error, "Custom output folder is enabled, but path is empty.");

  const fs::path dir = test::make_temp_dir("out");
  test::write_text(dir / "file", "x");
  s.custom_output_folder_path = (dir / "file").string();
  EXPECT_FALSE(resolve_job_output_file("/art/logo.png", "", s, PrinterTarget{}, out, &error));
  EXPECT_EQ(error, "Custom output folder path is not a directory.");

  // A regular file stands where a parent folder is needed, so creation has to fail.
  s.custom_output_folder_path = (dir / "file" / "below").string();
  EXPECT_FALSE(resolve_job_output_file("/art/logo.png", "", s, PrinterTarget{}, out, &error));
  // Searching backwards from position 0 matches at the start alone, which makes this a prefix
  // test; the text after the prefix is left open.
  EXPECT_EQ(error.rfind("Cannot create custom output folder: ", 0), 0u);

  s.custom_output_folder_path = (dir / "new" / "deeper").string();
  ASSERT_TRUE(resolve_job_output_file("/art/logo.png", "", s, {DeviceBoard::Hoson, PrintHead::i1600}, out, &error));
  // Resolving the name has a side effect: both missing folder levels now exist.
  EXPECT_TRUE(fs::is_directory(dir / "new" / "deeper"));
  EXPECT_EQ(out, (dir / "new" / "deeper" / "logo.prn").string());
}

TEST(OutputNaming, PlannedFiles) {
  OutputPathPlanEntry sheets;
  sheets.single_file = false;
  sheets.output_base = "/out/N";
  sheets.sheet_count = 3;
  sheets.extension = ".prn";
  EXPECT_EQ(planned_output_files(sheets), (std::vector<std::string>{"/out/N_S1.prn", "/out/N_S2.prn", "/out/N_S3.prn"}));
  // With no sheets counted, the entry still plans one file, without the _S suffix.
  sheets.sheet_count = 0;
  EXPECT_EQ(planned_output_files(sheets), std::vector<std::string>{"/out/N.prn"});
  OutputPathPlanEntry single;
  // A default entry is a single file with an empty path, so it plans nothing.
  EXPECT_TRUE(planned_output_files(single).empty());
  EXPECT_EQ(numbered_output_file_path("/out/a.prt", 2), "/out/a_2.prt");
  EXPECT_EQ(numbered_output_file_path("a", 3), "a_3");
  EXPECT_EQ(numbered_output_base_path("/out/N", 12), "/out/N_12");
  EXPECT_EQ(output_path_key("/out/x/../a.prt"), "/out/a.prt");
  EXPECT_NE(output_path_key("/out/A.prt"), output_path_key("/out/a.prt"));  // case-sensitive file system
}

TEST(OutputNaming, DeconflictAgainstBatchAndDisk) {
  const fs::path dir = test::make_temp_dir("deconflict");
  const std::string a = (dir / "a.prt").string();
  std::vector<OutputPathPlanEntry> jobs(2);
  jobs[0].output_path = a;
  // Same file as the first job but spelled differently, so comparing raw strings would miss the
  // clash.
  jobs[1].output_path = (dir / "x" / ".." / "a.prt").string();
  deconflict_output_paths(jobs);
  EXPECT_EQ(jobs[0].output_path, a);
  EXPECT_FALSE(jobs[0].path_changed);
  // The new number goes into the caller's own spelling of the path; the folded form serves for
  // comparison.
  EXPECT_EQ(jobs[1].output_path, (dir / "x" / ".." / "a_2.prt").string());
  EXPECT_TRUE(jobs[1].path_changed);
  // The clash came from the batch, as no file has been written yet. The files created next must
  // come after this check.
  EXPECT_FALSE(jobs[1].existing_file_in_way);

  test::write_text(dir / "a.prt", "");
  test::write_text(dir / "a_2.prt", "");
  std::vector<OutputPathPlanEntry> one(1);
  one[0].output_path = a;
  deconflict_output_paths(one);
  EXPECT_EQ(one[0].output_path, (dir / "a_3.prt").string());
  EXPECT_TRUE(one[0].path_changed);
  EXPECT_TRUE(one[0].existing_file_in_way);

  // One taken sheet out of three is enough to move the whole set, so the sheets keep a common
  // base: N becomes N_2 and its second file N_2_S2.prn.
  test::write_text(dir / "N_S2.prn", "");
  std::vector<OutputPathPlanEntry> sheet(1);
  sheet[0].single_file = false;
  sheet[0].output_base = (dir / "N").string();
  sheet[0].sheet_count = 3;
  sheet[0].extension = ".prn";
  deconflict_output_paths(sheet);
  EXPECT_EQ(sheet[0].output_base, (dir / "N_2").string());
  EXPECT_EQ(planned_output_files(sheet[0])[1], (dir / "N_2_S2.prn").string());
}

TEST(OutputNaming, TimestampNamesAfterTheNumberedRange) {
  std::vector<OutputPathPlanEntry> jobs(1);
  jobs[0].output_path = "/out/a.prt";
  int probes = 0;
  // The callback claims that a path exists for the first 100001 calls, which walks through the
  // numbered range without touching the disk.
  deconflict_output_paths(jobs, [&probes](const std::string& path) {
    ++probes;
    // Numbering starts again at 1 for the time-stamp names, so the first of them ends in _1.
    if (probes == 100001) {
      EXPECT_EQ(path.substr(path.size() - 6), "_1.prt");
    }
    return probes <= 100001;
  });
  // 100000 numbered attempts, the first time-stamp name (n = 1) taken, then n = 2 free.
  EXPECT_EQ(probes, 100002);
  // The part between this prefix and the final number depends on the clock, so the two ends are
  // checked separately.
  EXPECT_EQ(jobs[0].output_path.rfind("/out/a_auto_", 0), 0u);
  EXPECT_EQ(jobs[0].output_path.substr(jobs[0].output_path.size() - 6), "_2.prt");
  EXPECT_TRUE(jobs[0].existing_file_in_way);
}

}  // namespace
}  // namespace qor
