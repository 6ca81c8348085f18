#pragma once

// What every settings dialog shares: how its run entry runs it, how a runner
// takes the native main window out of use around it, and the small widget
// helpers of the dialogs' forms.

#include "core/display_units.h"
#include "gui/common/dialog_helpers.h"
#include "gui/runtime/settings_dialog_door.h"
#include "gui/text/ui_language.h"
#include "settings/rip_settings.h"

#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QBoxLayout;
class QComboBox;
class QDialog;
class QLabel;
class QPushButton;
class QWidget;

namespace qor::qtui {

using WidgetGroup = std::vector<QPointer<QWidget>>;

// Without leading and trailing ASCII white space (the C set).
std::string trimmed_copy(std::string_view text);
std::string trimmed_copy(const QString& text);

// The first item whose Qt::UserRole data is `value`, else item 0; null is ignored.
void select_combo_item_by_data(QComboBox* combo, int value);
// The current item's data as an int; `fallback` for null or no item.
int combo_data_or(const QComboBox* combo, int fallback);

// A heading label in a bold font (weight 700).
QLabel* make_bold_label(const QString& text, QWidget* parent);
// A word-wrapped heading: the default font 4 points larger, weight 700.
QLabel* make_heading_label(const QString& text, QWidget* parent);

// The last row of a dialog with only a close button: a button box with one
// button of `text` that accepts the dialog.
QPushButton* add_close_button_box(QDialog* dialog, QBoxLayout* layout, const QString& text);

// Enables the live members of the group exactly when `on`.
void set_group_enabled(const WidgetGroup& group, bool on);

// What a screen of `available` size leaves a dialog: that size less the
// title bar and borders a window manager puts around it, so that the whole
// window, its buttons with it, stays on the screen.
QSize dialog_room(const QSize& available);

// Gives the dialog its whole size hint as far as `room` goes and fixes it at
// that size. A dialog whose content needs more than the room keeps its
// bottom button box in view and shows the rest in a scroll area above it.
void fit_dialog_to_room(QDialog& dialog, const QSize& room);

// A shown dialog fixed at its size takes the height its content now asks
// for (rows shown or hidden since), as far as its screen's room goes; its
// width stays. Nothing for a dialog not shown.
void refit_shown_dialog_height(QDialog& dialog);

// Steps 3 to 5 of a run entry: laid out, fitted to its screen's room
// (fit_dialog_to_room), the dark title bar, then exec(); the result of exec().
int exec_fixed_size_dialog(QDialog& dialog);
// As above; true when accepted.
bool exec_fixed_dialog(QDialog& dialog);

// The parent protocol of the runners: a null handle, no window or a window
// already out of use runs `run` as it is; otherwise the window is taken out
// of use for the run and, when it still exists afterwards, put back and
// activated, also when `run` throws.
bool run_over_native_window(NativeWindowHandle handle, const std::function<bool()>& run);

// A length of the settings (inches) in the operator's unit, with its suffix.
QString length_suffix(DisplayUnits units);
int length_decimals(DisplayUnits units);
double length_step(DisplayUnits units);

}  // namespace qor::qtui
