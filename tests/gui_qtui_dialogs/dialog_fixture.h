#pragma once

// A runtime service in a configuration folder of its own with the settings
// dialogs installed, and what the dialog cases check around a command: the
// settings files' bytes, the notices posted, the widgets of a dialog.

#include "gui/qtui/dialogs/settings_dialog_launchers.h"
#include "gui/runtime/runtime_state.h"
#include "gui_runtime/runtime_service_fixture.h"
#include "settings/job_settings_file.h"
#include "settings/rip_settings_file.h"
#include "support/text_file.h"

#include "support/qt/modal_driver.h"
#include "support/qt/modal_steps.h"
#include "support/qt/screenshot.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qor::test {

class DialogTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    qtui::install_settings_dialogs();
  }

  std::unique_ptr<RuntimeUnderTest> make_service() {
    return std::make_unique<RuntimeUnderTest>();
  }


 public:
  static std::string settings_path() { return rip_settings_path(); }
  static std::string job_path() { return job_settings_path(); }

  // The file's bytes, or nullopt when there is none.
  static std::optional<std::string> bytes_of(const std::string& path) {
    if (!std::filesystem::is_regular_file(path)) return std::nullopt;
    return read_text(path);
  }

  // A folder where the file goes, so that saving it fails even for root.
  static void block_file(const std::string& path) {
    std::filesystem::remove(path);
    std::filesystem::create_directories(std::filesystem::path(path) / "blocked");
  }

  static int notices_titled(const gui::runtime::RuntimeAreas& areas, const std::string& title) {
    int count = 0;
    for (const auto& event : areas.runtime_state().events()) {
      if (event.has_notice && event.notice.title == title) ++count;
    }
    return count;
  }

  static void click_ok(QWidget* dialog) {
    auto* box = dialog->findChild<QDialogButtonBox*>();
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
  }
  static void click_cancel(QWidget* dialog) {
    auto* box = dialog->findChild<QDialogButtonBox*>();
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(box->button(QDialogButtonBox::Cancel), Qt::LeftButton);
  }
  // The message box's text, then OK.
  static std::string read_and_close(QWidget* box);

  // Runs the command while the steps answer its modal windows.
  static qtui::CommandResult run_with_steps(std::vector<ModalStep> steps,
                                            const std::function<qtui::CommandResult()>& command) {
    ModalSteps driver(std::move(steps));
    qtui::CommandResult result = command();
    EXPECT_TRUE(driver.finished()) << driver.done() << " steps ran";
    return result;
  }
};

// The child button or check box with exactly this text.
template <typename T>
T* child_with_text(QWidget* parent, const QString& text) {
  for (auto* child : parent->findChildren<T*>()) {
    if (child->text() == text) return child;
  }
  ADD_FAILURE() << "no child with the text " << text.toStdString();
  return nullptr;
}

// The widget of type T that follows the label with this text in its layout
// row (form rows, or a label and its field side by side).
template <typename T>
T* field_after_label(QWidget* dialog, const QString& label_text);

// The texts a combo box offers, in order.
inline QStringList combo_items(QComboBox* combo) {
  QStringList out;
  for (int i = 0; combo != nullptr && i < combo->count(); ++i) out << combo->itemText(i);
  return out;
}

// Selects the item of that text (none when the box has no such item).
inline void choose(QComboBox* combo, const QString& text) {
  ASSERT_NE(combo, nullptr);
  combo->setCurrentIndex(combo->findText(text));
}

// Runs the event loop until the condition holds, 10 s at most.
inline bool wait_for(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 10000); }

}  // namespace qor::test

#include "gui_qtui_dialogs/dialog_fixture_impl.h"
