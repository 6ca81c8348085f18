#pragma once

// The nest mode new nests get and what an import does with archives,
// folders and multi-page PDFs. The mode lives in "settings.json", the four
// import options in "hotfolder_settings.json"; the other hot-folder fields
// pass through the dialog unchanged.

#include "hotfolder/hotfolder_settings.h"

#include "gui/qtui/dialogs/dialog_frame.h"

#include <QDialog>
#include <QPointer>

#include <string>

class QCheckBox;
class QComboBox;

namespace qor::qtui {

// "Import files to list" (0), "Import to new nest" (1).
void add_import_target_items(QComboBox* combo, UiLanguage language);

class NestingSettingsQtDialog : public QDialog {
 public:
  explicit NestingSettingsQtDialog(const NestingDialogValues& values);
  ~NestingSettingsQtDialog() override;

  NestingDialogValues apply() const;

 private:
  NestingDialogValues values_;
  HotFolderSettings hot_folder_;
  QPointer<QComboBox> mode_;
  QPointer<QComboBox> archives_;
  QPointer<QComboBox> folders_;
  QPointer<QCheckBox> pdf_auto_nest_;
  QPointer<QCheckBox> archive_auto_rip_;
};

// False without a QApplication or when cancelled; the outputs are written only on OK.
bool run_nesting_settings_dialog(const NestingDialogValues& values, std::string& mode, HotFolderSettings& hot_folder);

}  // namespace qor::qtui
