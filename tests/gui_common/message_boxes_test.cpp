/*
 * Opens the yes/no question, the plain message and the choice box, and closes them by key, click
 * or window close. Each call blocks while its box is open, so a ModalDriver made beforehand
 * inspects the box and then closes it; the returned answer is compared after that. The
 * driver.ran() checks matter because expectations inside a callback that never ran would pass
 * unnoticed.
 */
#include "gui/common/message_boxes.h"

#include "gui/common/application_style.h"
#include "gui_common/styled_app.h"
#include "support/qt/modal_driver.h"
#include "support/qt/screenshot.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <functional>

namespace qor::qtui {
namespace {

using test::ModalDriver;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. Callers get null
// for another kind of window and must test for it.
QMessageBox* as_box(QWidget* modal) {
  auto* box = qobject_cast<QMessageBox*>(modal);
  EXPECT_NE(box, nullptr) << "the modal window is not a message box";
  return box;
}

// Dismissing the question counts as No even when Yes is the default button: Escape and closing the
// window answer false in such rows. Enter follows the default, so it gives true with Yes and false
// with No.
TEST(AskYesNo, OnlyYesAnswersTrue) {
  test::styled_app();
  const struct {
    const char* how;
    bool default_yes;
    std::function<void(QWidget*)> close;
    bool expected;
  } cases[] = {
      {"Escape, Yes default", true, [](QWidget* w) { test::press_key(w, Qt::Key_Escape); }, false},
      {"Escape, No default", false, [](QWidget* w) { test::press_key(w, Qt::Key_Escape); }, false},
      {"Enter, Yes default", true, [](QWidget* w) { test::press_key(w, Qt::Key_Return); }, true},
      {"Enter, No default", false, [](QWidget* w) { test::press_key(w, Qt::Key_Return); }, false},
      {"click Yes", false, [](QWidget* w) { test::click_button(w, "Yes"); }, true},
      {"click No, Yes default", true, [](QWidget* w) { test::click_button(w, "No"); }, false},
      {"window closed, Yes default", true, [](QWidget* w) { w->close(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    ModalDriver driver([&](QWidget* modal) {
      QMessageBox* box = as_box(modal);
      if (box == nullptr) return;
      EXPECT_EQ(box->icon(), QMessageBox::Question);
      EXPECT_EQ(box->defaultButton(), box->button(c.default_yes ? QMessageBox::Yes : QMessageBox::No));
      c.close(box);
    });
    EXPECT_EQ(ask_yes_no(nullptr, "Question", "Go on?", c.default_yes), c.expected);
    EXPECT_TRUE(driver.ran());
  }
}

TEST(ShowMessage, ShowsMarkupLiterallyInTheStyledBox) {
  test::styled_app();
  // Set inside the loop over labels; without it the test would pass even if no label showed the
  // text.
  bool label_found = false;
  ModalDriver driver([&](QWidget* modal) {
    QMessageBox* box = as_box(modal);
    if (box == nullptr) return;
    EXPECT_EQ(box->windowTitle(), "Title");
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->styleSheet(), message_box_style_sheet());
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Ok));
    // QMessageBox shows its text in a child label, so the label's own format is checked as well as
    // the box's.
    for (auto* label : box->findChildren<QLabel*>()) {
      if (label->text() == "<b>x</b>") {
        label_found = true;
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
      }
    }
    // The picture must be taken before the key press below closes the box.
    const test::RgbImage shot = test::grab_widget(*box, "message_box");
    EXPECT_FALSE(test::is_single_colour(shot));
    // More than a fifth of the pixels must have the dark colour, which shows that the style was
    // really painted and not just set.
    EXPECT_GT(test::colour_fraction(shot, 0x14171c), 0.2);
    test::press_key(box, Qt::Key_Return);
  });
  show_message(nullptr, "Title", "<b>x</b>", kMessageWarning);
  EXPECT_TRUE(driver.ran());
  EXPECT_TRUE(label_found);
}

// Kinds 0 to 3 have icons of their own; values outside that range, here 7 and -1, fall back to
// Information.
TEST(ShowMessage, KindSelectsTheIcon) {
  test::styled_app();
  const struct {
    MessageKind kind;
    QMessageBox::Icon icon;
  } cases[] = {{0, QMessageBox::Information}, {1, QMessageBox::Warning},  {2, QMessageBox::Critical},
               {3, QMessageBox::Question},    {7, QMessageBox::Information}, {-1, QMessageBox::Information}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    ModalDriver driver([&](QWidget* modal) {
      if (QMessageBox* box = as_box(modal)) {
        EXPECT_EQ(box->icon(), c.icon);
        test::press_key(box, Qt::Key_Escape);
      }
    });
    show_message(nullptr, "t", "x", c.kind);
    EXPECT_TRUE(driver.ran());
  }
}

// Choice "b" is never marked and its label equals its id, so a test can reach it by default id and
// find its button by the same text.
std::vector<ChoiceButton> choices_abc(bool mark_first, bool mark_third) {
  return {{"a", "A choice", mark_first}, {"b", "b", false}, {"c", "C choice", mark_third}};
}

// The choices are taken in order and the last one that is marked or matches the default id wins.
// With "a" as the default id and "c" marked, both qualify, and "c" comes later, so its button is
// the default.
TEST(ChoiceBox, DefaultButtonIsTheLastMarkedOrMatchingChoice) {
  test::styled_app();
  const struct {
    const char* name;
    std::vector<ChoiceButton> choices;
    std::string default_id;
    QString default_label;  // "" for no default button
  } cases[] = {
      {"first and third marked", choices_abc(true, true), "", "C choice"},
      {"default id names a choice", choices_abc(false, false), "b", "b"},
      {"marked choice after the matching one", choices_abc(false, true), "a", "C choice"},
      {"default id names none and nothing is marked", choices_abc(false, false), "zzz", ""},
  };
  // The loop body is a lambda called at once, so an early return in it would end this case and not
  // the whole test.
  for (const auto& c : cases) [&] {
    SCOPED_TRACE(c.name);
    ModalDriver driver([&](QWidget* modal) {
      QMessageBox* box = as_box(modal);
      if (box == nullptr) return;
      ASSERT_EQ(box->buttons().size(), 3);  // the hidden escape button is not one of them
      EXPECT_EQ(box->buttons().at(0)->text(), "A choice");
      EXPECT_EQ(box->buttonRole(box->buttons().at(0)), QMessageBox::ActionRole);
      EXPECT_EQ(box->textFormat(), Qt::PlainText);
      // Null when no choice qualifies, as with "zzz"; the empty string then stands for no default.
      QPushButton* def = box->defaultButton();
      EXPECT_EQ(def != nullptr ? def->text() : QString(), c.default_label);
      test::press_key(box, Qt::Key_Escape);
    });
    // Escape hands back the default id as it was given, even "zzz", which names no choice, and
    // even when another button is the default.
    EXPECT_EQ(show_styled_choice_box(nullptr, "Choose", "Which?", kMessageQuestion, c.choices, c.default_id),
              c.default_id);
    EXPECT_TRUE(driver.ran());
  }();
}

TEST(ChoiceBox, ReturnsTheClickedChoice) {
  test::styled_app();
  {
    ModalDriver driver([](QWidget* modal) { test::click_button(modal, "b"); });
    EXPECT_EQ(show_styled_choice_box(nullptr, "Choose", "Which?", kMessageWarning, choices_abc(true, false), "a"),
              "b");
    EXPECT_TRUE(driver.ran());
  }
  // One choice is no escape button: closing the box still picks nothing.
  ModalDriver driver([](QWidget* modal) { modal->close(); });
  EXPECT_EQ(show_styled_choice_box(nullptr, "Choose", "Which?", kMessageInformation, {{"only", "Only", false}}, "none"),
            "none");
  EXPECT_TRUE(driver.ran());
}

TEST(ChoiceBox, EmptyListShowsNothing) {
  test::styled_app();
  // No driver is made here: a box that opened would have nobody to close it and would block the
  // test.
  EXPECT_EQ(show_styled_choice_box(nullptr, "Choose", "Which?", kMessageQuestion, {}, "keep"), "keep");
  for (QWidget* w : QApplication::topLevelWidgets()) {
    EXPECT_FALSE(w->isVisible() && qobject_cast<QMessageBox*>(w) != nullptr);
  }
}

}  // namespace
}  // namespace qor::qtui
