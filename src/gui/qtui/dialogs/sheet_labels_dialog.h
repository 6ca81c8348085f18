#pragma once

// The Sheet Labels dialog: the file-name labels beside every nested item,
// the job label on every sheet (with a client logo and a sheet counter) and
// the look both share. Lengths are shown in the operator's unit and stored
// in inches.

#include "gui/qtui/dialogs/dialog_frame.h"
#include "settings/sheet_annotation_settings.h"

#include <QDialog>
#include <QFontComboBox>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QPushButton;

namespace qor::qtui {

// A font chooser that stays narrow and keeps its popup list 240 to 420 px wide.
class CompactFontComboBox : public QFontComboBox {
 public:
  explicit CompactFontComboBox(QWidget* parent = nullptr);
  void showPopup() override;

 private:
  void fit_font_popup_width();
};

// A length box: 0 to the value of 10 inches in `units`, the unit's decimals,
// step and suffix, showing `inches` (clamped into the range).
QDoubleSpinBox* make_length_spin_box(float inches, DisplayUnits units, QWidget* parent);
// One item per text and token pair, the token as item data; the item of
// `current` (exact bytes) is current, else item 0.
QComboBox* make_placement_combo(const std::vector<QString>& texts, const std::vector<std::string>& tokens,
                                const std::string& current, QWidget* parent);
// "Arial": the family shown for a blank setting.
std::string default_label_font_family();

class SheetAnnotationsQtDialog : public QDialog {
 public:
  SheetAnnotationsQtDialog(const SheetAnnotationSettings& settings, UiLanguage language, DisplayUnits units);
  ~SheetAnnotationsQtDialog() override;

  // The section as the widgets show it. A length box or the font the
  // operator left alone gives back the stored value (lengths clamped into
  // the boxes' range), not its rounded or substituted display.
  SheetAnnotationSettings settings() const;
  void update_color_button();
  void choose_logo();

 private:
  // A length box with the value it was opened with, to tell an edit from
  // the rounding of the display.
  struct LengthField {
    QPointer<QDoubleSpinBox> box;
    double shown = 0.0;
  };
  LengthField length_field(float inches, QWidget* parent);
  float read_length(const LengthField& field, float stored) const;
  void choose_color();

  UiLanguage language_;
  DisplayUnits units_;
  SheetAnnotationSettings working_;
  std::uint32_t color_rgb_ = 0;
  QString shown_font_family_;
  QPointer<QPushButton> color_button_;
  LengthField edge_margin_;
  QPointer<CompactFontComboBox> font_;
  QPointer<QCheckBox> bold_;
  QPointer<QCheckBox> italic_;
  QPointer<QCheckBox> underline_;
  QPointer<QCheckBox> item_enabled_;
  QPointer<QComboBox> item_placement_;
  LengthField item_offset_;
  LengthField item_height_;
  QPointer<QCheckBox> sheet_enabled_;
  QPointer<QComboBox> sheet_placement_;
  LengthField sheet_offset_;
  LengthField sheet_height_;
  QPointer<QCheckBox> logo_enabled_;
  LengthField logo_height_;
  QPointer<QLineEdit> logo_path_;
  QPointer<QPushButton> browse_;
  QPointer<QCheckBox> counter_enabled_;
};

// False without a QApplication or when cancelled; `out` is written only on OK.
bool run_sheet_labels_dialog(const SheetAnnotationSettings& settings, UiLanguage language, DisplayUnits units,
                             SheetAnnotationSettings& out);

}  // namespace qor::qtui
