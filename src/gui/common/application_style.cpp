/*
 * Gives the application its dark look, name and icon. apply_application_identity is the full path:
 * it registers the resources, sets the name and icon, then installs the style, the palette and the
 * style sheet. The proxy style passes drawing on to Fusion and changes only the Window colour that
 * some controls see. The resource registration is guarded by one process-wide flag, so the
 * functions that need it can each ask for it.
 */
#include "gui/common/application_style.h"

#include "gui/common/app_icon_xpm.h"

#include <QApplication>
#include <QPalette>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <atomic>
#include <clocale>

// Q_INIT_RESOURCE declares a function of the global namespace.
static void register_zelvo_resources() { Q_INIT_RESOURCE(zelvo_resources); }

namespace qor::qtui {
namespace {

std::atomic<bool> g_resources_registered{false};

// The exchange succeeds for one caller only, the one that changes the flag from false to true;
// later calls find true and do nothing.
void register_resources_once() {
  bool expected = false;
  if (g_resources_registered.compare_exchange_strong(expected, true)) register_zelvo_resources();
}

// Inputs, spin boxes, combo boxes and indicators are drawn on a lighter grey
// than the window, so that they stand out of the dark background.
const QColor kControlWindow(0x3a, 0x41, 0x49);

// Sets the brush in all three colour groups, so the control gets the lighter grey whether it is
// active, in an inactive window or disabled.
void force_control_window(QPalette& palette) {
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setBrush(group, QPalette::Window, QBrush(kControlWindow, Qt::SolidPattern));
  }
}

// Recolours line edits, check boxes, radio buttons, spin boxes and combo boxes by handing the base
// style a copy of the option with a changed palette. The caller's option is const and stays as it
// was, and the widget's own palette is not touched, so the grey lasts for that one drawing call.
class ZelvoFusionStyle : public QProxyStyle {
 public:
  ZelvoFusionStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
  ~ZelvoFusionStyle() override = default;

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (option != nullptr) {
      if (element == PE_FrameLineEdit || element == PE_PanelLineEdit) {
        if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option)) {
          // The copy has the full frame type, since the base style casts the option again to read
          // the line width and other frame fields; a plain QStyleOption copy would lose them.
          QStyleOptionFrame copy(*frame);
          force_control_window(copy.palette);
          QProxyStyle::drawPrimitive(element, &copy, painter, widget);
        } else {
          // An option that is not a frame option can still carry the palette, so its common part
          // is copied and recoloured.
          QStyleOption copy(*option);
          force_control_window(copy.palette);
          QProxyStyle::drawPrimitive(element, &copy, painter, widget);
        }
        return;
      }
      if (element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton) {
        // If the cast fails there is no return here, and the indicator is drawn at the end of the
        // method with the unchanged option.
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
          QStyleOptionButton copy(*button);
          force_control_window(copy.palette);
          QProxyStyle::drawPrimitive(element, &copy, painter, widget);
          return;
        }
      }
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }

  // Works like drawPrimitive for the two composite controls: each is copied as its own option
  // type, because the base style needs the spin box or combo box fields. Other controls, a null
  // option and a failed cast go through unchanged.
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget) const override {
    if (option != nullptr) {
      if (control == CC_SpinBox) {
        if (const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option)) {
          QStyleOptionSpinBox copy(*spin);
          force_control_window(copy.palette);
          QProxyStyle::drawComplexControl(control, &copy, painter, widget);
          return;
        }
      } else if (control == CC_ComboBox) {
        if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option)) {
          QStyleOptionComboBox copy(*combo);
          force_control_window(copy.palette);
          QProxyStyle::drawComplexControl(control, &copy, painter, widget);
          return;
        }
      }
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
  }
};

// Takes the palette by value and returns it changed, so roles that are not set here keep the
// colours they came with.
QPalette dark_palette(QPalette palette) {
  const struct {
    QPalette::ColorRole role;
    unsigned rgb;
  } all_groups[] = {
      {QPalette::Window, 0x14171c},     {QPalette::WindowText, 0xc8d0d8},
      {QPalette::Base, 0x14171c},       {QPalette::AlternateBase, 0x171b20},
      {QPalette::Text, 0xc8d0d8},       {QPalette::Button, 0x171b20},
      {QPalette::ButtonText, 0xc8d0d8}, {QPalette::Light, 0x2b323a},
      {QPalette::Midlight, 0x242a31},   {QPalette::Mid, 0x2b323a},
      {QPalette::Dark, 0x14171c},       {QPalette::Shadow, 0x080a0d},
      {QPalette::Highlight, 0x3f7fd6},  {QPalette::HighlightedText, 0xffffff},
  };
  // Without a group, setColor fills the active, inactive and disabled groups alike, so the
  // disabled colours must be set after this loop. Text, for example, becomes 0xc8d0d8 in all three
  // groups and then 0x65717e in the disabled one.
  for (const auto& entry : all_groups) palette.setColor(entry.role, QColor(QRgb(entry.rgb)));
  const QColor disabled_text(0x65, 0x71, 0x7e);
  // PlaceholderText is not in the table above, so only its disabled colour is set here.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText}) {
    palette.setColor(QPalette::Disabled, role, disabled_text);
  }
  palette.setColor(QPalette::Disabled, QPalette::Base, QColor(0x0d, 0x11, 0x15));
  palette.setColor(QPalette::Disabled, QPalette::Button, QColor(0x11, 0x15, 0x1a));
  return palette;
}

}  // namespace

const QString& application_style_sheet() {
  // Rule order matters where selectors are equally specific, because the last match wins. A
  // pressed sendToRipButton under the mouse matches both the hover and the pressed rule: the later
  // pressed rule gives the background #171b20, while the blue border stays from the hover rule.
  // Moving pressed above hover would hide the pressed look.
  static const QString sheet = QStringLiteral(
      "QGroupBox { border: 1px solid #2b323a; border-radius: 4px; margin-top: 10px; padding-top: 10px; }\n"
      "QGroupBox::title { subcontrol-origin: margin; left: 12px; padding: 0 6px; }\n"
      "QToolTip { background: #171b20; color: #c8d0d8; border: 1px solid #2b323a; border-radius: 8px; "
      "padding: 6px 9px; }\n"
      "QMenu::separator { height: 1px; background: #2b323a; margin: 2px 8px; }\n"
      "QCheckBox, QRadioButton { spacing: 8px; }\n"
      "QCheckBox:disabled, QRadioButton:disabled { color: #65717e; }\n"
      "QPushButton[primaryAction=\"true\"] { background: #3f7fd6; border: 1px solid #3f7fd6; color: #ffffff; "
      "font-weight: 600; }\n"
      "QPushButton[primaryAction=\"true\"]:hover { background: #356fbd; }\n"
      "QPushButton[primaryAction=\"true\"]:pressed { background: #356fbd; }\n"
      "QPushButton[primaryAction=\"true\"]:disabled { background: #171b20; border: 1px solid #2b323a; "
      "color: #65717e; font-weight: 600; }\n"
      "QPushButton#sendToRipButton { background: #171b20; border: 1px solid #2b323a; border-radius: 4px; "
      "color: #c8d0d8; font-weight: 600; padding: 4px 16px; }\n"
      "QPushButton#sendToRipButton:enabled { border: 1px solid #3f7fd6; }\n"
      "QPushButton#sendToRipButton:hover:enabled { background: #242a31; border: 1px solid #3f7fd6; }\n"
      "QPushButton#sendToRipButton:pressed:enabled { background: #171b20; }\n"
      "QPushButton#sendToRipButton:disabled { background: #171b20; border: 1px solid #2b323a; color: #65717e; }\n"
      "QPushButton#wizardStepButton:checked { background: #3f7fd6; border: 1px solid #3f7fd6; color: #ffffff; "
      "font-weight: 600; }\n"
      "QPushButton#wizardStepButton:checked:hover { background: #356fbd; }\n"
      "QPushButton#wizardStepButton:checked:pressed { background: #356fbd; }\n");
  return sheet;
}

const QString& message_box_style_sheet() {
  // Here too the pressed rule has to follow the hover rule, since a button pressed with the mouse
  // matches both.
  static const QString sheet = QStringLiteral(
      "QMessageBox { background: #14171c; color: #c8d0d8; border: 1px solid #2b323a; border-radius: 8px; }\n"
      "QMessageBox QLabel { color: #c8d0d8; background: transparent; padding: 2px 4px; }\n"
      "QMessageBox QPushButton { background: #171b20; border: 1px solid #2b323a; border-radius: 4px; "
      "color: #c8d0d8; padding: 6px 18px; min-width: 72px; }\n"
      "QMessageBox QPushButton:hover { background: #242a31; border: 1px solid #3f7fd6; }\n"
      "QMessageBox QPushButton:pressed { background: #171b20; }\n"
      "QMessageBox QPushButton:default { border: 1px solid #3f7fd6; }\n");
  return sheet;
}

void apply_application_identity(QApplication& app) {
  register_resources_once();
  app.setApplicationName(QStringLiteral("ZELVO"));
  // The icon may have to come from the resources, which the first step has registered by now.
  app.setWindowIcon(application_icon());
  apply_application_style(app);
}

void apply_application_style(QApplication& app) {
  app.setStyle(new ZelvoFusionStyle);  // the application takes ownership
  // The dark colours are laid over the palette the application has once the new style is in place.
  app.setPalette(dark_palette(app.palette()));
  app.setStyleSheet(application_style_sheet());
}

// Tries the compiled-in picture first, then the two resource files in order, and takes the first
// that loads. If none does, the result is a null icon, not an error.
QIcon application_icon() {
  const QPixmap picture(detail::kAppIconXpm);
  if (!picture.isNull()) return QIcon(picture);
  // Needed for callers that ask for the icon before the identity has been applied; otherwise the
  // resource paths might not exist yet.
  register_resources_once();
  for (const char* path : {":/zelvo/ZV-app.ico", ":/zelvo/ZV-ico.png"}) {
    const QPixmap file(QString::fromLatin1(path));
    if (!file.isNull()) return QIcon(file);
  }
  return {};
}

QApplication* qt_application() {
  // qobject_cast gives null both for a missing instance and for one of another kind, so one test
  // covers both.
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (app != nullptr) register_resources_once();
  return app;
}

QApplication* application_from_owner(const ApplicationOwner* owner) {
  return owner != nullptr ? owner->application : nullptr;
}

// Changes only the number category, but for the whole process. Under a locale with a decimal
// comma, C functions such as printf would write 1.5 as "1,5" and strtod would stop reading "1.5"
// at the point.
void restore_c_numeric_locale() { std::setlocale(LC_NUMERIC, "C"); }

}  // namespace qor::qtui
