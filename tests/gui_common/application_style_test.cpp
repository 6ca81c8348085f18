/*
 * Checks how the Qt application looks and behaves once it is set up: its name, icon, palette and
 * style sheets, how controls are drawn, and how numbers are formatted. The tests work on the
 * application that styled_app() gives, so they read its shared state instead of building their
 * own. Colours and rules are compared with fixed values. The drawing of controls is compared pixel
 * by pixel with a plain Fusion style, so no stored pictures are needed. The last test concerns the
 * locale of the whole process and depends on the environment it is started in.
 */
#include "gui/common/application_style.h"
#include "gui_common/styled_app.h"
#include "support/qt/screenshot.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QPainter>
#include <QProxyStyle>
#include <QRegularExpression>
#include <QStyleFactory>
#include <QStyleOption>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace qor::qtui {
namespace {

using test::styled_app;

TEST(ApplicationIdentity, NamesTheProgramAndInstallsTheFusionBasedStyleAndIcon) {
  QApplication& app = styled_app();
  EXPECT_EQ(QApplication::applicationName(), QStringLiteral("ZELVO"));
  // With a style sheet set, Qt draws through its style-sheet style, which
  // wraps (and owns) the installed style.
  QStyle* style = QApplication::style();
  // The cast succeeds when the proxy is the application's style itself. Otherwise the style-sheet
  // style is on top and the proxy is looked up among its direct children.
  auto* proxy = qobject_cast<QProxyStyle*>(style);
  if (proxy == nullptr) proxy = style->findChild<QProxyStyle*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_NE(proxy, nullptr);
  ASSERT_NE(proxy->baseStyle(), nullptr);
  // QFusionStyle is not a public Qt class, so it is recognised by its class name, not by a cast.
  EXPECT_STREQ(proxy->baseStyle()->metaObject()->className(), "QFusionStyle");
  EXPECT_EQ(qt_application(), &app);
  EXPECT_FALSE(QApplication::windowIcon().isNull());

  const QIcon icon = application_icon();
  ASSERT_FALSE(icon.isNull());
  EXPECT_TRUE(icon.availableSizes().contains(QSize(173, 150)));
  // The two resource fallbacks are compiled in as well.
  EXPECT_FALSE(QPixmap(QStringLiteral(":/zelvo/ZV-app.ico")).isNull());
  EXPECT_FALSE(QPixmap(QStringLiteral(":/zelvo/ZV-ico.png")).isNull());
}

// A missing owner and an owner without an application both give null, so callers have a single
// case to test for.
TEST(ApplicationIdentity, OwnerGivesItsApplication) {
  ApplicationOwner owner;
  EXPECT_EQ(application_from_owner(nullptr), nullptr);
  EXPECT_EQ(application_from_owner(&owner), nullptr);
  owner.application = &styled_app();
  EXPECT_EQ(application_from_owner(&owner), &styled_app());
}

// The disabled group is listed on its own because part of its colours differ: Base is 0x14171c
// when active but 0x0d1115 when disabled, while Window is the same in all three groups.
TEST(ApplicationPalette, HoldsTheDarkColours) {
  const QPalette palette = styled_app().palette();
  const struct {
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
    unsigned rgb;
  } cases[] = {
      {QPalette::Active, QPalette::Window, 0x14171c},
      {QPalette::Inactive, QPalette::Window, 0x14171c},
      {QPalette::Active, QPalette::WindowText, 0xc8d0d8},
      {QPalette::Active, QPalette::AlternateBase, 0x171b20},
      {QPalette::Active, QPalette::Shadow, 0x080a0d},
      {QPalette::Active, QPalette::Highlight, 0x3f7fd6},
      {QPalette::Inactive, QPalette::Highlight, 0x3f7fd6},
      {QPalette::Active, QPalette::HighlightedText, 0xffffff},
      {QPalette::Disabled, QPalette::Window, 0x14171c},
      {QPalette::Disabled, QPalette::Text, 0x65717e},
      {QPalette::Disabled, QPalette::WindowText, 0x65717e},
      {QPalette::Disabled, QPalette::PlaceholderText, 0x65717e},
      {QPalette::Disabled, QPalette::Base, 0x0d1115},
      {QPalette::Disabled, QPalette::Button, 0x11151a},
      {QPalette::Active, QPalette::Base, 0x14171c},
      {QPalette::Active, QPalette::Button, 0x171b20},
  };
  for (const auto& c : cases) {
    // rgb() carries the alpha in its top byte; the mask drops it, so 0xff14171c compares as
    // 0x14171c.
    EXPECT_EQ(palette.color(c.group, c.role).rgb() & 0xFFFFFFu, c.rgb)
        << "group " << c.group << " role " << c.role;
  }
}

// Returns the text before each "{...}" block, in sheet order: "QToolTip { color: red; }" gives
// "QToolTip". A grouped selector such as "QCheckBox, QRadioButton" stays one entry. The pattern
// expects no nested braces, and a comment between rules would become part of the next selector.
QStringList selectors_of(const QString& sheet) {
  QStringList out;
  static const QRegularExpression rule(QStringLiteral("([^{}]+)\\{([^}]*)\\}"));
  for (auto it = rule.globalMatch(sheet); it.hasNext();) out << it.next().captured(1).trimmed();
  return out;
}

// The order matters because, among rules of equal specificity, Qt applies the last one. A pressed
// button is usually hovered as well, so ":pressed" has to follow ":hover" or its look would be
// lost.
TEST(StyleSheets, HoldTheRulesInTheirOrder) {
  const QStringList application = {
      "QGroupBox",
      "QGroupBox::title",
      "QToolTip",
      "QMenu::separator",
      "QCheckBox, QRadioButton",
      "QCheckBox:disabled, QRadioButton:disabled",
      "QPushButton[primaryAction=\"true\"]",
      "QPushButton[primaryAction=\"true\"]:hover",
      "QPushButton[primaryAction=\"true\"]:pressed",
      "QPushButton[primaryAction=\"true\"]:disabled",
      "QPushButton#sendToRipButton",
      "QPushButton#sendToRipButton:enabled",
      "QPushButton#sendToRipButton:hover:enabled",
      "QPushButton#sendToRipButton:pressed:enabled",
      "QPushButton#sendToRipButton:disabled",
      "QPushButton#wizardStepButton:checked",
      "QPushButton#wizardStepButton:checked:hover",
      "QPushButton#wizardStepButton:checked:pressed",
  };
  EXPECT_EQ(selectors_of(application_style_sheet()), application);
  EXPECT_EQ(styled_app().styleSheet(), application_style_sheet());
  // The list above covers only selectors; this pins the declarations of one rule, down to the
  // spacing.
  EXPECT_TRUE(application_style_sheet().contains(
      "QToolTip { background: #171b20; color: #c8d0d8; border: 1px solid #2b323a; border-radius: 8px; "
      "padding: 6px 9px; }"));

  const QStringList box = {"QMessageBox",
                           "QMessageBox QLabel",
                           "QMessageBox QPushButton",
                           "QMessageBox QPushButton:hover",
                           "QMessageBox QPushButton:pressed",
                           "QMessageBox QPushButton:default"};
  EXPECT_EQ(selectors_of(message_box_style_sheet()), box);
  EXPECT_TRUE(message_box_style_sheet().contains(
      "QMessageBox QPushButton { background: #171b20; border: 1px solid #2b323a; border-radius: 4px; "
      "color: #c8d0d8; padding: 6px 18px; min-width: 72px; }"));
}

TEST(ApplicationStyle, PlainDialogIsDrawnDark) {
  // Called for its effect: a QApplication has to exist before any widget is created.
  styled_app();
  QDialog dialog;
  dialog.resize(240, 120);
  const test::RgbImage shot = test::grab_widget(dialog, "plain_dialog");
  // A share, not an exact picture, so a few pixels of another colour do not fail the test.
  EXPECT_GT(test::colour_fraction(shot, 0x14171c), 0.9);
}

// Draws with `style` into a fresh picture.
QImage draw(const std::function<void(QPainter&)>& paint) {
  // A new QImage has undefined contents. Filling it gives all pictures the same start, without
  // which the equality checks could fail on pixels the style never touches.
  QImage image(48, 32, QImage::Format_RGB32);
  image.fill(Qt::black);
  QPainter painter(&image);
  paint(painter);
  return image;
}

// Builds an enabled option of the requested type. The type matters, since styles cast the option
// to find out what it holds, and a plain QStyleOption may be drawn differently from a specific
// one.
template <typename Option>
Option option_with_window(const QColor& window) {
  Option option;
  // Leaves a margin of 4 pixels on each side of the 48 by 32 picture: 4 + 40 + 4 and 4 + 24 + 4.
  option.rect = QRect(4, 4, 40, 24);
  option.state = QStyle::State_Enabled;
  // The rest of the palette derives from one fixed grey and only Window is replaced, in all three
  // groups. Two options of one type thus differ in nothing but that colour.
  option.palette = QPalette(QColor(0x80, 0x80, 0x80));
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    option.palette.setColor(group, QPalette::Window, window);
  }
  return option;
}

// The controls get the window colour #3a4149 on a copy of their option: the
// proxy draws what plain Fusion draws with that colour, and the caller's
// option keeps its own.
TEST(ApplicationStyle, ControlsAreDrawnOnTheirOwnGrey) {
  QStyle* style = styled_app().style();
  // The factory hands over ownership, hence the unique_ptr; the application's style above is only
  // borrowed.
  std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
  const QColor red(0xff, 0, 0);
  const QColor grey(0x3a, 0x41, 0x49);

  // `paint` draws one control with the given style and window colour. `forced` says whether the
  // proxy is expected to put its own grey in place of that colour.
  struct Case {
    const char* name;
    std::function<void(QStyle*, QPainter&, const QColor&)> paint;
    bool forced;
  };
  const Case cases[] = {
      {"line-edit frame", [](QStyle* s, QPainter& p, const QColor& c) {
         auto o = option_with_window<QStyleOptionFrame>(c);
         s->drawPrimitive(QStyle::PE_FrameLineEdit, &o, &p);
       }, true},
      {"line-edit panel with a plain option", [](QStyle* s, QPainter& p, const QColor& c) {
         auto o = option_with_window<QStyleOption>(c);
         s->drawPrimitive(QStyle::PE_PanelLineEdit, &o, &p);
       }, true},
      {"check-box indicator", [](QStyle* s, QPainter& p, const QColor& c) {
         auto o = option_with_window<QStyleOptionButton>(c);
         s->drawPrimitive(QStyle::PE_IndicatorCheckBox, &o, &p);
       }, true},
      {"radio-button indicator", [](QStyle* s, QPainter& p, const QColor& c) {
         auto o = option_with_window<QStyleOptionButton>(c);
         s->drawPrimitive(QStyle::PE_IndicatorRadioButton, &o, &p);
       }, true},
      {"check-box indicator with a plain option", [](QStyle* s, QPainter& p, const QColor& c) {
         auto o = option_with_window<QStyleOption>(c);
         s->drawPrimitive(QStyle::PE_IndicatorCheckBox, &o, &p);
       }, false},
      {"spin box", [](QStyle* s, QPainter& p, const QColor& c) {
         auto o = option_with_window<QStyleOptionSpinBox>(c);
         // Without the sub-controls set, parts such as the buttons could be left out of the
         // comparison.
         o.subControls = QStyle::SC_All;
         s->drawComplexControl(QStyle::CC_SpinBox, &o, &p);
       }, true},
      {"combo box", [](QStyle* s, QPainter& p, const QColor& c) {
         auto o = option_with_window<QStyleOptionComboBox>(c);
         o.subControls = QStyle::SC_All;
         s->drawComplexControl(QStyle::CC_ComboBox, &o, &p);
       }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The proxy is always handed red. If it forces its colour, the picture has to match plain
    // Fusion drawn with grey; if not, plain Fusion drawn with red.
    const QImage ours = draw([&](QPainter& p) { c.paint(style, p, red); });
    const QImage plain_red = draw([&](QPainter& p) { c.paint(fusion.get(), p, red); });
    const QImage plain_grey = draw([&](QPainter& p) { c.paint(fusion.get(), p, grey); });
    EXPECT_EQ(ours, c.forced ? plain_grey : plain_red);
  }

  // The caller's option is left as it was.
  auto option = option_with_window<QStyleOptionFrame>(red);
  // The picture is dropped here; only the option's palette after the call matters.
  draw([&](QPainter& p) { style->drawPrimitive(QStyle::PE_FrameLineEdit, &option, &p); });
  EXPECT_EQ(option.palette.color(QPalette::Active, QPalette::Window), red);
}

// The suite runs with LC_ALL=de_DE.UTF-8 (see CMakeLists.txt): QApplication
// took the comma locale, and the helper the test main called put numbers
// back into the C locale.
TEST(NumericLocale, NumbersStayInTheCLocaleUnderACommaLocale) {
  const char* all = std::getenv("LC_ALL");
  // Without the comma locale the checks below would pass whatever the helper did, so the test
  // skips itself.
  if (all == nullptr || std::strcmp(all, "de_DE.UTF-8") != 0) GTEST_SKIP() << "run through ctest";
  // Passing null only queries the locale. LC_CTYPE being German shows that the process did take
  // the locale from the environment and that only the number category was put back.
  ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "de_DE.UTF-8") << "the locale de_DE.UTF-8 is not installed";
  // With a comma as decimal sign, strtof would stop at the point and return 8, and snprintf would
  // write "8,50".
  EXPECT_EQ(std::strtof("8.5", nullptr), 8.5f);
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", 8.5);
  EXPECT_STREQ(text, "8.50");
}

}  // namespace
}  // namespace qor::qtui
