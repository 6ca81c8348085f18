/*
 * Looks up the built-in Russian interface text for a text id. The texts are listed as id and text
 * rows, which the compiler spreads into an array indexed by the id's numeric value, so a lookup is
 * one range check and one array read with no search. A compile-time check compares the filled
 * slots with the number of rows and stops the build when they differ. An id without a row gives an
 * empty view, which tells the caller to look elsewhere.
 */
#include "gui/text/builtin_texts.h"

#include <array>
#include <cstddef>

namespace qor::qtui {
namespace {

// The text is a view of a string literal, which lives as long as the program, so views handed out
// by the lookup stay valid.
struct RussianRow {
  UiTextId id;
  std::string_view text;
};

// Only these keys have a built-in Russian text; every other Russian lookup
// falls through to the English sources.
constexpr RussianRow kRussianRows[] = {
    {UiTextId::CommonOk, "OK"},
    {UiTextId::CommonCancel, "Отмена"},
    {UiTextId::CommonClose, "Закрыть"},
    {UiTextId::CommonUnknown, "<неизвестно>"},
    {UiTextId::CommonNone, "<нет>"},
    {UiTextId::CommonNotChecked, "<не проверено>"},
    {UiTextId::MenuFile, "&Файл"},
    {UiTextId::MenuFileAddImageFiles, "&Добавить изображения..."},
    {UiTextId::MenuFileAddFolder, "Добавить &папку..."},
    {UiTextId::MenuFileAddArchive, "Добавить &архив..."},
    {UiTextId::MenuFileSendToRip, "&Отправить в RIP"},
    {UiTextId::MenuFileExit, "В&ыход"},
    {UiTextId::MenuPrinter, "&Принтер"},
    {UiTextId::MenuColor, "&Цвет"},
    {UiTextId::MenuColorDraftLinearization, "&Черновая линеаризация..."},
    {UiTextId::MenuColorLinearization, "&Линеаризация..."},
    {UiTextId::MenuColorLinearizationWizard, "&Мастер линеаризации..."},
    {UiTextId::MenuColorExportLinearization, "Экспорт линеаризации..."},
    {UiTextId::MenuColorImportLinearization, "Импорт линеаризации..."},
    {UiTextId::MenuColorExportColorConfig, "Экспорт цветовой конфигурации..."},
    {UiTextId::MenuColorImportColorConfig, "Импорт цветовой конфигурации..."},
    {UiTextId::MenuWorkflow, "&Рабочий процесс"},
    {UiTextId::MenuSettings, "&Настройки"},
    {UiTextId::MenuSettingsNesting, "Настройки &нестинга..."},
    {UiTextId::MenuSettingsJobSettings, "Настройки &задания..."},
    {UiTextId::MenuSettingsPrinterSettings, "Настройки &принтера..."},
    {UiTextId::MenuSettingsPerformance, "П&роизводительность RIP..."},
    {UiTextId::MenuSettingsOutput, "Настройки &вывода..."},
    {UiTextId::MenuSettingsFilenameCopies, "&Копии из имени файла..."},
    {UiTextId::MenuSettingsSheetAnnotations, "&Подписи листа..."},
    {UiTextId::MenuSettingsImageProcessing, "&Обработка изображений..."},
    {UiTextId::MenuSettingsHotFolder, "&Горячая папка..."},
    {UiTextId::MenuSettingsUpdate, "Обно&вления..."},
    {UiTextId::MenuSettingsWhatsNew, "&Что нового..."},
    {UiTextId::MenuSettingsLanguage, "&Язык / единицы..."},
    {UiTextId::MenuHelp, "&Справка"},
    {UiTextId::MenuSettingsAbout, "&О программе..."},
    {UiTextId::UpdateDialogCaption, "Обновления"},
    {UiTextId::UpdateLabelServer, "Сервер обновлений:"},
    {UiTextId::UpdateLabelCurrentVersion, "Текущая версия:"},
    {UiTextId::UpdateLabelCurrentBuild, "Текущая сборка:"},
    {UiTextId::UpdateLabelLatestVersion, "Последняя версия:"},
    {UiTextId::UpdateLabelLatestBuild, "Последняя сборка:"},
    {UiTextId::UpdateLabelPolicy, "Политика:"},
    {UiTextId::UpdateLabelDetails, "Детали"},
    {UiTextId::UpdateLabelReleaseNotes, "Описание релиза"},
    {UiTextId::UpdateButtonCheckNow, "Проверить"},
    {UiTextId::UpdateButtonUpdateNow, "Обновить"},
    {UiTextId::UpdateButtonClose, "Закрыть"},
    {UiTextId::UpdateDialogMessageCaption, "Обновления"},
    {UiTextId::AboutDialogCaption, "О ZELVO"},
    {UiTextId::AboutDialogTitle, "ZELVO"},
    {UiTextId::AboutDialogLabelVersion, "Версия"},
    {UiTextId::AboutDialogLabelBuildId, "Номер сборки"},
    {UiTextId::AboutDialogLabelChannel, "Канал"},
    {UiTextId::AboutDialogLabelLanguage, "Язык"},
    {UiTextId::AboutDialogClose, "Закрыть"},
    {UiTextId::AboutDialogVendorLine, "ZELVO для серьёзной печати DTF."},
};

using Table = std::array<std::string_view, static_cast<std::size_t>(kUiTextIdCount)>;

// Slots without a row keep the empty view they start with, and a repeated id overwrites the
// earlier text. Row order does not matter. An id at or beyond kUiTextIdCount would index outside
// the array, which is a compile error in constant evaluation.
constexpr Table make_table() {
  Table table{};
  for (const RussianRow& row : kRussianRows) table[static_cast<std::size_t>(row.id)] = row.text;
  return table;
}

// Built during compilation, so lookups need no start-up initialisation and can run from any
// thread.
constexpr Table kTable = make_table();

// Counts filled slots instead of comparing rows in pairs. With 10 rows of which two share an id,
// at most 9 slots are filled, and 9 is not 10; an empty text lowers the count in the same way.
constexpr bool rows_are_distinct_and_filled() {
  const Table table = make_table();
  std::size_t filled = 0;
  for (std::size_t i = 0; i < table.size(); ++i) filled += table[i].empty() ? 0 : 1;
  return filled == std::size(kRussianRows);
}
// A new row with a repeated id or an empty text therefore fails the build here and never reaches a
// lookup.
static_assert(rows_are_distinct_and_filled(), "a Russian key is listed twice or has an empty text");

}  // namespace

// Returns an empty view both for an invalid id and for a valid one without a Russian row; the
// caller cannot tell the two apart.
std::string_view builtin_russian_text(UiTextId id) {
  // Must come before the array read, since indexing a std::array with operator[] is not required
  // to check the range.
  if (!is_ui_text_id(id)) return {};
  return kTable[static_cast<std::size_t>(id)];
}

}  // namespace qor::qtui
