// Row sizes, resolution classes, sheet texts, gang-sheet names and the
// add-to-nest menu model.

#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_stores.h"
#include "workspace_fixture.h"

#include "gui/runtime/workspace/nest_operations.h"
#include "gui/runtime/workspace/nest_targets.h"
#include "gui/runtime/workspace/row_operations.h"
#include "gui/runtime/workspace/row_texts.h"
#include "gui/text/ui_catalogue.h"
#include "support/scoped_env.h"

#include <clocale>

namespace qor::test {
namespace {

using namespace gui::runtime;

// Restores the numeric locale when the test ends.
struct NumericLocale {
  // A null name only asks for the current locale. The answer is copied into a string because a
  // later setlocale call may overwrite the memory the returned pointer refers to.
  NumericLocale() : saved(std::setlocale(LC_NUMERIC, nullptr)) {}
  ~NumericLocale() { std::setlocale(LC_NUMERIC, saved.c_str()); }
  std::string saved;
};

qtui::PreviewSheet sized_sheet(double width, double height) {
  qtui::PreviewSheet s;
  s.width_in = width;
  s.height_in = height;
  return s;
}

// Both locales must give identical texts: printed with the German decimal comma, a tag would read
// dpi:300,000000 and fail the comparison.
TEST_F(WorkspaceTest, DpiTextsAndClassesInEveryLocale) {
  struct Case {
    double dpi;
    std::uint32_t px;  // printed over `inches`, scanned at 1000 dpi
    double inches;
    const char* text;
    const char* tag;
  };
  // Resolution is pixels over printed size, so 1498 px over 5 in is 299.6. That reads "300 dpi"
  // and not "300+", although its tag equals that of a true 300: the plus depends on the unrounded
  // value. 71.5 rounds up to 72. 0.3 would round to 0, so the text shows 1 and the tag keeps the
  // fraction.
  const Case cases[] = {{299.6, 1498, 5, "300 dpi", "dpi:300.000000"},
                        {300, 300, 1, "300+", "dpi:300.000000"},
                        {149.6, 748, 5, "150 dpi", "dpi:150.000000"},
                        {71.5, 143, 2, "72 dpi", "dpi:72.000000"},
                        {0.3, 3, 10, "1 dpi", "dpi:0.300000"}};
  // Declared before the first change of locale, so its destructor also runs when the ASSERT below
  // leaves the test early. Later tests in the process would otherwise inherit the German locale.
  NumericLocale restore;
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    // setlocale answers null when the machine lacks the locale, so de_DE.UTF-8 has to be
    // installed. Going on without it would only repeat the C round.
    ASSERT_NE(std::setlocale(LC_NUMERIC, locale), nullptr) << locale;
    for (const Case& c : cases) {
      auto row = file_row(1);
      auto& meta = service->row_stores().edit_file_meta(row.id);
      meta.valid = true;
      meta.width_px = meta.height_px = c.px;
      // 1000 differs from every expected resolution, so a result taken from the file's own dpi
      // instead of the size override below would show at once.
      meta.dpi_x = meta.dpi_y = 1000.0f;
      service->row_stores().set_size_override(row.id, {c.inches, c.inches});
      row_dpi_text(*service, row);
      EXPECT_EQ(row.dpi_text, c.text) << locale << " " << c.dpi;
      EXPECT_EQ(row.dpi_tag, c.tag) << locale << " " << c.dpi;
    }
    EXPECT_EQ(format_sheet_size_summary({sized_sheet(22, 30), sized_sheet(22, 12)}, "in"),
              "2 sheets | 22.00 x 42.00 in");
    // An empty title falls back to "Nest", and the zero-based index 0 is shown as #1. Captions
    // carry one decimal where summaries carry two.
    EXPECT_EQ(sheet_caption_text("", 0, sized_sheet(22, 30), "in"), "Nest #1  22.0 x 30.0 in") << locale;
  }
  // Nothing was stored for row 2 here, so no resolution can be worked out. The old text must be
  // emptied, not left standing as if it still applied.
  auto unknown = file_row(2);
  unknown.dpi_text = "old";
  row_dpi_text(*service, unknown);
  EXPECT_EQ(unknown.dpi_text, "");
  EXPECT_EQ(unknown.dpi_tag, "");
}

// The counts the list and the preview show are worded in the operator's
// language from the shipped language files; the numbers and sizes stay.
TEST_F(WorkspaceTest, CountTextsSpeakTheOperatorsLanguage) {
  ScopedEnv env;
  env.set("QOR_UI_LANG_DIR", (std::filesystem::path(ZELVO_SOURCE_DIR) / "src/gui/text/lang").string());
  // The reset follows the change of variable, so that the next lookup reads the shipped folder and
  // not texts kept from an earlier test.
  qtui::ui_catalogue_reset_for_tests();
  const struct {
    const char* token;
    const char* one_file;
    const char* three_files;
    const char* two_sheets;
  } cases[] = {
      {"en", "1 file", "3 files", "2 sheets | 22.00 x 42.00 in"},
      {"ru", "1 файл", "файлов: 3", "листов: 2 | 22.00 x 42.00 in"},
      {"es", "1 archivo", "3 archivos", "2 hojas | 22.00 x 42.00 in"},
      {"zh", "1 个文件", "3 个文件", "2 张版面 | 22.00 x 42.00 in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    // Each round builds nest:1 and nest:2 anew, so the rows worded in the previous language have
    // to go first.
    service->preparation().clear();
    service->settings().update_rip_settings([&](RipSettings& s) { s.ui_language = c.token; });
    nest(1, "one", {1});
    nest(2, "three", {2, 3, 4});
    refresh_nest_subtitles(*service);
    EXPECT_EQ(row("nest:1").copies_text, c.one_file);
    EXPECT_EQ(row("nest:2").copies_text, c.three_files);
    // The language is an argument here, while refresh_nest_subtitles gets only the service. Both
    // must end up with the language set above.
    EXPECT_EQ(format_sheet_size_summary({sized_sheet(22, 30), sized_sheet(22, 12)}, "in", service->ui_language()),
              c.two_sheets);
  }
  // Keeps the shipped texts from leaking into later tests. Only EXPECTs stand above, so a failed
  // check does not skip this reset.
  qtui::ui_catalogue_reset_for_tests();
}

// No sheets, or a sheet without a width, give an empty text instead of half a size, and a single
// sheet gets no count. In millimetres the width is 22 x 25.4 = 558.80 and the added lengths are
// (30 + 10) x 25.4 = 1016.00.
TEST_F(WorkspaceTest, SheetSummariesCaptionsAndSizes) {
  EXPECT_EQ(format_sheet_size_summary({}, "in"), "");
  EXPECT_EQ(format_sheet_size_summary({sized_sheet(22, 30)}, "in"), "22.00 x 30.00 in");
  EXPECT_EQ(format_sheet_size_summary({sized_sheet(0, 30)}, "in"), "");
  EXPECT_EQ(format_sheet_size_summary({sized_sheet(22, 30), sized_sheet(22, 10)}, "mm"),
            "2 sheets | 558.80 x 1016.00 mm");

  std::vector<NestingSheet> laid_out(2);
  laid_out[0].used_length = 30;
  laid_out[1].used_length = 12;
  // This form takes the width separately and adds up used_length, 30 + 12 = 42. It puts the size
  // before the count, the reverse of the summary above.
  EXPECT_EQ(format_sheet_count_text(laid_out, 22, "in"), "22.00 x 42.00 in | 2 sheets");
  EXPECT_EQ(format_sheet_count_text({laid_out[0]}, 22, "in"), "22.00 x 30.00 in");
  EXPECT_EQ(format_sheet_count_text(laid_out, 0, "in"), "");
  EXPECT_EQ(format_sheet_count_text({}, 22, "in"), "");

  EXPECT_EQ(sheet_caption_text("", 1, sized_sheet(0, 0), "in"), "Nest #2");
  // 12.25 is exact in binary and lies halfway between two one-decimal values, so formatting picks
  // the even digit: 12.2, not 12.3.
  EXPECT_EQ(sheet_caption_text("Team", 2, sized_sheet(22, 12.25), "in"), "Team #3  22.0 x 12.2 in");
  EXPECT_EQ(format_size_in_display_units(2, 1, "in"), "2.00 x 1.00 in");
}

TEST_F(WorkspaceTest, RowSizesAndOversize) {
  auto plain = file_row(1);
  EXPECT_EQ(row_size_inches(*service, plain), (std::pair<float, float>{4, 4}));
  // A thumbnail of 200 x 100 gives 8 x 4 in. On that scale a width of 10 would come to 0.4 in, but
  // the width does not go below 1.
  plain.thumbnail.width = 200;
  plain.thumbnail.height = 100;
  EXPECT_EQ(row_size_inches(*service, plain), (std::pair<float, float>{8, 4}));
  plain.thumbnail.width = 10;
  EXPECT_EQ(row_size_inches(*service, plain), (std::pair<float, float>{1, 4}));
  // An override with a zero side is ignored as a whole: its 5 is not used either, and the size
  // from the thumbnail stays.
  service->row_stores().set_size_override(plain.id, {0, 5});
  EXPECT_EQ(row_size_inches(*service, plain), (std::pair<float, float>{1, 4}));

  service->settings().update_rip_settings([&](RipSettings& s) { s.sheet_width_in = 23; });
  struct Case {
    double width, height;
    bool oversize;
  };
  // A row is oversize when its smaller side exceeds the sheet width, since it may be turned: 30 x
  // 10 fits across 23. The tolerance lies between 0.004 and 0.006 in, and 23.006 on both sides
  // leaves no turn that helps.
  for (const Case& c : {Case{23.004, 30, false}, Case{23.006, 23.006, true}, Case{30, 10, false}}) {
    auto row = file_row(2);
    service->row_stores().set_size_override(row.id, {c.width, c.height});
    update_row_oversize_flag(*service, row);
    EXPECT_EQ(row.oversize, c.oversize) << c.width << " x " << c.height;
  }
}

TEST_F(WorkspaceTest, RefreshShowsTheNestSheetsInItsCountText) {
  nest(4, "", {1, 2});
  service->preparation().push(file_row(3));
  service->row_stores().edit_file_meta("nestfile:4:file:1").valid = true;
  service->row_stores().set_size_override("nestfile:4:file:1", {2, 1});
  service->workspace().set_shown_row_id("nest:4");
  service->workspace().show_sheets({sized_sheet(22, 30), sized_sheet(22, 12)});
  // Read after the setup, so the difference counts the refresh alone. It rewrites several texts
  // and still raises the revision once.
  const auto revision = service->runtime_state().rows_revision;
  refresh_row_subtitles(*service);
  EXPECT_EQ(row("nest:4").copies_text, "2 files | 2 sheets | 22.00 x 42.00 in");
  EXPECT_EQ(row("nestfile:4:file:1").size_text, "2.00 x 1.00 in");
  EXPECT_EQ(service->workspace().sheets()[1].title, "Nest #2  22.0 x 12.0 in");
  EXPECT_EQ(service->runtime_state().rows_revision, revision + 1);
  EXPECT_EQ(link->delays, (std::vector<int>{1}));
  // No metadata queued or running: nothing is pending.
  EXPECT_FALSE(row_metadata_pending(*service, row("nest:4")));
  // A queued preview of one of its files makes the whole nest pending, while file:3, which lies
  // outside the nest, is unaffected.
  service->workspace().file_previews().push({"nestfile:4:file:2", "/in/b.png", 0, false});
  EXPECT_TRUE(row_metadata_pending(*service, row("nest:4")));
  EXPECT_FALSE(row_metadata_pending(*service, row("file:3")));
}

TEST_F(WorkspaceTest, RefreshingTwiceKeepsOneCaptionPerSheet) {
  // A built preview's title is its first sheet's caption; saving a dialog
  // refreshes the captions again and again.
  std::vector<qtui::PreviewSheet> sheets = {sized_sheet(23, 4), sized_sheet(23, 2)};
  sheets[0].title = "GangSheet 12.16 - 1 #1  23.0 x 4.0 in";
  // The title already ends in the first sheet's number and size. The refresh has to cut that tail
  // off before it builds captions, or the second sheet would carry #1 in front of its #2.
  service->workspace().set_title(sheets[0].title);
  service->workspace().show_sheets(std::move(sheets));
  // A refresh both reads and rewrites the title, so a tail that was not cut off would grow with
  // each round.
  for (int i = 0; i < 2; ++i) refresh_row_subtitles(*service);
  EXPECT_EQ(service->workspace().sheets()[0].title, "GangSheet 12.16 - 1 #1  23.0 x 4.0 in");
  EXPECT_EQ(service->workspace().sheets()[1].title, "GangSheet 12.16 - 1 #2  23.0 x 2.0 in");
  EXPECT_EQ(service->workspace().title(), service->workspace().sheets()[0].title);
  // Other units: the captions and the title follow, still once each.
  service->settings().update_rip_settings([&](RipSettings& s) { s.display_units = "mm"; });
  refresh_row_subtitles(*service);
  refresh_row_subtitles(*service);
  // The first and last match at the same place mean the number occurs once. The prefix check on
  // the next line rules out that both searches found nothing.
  EXPECT_EQ(service->workspace().sheets()[0].title.find(" #1"), service->workspace().sheets()[0].title.rfind(" #1"));
  EXPECT_EQ(service->workspace().sheets()[0].title.rfind("GangSheet 12.16 - 1 #1  ", 0), 0u);
  EXPECT_EQ(service->workspace().sheets()[0].title.find(" in"), std::string::npos)
      << service->workspace().sheets()[0].title;
  EXPECT_EQ(service->workspace().title(), service->workspace().sheets()[0].title);
}

TEST_F(WorkspaceTest, GangSheetNamesCountTodaysNestsAndOutputs) {
  nest(2, "GangSheet 03.14 - 2", {1});
  // None of these may push the next number past 6: a trailing letter, no number, zero, a value one
  // above the 32-bit range, and a 9 that belongs to another day.
  for (const char* title : {"GangSheet 03.14 - 5a", "GangSheet 03.14 - ", "GangSheet 03.14 - 0",
                            "GangSheet 03.14 - 4294967296", "GangSheet 03.13 - 9"}) {
    qtui::PreparationRow nest;
    nest.id = "nest:x";
    nest.kind = "nest";
    nest.title = title;
    service->preparation().push(nest);
  }
  qtui::QueueRow output;
  output.title = "GangSheet 03.14 - 5";
  service->rip_outputs().add_row(output);
  output.title = "GangSheet 03.14 - 9";
  // Child outputs do not count, or the next name would end in 10. The highest number that counts
  // is the 5 of the output added before.
  output.kind = "rip_output_child";
  service->rip_outputs().add_row(output);
  EXPECT_EQ(default_gang_sheet_name(*service), "GangSheet 03.14 - 6");
  // No title carries the new date, so counting starts again at 1.
  today = noon_utc(3, 15);
  EXPECT_EQ(default_gang_sheet_name(*service), "GangSheet 03.15 - 1");

  // At the top of the 32-bit range the number stays at 4294967295 and does not wrap to 0. A sign
  // before the digits is refused, though common number parsers accept one.
  EXPECT_EQ(next_gang_sheet_number("GangSheet 03.14 - 4294967295", "03.14").number, 4294967295u);
  EXPECT_FALSE(next_gang_sheet_number("GangSheet 03.14 - +5", "03.14").found);
}

// A new nest is named in the operator's word for a gang sheet, and its
// number follows the nests of the day named in that word or in English.
TEST_F(WorkspaceTest, GangSheetNamesUseTheOperatorsWord) {
  ScopedEnv env;
  env.set("QOR_UI_LANG_DIR", (std::filesystem::path(ZELVO_SOURCE_DIR) / "src/gui/text/lang").string());
  qtui::ui_catalogue_reset_for_tests();
  service->settings().update_rip_settings([&](RipSettings& s) { s.ui_language = "ru"; });
  nest(2, "GangSheet 03.14 - 2", {1});
  EXPECT_EQ(default_gang_sheet_name(*service), "Лист 03.14 - 3");
  nest(3, "Лист 03.14 - 7", {2});
  nest(4, "Лист 03.14 - 9x", {3});
  // 7 is the highest valid number, as "9x" is not one. After the switch to Spanish the Russian
  // titles no longer count, so only the English 2 is left and the answer is 3.
  EXPECT_EQ(default_gang_sheet_name(*service), "Лист 03.14 - 8");
  service->settings().update_rip_settings([&](RipSettings& s) { s.ui_language = "es"; });
  EXPECT_EQ(default_gang_sheet_name(*service), "Pliego 03.14 - 3");
  qtui::ui_catalogue_reset_for_tests();
}

TEST_F(WorkspaceTest, NestTargetMenuAndChoices) {
  nest(3, "A", {1});
  nest(4, "B", {2});
  auto targets = list_nest_targets(*service);
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].key, "3");
  EXPECT_EQ(targets[0].title, "A");
  // A repeated key and an empty key must both be dropped. Four entries remain: the new nest, a
  // separator, A and B.
  targets.push_back({"3", "A again"});
  targets.push_back({"", "no key"});

  const auto menu = build_nest_groups(targets);
  ASSERT_EQ(menu.entries.size(), 4u);
  EXPECT_TRUE(menu.has_nests);
  EXPECT_EQ(menu.entries[0].title, "NEW NEST");
  EXPECT_EQ(menu.entries[1].kind, NestGroupEntryKind::separator);
  EXPECT_EQ(menu.entries[3].title, "B");

  struct Case {
    std::optional<std::size_t> chosen;
    NestChoiceKind kind;
    const char* key;
  };
  // The index refers to the menu's entries, separator included, so 1 chooses nothing and 2 is the
  // first nest. An index past the end and no answer at all also choose nothing.
  for (const Case& c : {Case{0, NestChoiceKind::new_nest, ""}, Case{1, NestChoiceKind::none, ""},
                        Case{2, NestChoiceKind::existing_nest, "3"}, Case{9, NestChoiceKind::none, ""},
                        Case{std::nullopt, NestChoiceKind::none, ""}}) {
    const auto choice = nest_group_kind(menu, c.chosen);
    EXPECT_EQ(choice.kind, c.kind) << (c.chosen ? *c.chosen : 99);
    EXPECT_EQ(choice.key, c.key);
  }
  // Without nests every answer is a new nest.
  const auto lone = build_nest_groups({});
  EXPECT_EQ(lone.entries.size(), 1u);
  EXPECT_EQ(nest_group_kind(lone, std::nullopt).kind, NestChoiceKind::new_nest);
}

}  // namespace
}  // namespace qor::test
