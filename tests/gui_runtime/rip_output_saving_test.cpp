// Saving RIP outputs to a chosen file or folder, and the small names and
// records of the output folders.

#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "rip_output_fixture.h"

#include "gui/runtime/rip_jobs/rip_output_operations.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qor::test {
namespace {

namespace fs = std::filesystem;

// These tests save registered RIP outputs to a chosen file or into a chosen folder and check the
// bytes that arrive and the exact error text. The path is the same in each saving test: print_file
// makes the source, register_rip_output_group returns the id, and a save function looks that id up
// in the service's outputs. The saves write their reason into the shared error string, so a test
// that reuses it must know what the call before left there. The last test needs no service and
// covers the file names, the label records and the stored ids.
class RipOutputSavingTest : public RipOutputTest {
 protected:
  std::string error;
};

TEST_F(RipOutputSavingTest, OneFileIsSavedWhereAsked) {
  const std::string id =
      register_rip_output_group(*service, "S", {print_file("s.prt", "bytes")}, {}, "", true, false, 1);
  // The folder "deep" is not made here, so the save has to create the missing parents of its
  // target.
  const fs::path target = make_temp_dir("saved") / "deep" / "copy.prt";
  EXPECT_TRUE(save_selected_rip_output_file(service->rip_outputs(), id, target.string(), &error)) << error;
  EXPECT_EQ(read_text(target), "bytes");
  EXPECT_TRUE(error.empty());
}

TEST_F(RipOutputSavingTest, SavingOneFileSaysWhyItCannot) {
  const std::string two =
      register_rip_output_group(*service, "G", {print_file("a.prt"), print_file("b.prt")}, {}, "", true, false, 1);
  const std::string one = register_rip_output_group(*service, "S", {print_file("s.prt")}, {}, "", true, false, 2);
  // A plain file stands where a parent folder is needed, so creating the folder fails with
  // not_a_directory. The expected text is taken from the standard library, because its wording
  // differs between platforms.
  const fs::path blocker = make_temp_dir("blocked") / "file";
  write_text(blocker, "x");
  const std::string not_a_folder_message = std::make_error_code(std::errc::not_a_directory).message();

  struct Case {
    std::string id, path, expected;
  };
  // Each case has just one thing wrong, so the message shows which check answered.
  const std::vector<Case> cases = {
      {"", "/tmp/x.prt", "No RIP output selected."},
      {one, "", "No output file selected."},
      {"ripout:404", "/tmp/x.prt", "Selected RIP output is no longer available."},
      {two, "/tmp/x.prt", "Select one RIP output file to save."},
      {one, (blocker / "sub" / "x.prt").string(), "Cannot create output folder: " + not_a_folder_message},
  };
  for (const auto& c : cases) {
    // The old text must be replaced: without it, a save that failed silently could pass on the
    // message of an earlier call.
    error = "stale";
    EXPECT_FALSE(save_selected_rip_output_file(service->rip_outputs(), c.id, c.path, &error)) << c.expected;
    EXPECT_EQ(error, c.expected);
  }
  // The path is copied before the file is removed. The record stays, so the id still resolves and
  // the failure comes from the missing source file.
  const std::string source = service->rip_outputs().records().at(one).output_paths[0];
  fs::remove(source);
  EXPECT_FALSE(save_selected_rip_output_file(service->rip_outputs(), one, "/tmp/x.prt", &error));
  EXPECT_EQ(error, "Source output is missing: " + source);
}

TEST_F(RipOutputSavingTest, AFileSavedOntoItselfIsLeftAlone) {
  const std::string id =
      register_rip_output_group(*service, "S", {print_file("s.prt", "bytes")}, {}, "", true, false, 1);
  const std::string source = service->rip_outputs().records().at(id).output_paths[0];
  // A hard link is a second name for the same file, so comparing paths would not notice it, and
  // opening it for writing would cut the source to nothing. Creating one throws if both places are
  // not on the same file system.
  const fs::path link = make_temp_dir("linked") / "hard.prt";
  fs::create_hard_link(source, link);
  struct stat before {};
  // Comparing contents alone would miss a rewrite with equal bytes, so the modification time is
  // compared too, with its nanoseconds for a rewrite within the same second.
  ASSERT_EQ(::stat(source.c_str(), &before), 0);
  for (const std::string& target : {source, link.string()}) {
    EXPECT_TRUE(save_selected_rip_output_file(service->rip_outputs(), id, target, &error)) << error;
    struct stat after {};
    ASSERT_EQ(::stat(source.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  }
  EXPECT_EQ(read_text(source), "bytes");
}

TEST_F(RipOutputSavingTest, OutputsGoIntoAFolderAndEqualNamesAreKeptApart) {
  const std::string a =
      register_rip_output_group(*service, "A", {print_file("sheet.prt", "first")}, {}, "", true, false, 1);
  const std::string b =
      register_rip_output_group(*service, "B", {print_file("sheet.prt", "second")}, {}, "", true, false, 2);
  const std::string c =
      register_rip_output_group(*service, "C", {print_file("sheet.prt", "third")}, {}, "", true, false, 3);
  const std::string d =
      register_rip_output_group(*service, "D", {print_file("other.prt", "new")}, {}, "", true, false, 4);
  const fs::path folder = make_temp_dir("saved") / "outputs";
  write_text(folder / "other.prt", "old");  // there before the save: overwritten

  // Names are kept apart within one call, in the order of the ids: a keeps sheet.prt, b becomes
  // sheet_2.prt and c sheet_3.prt. A file that was in the folder before does not count as a clash,
  // so other.prt now reads "new".
  EXPECT_TRUE(save_rip_outputs_to_folder(service->rip_outputs(), {a, b, c, d}, folder.string(), &error)) << error;
  EXPECT_EQ(read_text(folder / "sheet.prt"), "first");
  EXPECT_EQ(read_text(folder / "sheet_2.prt"), "second");
  EXPECT_EQ(read_text(folder / "sheet_3.prt"), "third");
  EXPECT_EQ(read_text(folder / "other.prt"), "new");

  // Saving them again into the folder of one of them leaves that file in place.
  EXPECT_TRUE(
      save_rip_outputs_to_folder(service->rip_outputs(), {a}, rt::rip_output_preview_store_path(a).string(), &error))
      << error;
  // No ids, or only unknown ones, count as success with nothing to save. Saving to a single file
  // differs: there an unknown id is an error.
  EXPECT_TRUE(save_rip_outputs_to_folder(service->rip_outputs(), {}, folder.string(), &error));
  EXPECT_TRUE(save_rip_outputs_to_folder(service->rip_outputs(), {"ripout:404"}, folder.string(), &error));
}

TEST_F(RipOutputSavingTest, SavingIntoAFolderSaysWhyItCannot) {
  const std::string id = register_rip_output_group(*service, "S", {print_file("s.prt")}, {}, "", true, false, 1);
  EXPECT_FALSE(save_rip_outputs_to_folder(service->rip_outputs(), {id}, "", &error));
  EXPECT_EQ(error, "No output folder selected.");

  const fs::path blocker = make_temp_dir("blocked") / "file";
  write_text(blocker, "x");
  EXPECT_FALSE(save_rip_outputs_to_folder(service->rip_outputs(), {id}, (blocker / "sub").string(), &error));
  EXPECT_EQ(error, "Cannot create output folder: " + std::make_error_code(std::errc::not_a_directory).message());

  // The folder itself is fine here, but a directory already has the name of the file, so it is the
  // copy that fails.
  const fs::path folder = make_temp_dir("saved");
  fs::create_directory(folder / "s.prt");
  EXPECT_FALSE(save_rip_outputs_to_folder(service->rip_outputs(), {id}, folder.string(), &error));
  // The rest of the message depends on the system, so only its start is fixed; rfind from position
  // 0 matches nowhere but at the beginning. The size check then asks that some reason follows.
  EXPECT_EQ(error.rfind("Cannot copy RIP output: ", 0), 0u) << error;
  EXPECT_GT(error.size(), std::string("Cannot copy RIP output: ").size());
}

TEST(RipOutputNames, StoreNamesLabelsAndStoredIds) {
  // The indexes count from 0 and the names from 1, so sheet 0 with item 1 gives sheet_1_item_2.
  EXPECT_EQ(rt::rip_output_preview_raster_name(0, 0, "thumb"), "sheet_1_item_1_thumb.png");
  EXPECT_EQ(rt::rip_output_preview_raster_name(0, 1, "hint"), "sheet_1_item_2_hint.png");

  qtui::PreviewSheetLabel label;
  label.text = "Job 12";
  label.logo_path = "/logos/a.png";
  label.x_in = 1.5;
  label.font_height_in = 0.25;
  label.color_rgb = 0xFF8800;
  label.font_family = "Sans";
  label.italic = true;
  label.has_logo = true;
  // Bold and underline are left unset so that a flag read from the wrong key shows up. 1.5 and
  // 0.25 are exact in binary, which allows a plain comparison.
  const auto back = rt::read_sheet_label_json(rt::write_sheet_label_json(label));
  EXPECT_EQ(back.text, label.text);
  EXPECT_EQ(back.logo_path, label.logo_path);
  EXPECT_EQ(back.x_in, 1.5);
  EXPECT_EQ(back.font_height_in, 0.25);
  EXPECT_EQ(back.color_rgb, 0xFF8800);
  EXPECT_EQ(back.font_family, "Sans");
  EXPECT_TRUE(back.italic && back.has_logo && !back.bold && !back.underline);
  // The size of a JSON object is its number of keys, so a field added to or dropped from the
  // written record fails here.
  EXPECT_EQ(rt::write_sheet_label_json(label).size(), 14u);
  const auto defaults = rt::read_sheet_label_json(nlohmann::json::object());
  EXPECT_EQ(defaults.color_rgb, 0x0E1218);
  EXPECT_TRUE(defaults.text.empty());
  // A missing key takes its default, but a key of the wrong type throws, so callers that read
  // stored files must expect the exception.
  EXPECT_THROW(rt::read_sheet_label_json(nlohmann::json{{"bold", "yes"}}), nlohmann::json::type_error);

  // The number is read after the last colon: "a:b:15" gives 15. A leading blank is skipped and
  // reading stops at the first other character, so "ripout:9z" gives 9. No colon, no digits, a
  // minus sign or a value beyond 64 bits gives 0.
  const std::vector<std::pair<std::string, std::uint64_t>> ids = {
      {"ripout:12", 12}, {"queue:7", 7},  {"a:b:15", 15},     {"ripout:", 0},
      {"ripout", 0},     {"ripout:x", 0}, {"", 0},            {"ripout: 5", 5},
      {"ripout:9z", 9},  {"ripout:-3", 0}, {"ripout:99999999999999999999", 0}};
  for (const auto& [text, number] : ids) EXPECT_EQ(rt::parse_stored_id(text), number) << text;
}

}  // namespace
}  // namespace qor::test
