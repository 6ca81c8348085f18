// The built-in tables as the program sees them when no language file exists.

#include "gui/text/builtin_texts.h"
#include "gui/text/ui_text.h"
#include "gui_text/language_folder.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qor::qtui {
namespace {

using test::LanguageFolderTest;

constexpr auto en = UiLanguage::english;
constexpr auto ru = UiLanguage::russian;

// An id is its position in the list, so a key inserted in the middle shifts every later one. The
// samples at 0, 222, 265 and 331 catch such a shift, and the last one must equal the count minus
// one.
TEST(UiTextIds, ValuesAreListPositionsAndNamesAreTheEnumerators) {
  EXPECT_EQ(kUiTextIdCount, 332);
  EXPECT_EQ(static_cast<int>(UiTextId::CommonOk), 0);
  EXPECT_EQ(static_cast<int>(UiTextId::StatusReady), 222);
  EXPECT_EQ(static_cast<int>(UiTextId::PreviewRecalculatingNest), 265);
  EXPECT_EQ(static_cast<int>(UiTextId::AboutDialogNoticeQtRuntime), 331);
  EXPECT_EQ(ui_text_key_name(UiTextId::StatusReady), "StatusReady");
  EXPECT_EQ(ui_text_key_name(UiTextId::AboutDialogNoticeQtRuntime), "AboutDialogNoticeQtRuntime");
  // 332 is the first position past the end and -1 lies before the start. Both must give an empty
  // name and not read outside the list.
  EXPECT_EQ(ui_text_key_name(static_cast<UiTextId>(332)), "");
  EXPECT_EQ(ui_text_key_name(static_cast<UiTextId>(-1)), "");

  // A set keeps equal names once, so it reaches 332 entries only when all the names differ.
  std::set<std::string> names;
  for (int i = 0; i < kUiTextIdCount; ++i) names.emplace(ui_text_key_name(static_cast<UiTextId>(i)));
  EXPECT_EQ(names.size(), 332u) << "two keys share a member name";
}

TEST_F(LanguageFolderTest, EveryKeyHasAnEnglishTextAndOutsideIdsHaveNone) {
  for (int i = 0; i < kUiTextIdCount; ++i) {
    const auto id = static_cast<UiTextId>(i);
    EXPECT_FALSE(ui_text(id, en).empty()) << ui_text_key_name(id);
    // This passes for untranslated keys too, because they fall back to English. Which keys really
    // have a Russian text is checked on the table itself in the next test.
    EXPECT_FALSE(ui_text(id, ru).empty()) << ui_text_key_name(id);
  }
  // The fallback to English must not invent a text for an id outside the list, so both languages
  // answer with an empty one.
  for (int outside : {-1, 332, 1000}) {
    EXPECT_EQ(ui_text(static_cast<UiTextId>(outside), en), "") << outside;
    EXPECT_EQ(ui_text(static_cast<UiTextId>(outside), ru), "") << outside;
  }
}

// Exactly the common words, the menus, the update dialog's labels and buttons
// and the About box's header have Russian texts.
TEST(BuiltinRussianTable, CoversExactlyItsKeyGroups) {
  // Two of the groups are ranges of list positions with both ends included, so they depend on the
  // order of the enumerators. A key inserted between the ends joins its group and then needs a
  // Russian text.
  const auto position = [](UiTextId id) { return static_cast<int>(id); };
  int covered = 0;
  for (int i = 0; i < kUiTextIdCount; ++i) {
    const auto id = static_cast<UiTextId>(i);
    const std::string name(ui_text_key_name(id));
    // rfind with position 0 tries a match only at the start of the name, which makes it a prefix
    // test.
    const bool expected =
        name.rfind("Common", 0) == 0 || name.rfind("Menu", 0) == 0 ||
        (i >= position(UiTextId::UpdateDialogCaption) && i <= position(UiTextId::UpdateDialogMessageCaption)) ||
        (i >= position(UiTextId::AboutDialogCaption) && i <= position(UiTextId::AboutDialogVendorLine));
    // Asks the table directly, without the fallback of ui_text. The comparison works both ways: a
    // missing text inside a group fails, and so does an extra text outside the groups.
    EXPECT_EQ(!builtin_russian_text(id).empty(), expected) << name;
    covered += expected ? 1 : 0;
  }
  // Pins the size of the groups. A new Common or Menu key raises the count even when its Russian
  // text is present, so this number has to change with it.
  EXPECT_EQ(covered, 58);
}

// One expected text, with the key and the language it is looked up in.
struct QuotedText {
  UiTextId id;
  UiLanguage language;
  const char* text;
};

// Texts other parts of the program match or show as they stand.
TEST_F(LanguageFolderTest, QuotedTextsReadExactly) {
  // The texts are compared raw: an ampersand marks the shortcut letter of a menu entry, and
  // placeholders such as {count} or {title} come back unfilled, for the caller to replace.
  // Changing either here means changing the table too. Keys with equal wording, such as
  // CommonCancel and QueueCancel, are separate entries and are checked separately.
  const QuotedText cases[] = {
      {UiTextId::CommonOk, ru, "OK"},
      {UiTextId::CommonCancel, ru, "Отмена"},
      {UiTextId::CommonClose, ru, "Закрыть"},
      {UiTextId::CommonUnknown, ru, "<неизвестно>"},
      {UiTextId::CommonNone, ru, "<нет>"},
      {UiTextId::CommonNotChecked, ru, "<не проверено>"},
      {UiTextId::MenuFile, ru, "&Файл"},
      {UiTextId::MenuFileSendToRip, ru, "&Отправить в RIP"},
      {UiTextId::MenuFileExit, ru, "В&ыход"},
      {UiTextId::MenuSettingsHotFolder, ru, "&Горячая папка..."},
      {UiTextId::MenuSettingsLanguage, ru, "&Язык / единицы..."},
      {UiTextId::UpdateDialogCaption, ru, "Обновления"},
      {UiTextId::UpdateLabelCurrentBuild, ru, "Текущая сборка:"},
      {UiTextId::UpdateLabelDetails, ru, "Детали"},
      {UiTextId::UpdateDialogMessageCaption, ru, "Обновления"},
      {UiTextId::AboutDialogCaption, ru, "О ZELVO"},
      {UiTextId::AboutDialogTitle, ru, "ZELVO"},
      {UiTextId::AboutDialogLabelBuildId, ru, "Номер сборки"},
      // Keys the Russian table lacks read in English.
      {UiTextId::StatusReady, ru, "Ready."},
      {UiTextId::LanguageFrench, ru, "French"},
      {UiTextId::OutputBrowseButton, ru, "Browse..."},
      {UiTextId::AccessibilityDeleteNest, ru, "Delete nest {title}"},
      {UiTextId::CommonCancel, en, "Cancel"},
      {UiTextId::QueueCancel, en, "Cancel"},
      {UiTextId::MenuFile, en, "&File"},
      {UiTextId::MenuFileExit, en, "E&xit"},
      {UiTextId::MenuSettingsLanguage, en, "&Language / Units..."},
      {UiTextId::UpdateDialogCaption, en, "Update Status"},
      {UiTextId::AboutDialogCaption, en, "About ZELVO"},
      {UiTextId::LanguageSystem, en, "System default"},
      {UiTextId::LanguageChinese, en, "Chinese"},
      {UiTextId::LanguageDialogUnitsLabel, en, "Display units:"},
      {UiTextId::OutputUnitsLabel, en, "Display units:"},
      {UiTextId::LanguageSaved, en, "Language setting saved. Reopen dialogs to see updated wording."},
      {UiTextId::LogToggleClosed, en, "Log [+]"},
      {UiTextId::LogToggleOpen, en, "Log [-]"},
      {UiTextId::SidebarHeaderNests, en, "NESTS"},
      {UiTextId::PreviewReadingFiles, en, "Reading files {done} of {total}"},
      {UiTextId::ToolbarSaveCountToFolder, en, "Save {count} to Folder"},
      {UiTextId::ToolbarRipCountAndSendToPrinter, en, "RIP {count} & Send to Printer"},
      {UiTextId::RipOutputCount, en, "{count} RIP output(s)."},
      {UiTextId::RipOutputEmpty, en, "No RIP outputs yet."},
      {UiTextId::StatusRipBusy, en, "Cannot start RIP while another request is active."},
      {UiTextId::JobSettingsHeadI1600Observed, en, "i1600 (test)"},
      {UiTextId::UpdateDetailsPayloadIncomplete, en,
       "Payload metadata: incomplete (download_url/sha256 missing)."},
      {UiTextId::ContextEditSize, en, "Edit Size..."},
      {UiTextId::ListDoesNotFit, en, "does not fit"},
      {UiTextId::UpdateErrorRunCheckFirst, en, "Run update check first."},
      {UiTextId::PreviewRecalculatingNest, en, "Recalculating nest..."},
      {UiTextId::PreviewTooltipDisableAiUpscale, en, "Disable AI-upscaled preview"},
      {UiTextId::PreviewTooltipCropProcessedPreview, en, "Crop current processed preview"},
      {UiTextId::QtModelRightPaneReserved, en, "The right pane is reserved for RIP output progress."},
      {UiTextId::FirstLaunchColorConfigSkipped, en, "Bundled color config offer skipped."},
  };
  for (const QuotedText& c : cases) {
    // The key name and language code go into the message because all cases share this one line,
    // which alone would not tell which text differs.
    EXPECT_EQ(ui_text(c.id, c.language), c.text)
        << ui_text_key_name(c.id) << " in " << ui_language_code(c.language);
  }
}

// French, Spanish and Chinese have no built-in table; unknown language values
// are read as English.
TEST_F(LanguageFolderTest, LanguagesWithoutTablesAndUnknownValuesReadEnglish) {
  // Both keys checked here have a Russian text, so a value that wrongly reached the Russian table
  // would show up as "Отмена" or "&Файл" instead of the English wording.
  for (int value : {3, 4, 5, 6, 9, -1}) {
    const auto language = static_cast<UiLanguage>(value);
    EXPECT_EQ(ui_text(UiTextId::CommonCancel, language), "Cancel") << value;
    EXPECT_EQ(ui_text(UiTextId::MenuFile, language), "&File") << value;
  }
}

}  // namespace
}  // namespace qor::qtui
