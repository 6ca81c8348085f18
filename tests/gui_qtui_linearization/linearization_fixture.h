#pragma once

// The linearization dialogs' cases: a configuration folder of their own (the
// settings files and the window-state store), the dialogs installed in the
// runtime's seams, the measurement charts written into a folder, the steps
// that answer the file dialog and the mapping dialog, and the screenshot checks.

#include "gui/qtui/linearization/linearization_ui.h"
#include "gui_runtime/runtime_service_fixture.h"
#include "support/measurement_fixtures.h"
#include "support/rgb_image.h"
#include "support/text_file.h"

#include "support/qt/modal_driver.h"
#include "support/qt/modal_steps.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRect>
#include <QSettings>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qor::test {

class LinearizationTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    env_.set("XDG_CONFIG_HOME", config_home_.string());
    qtui::install_linearization_ui();
    charts_ = make_temp_dir("charts");
  }

  // C, M, Y, K and one ink column the reader does not know.
  std::string unknown_ink_chart() const {
    return write_chart("teal_chart.txt", cgats_text(cmyk_lab_chart_with_ink("TEAL")));
  }
  // C, M, Y, K only.
  std::string cmyk_chart() const { return write_chart("cmyk_chart.txt", cgats_text(cmyk_lab_chart())); }

  std::string write_chart(const std::string& name, const std::string& text) const {
    const std::string path = (charts_ / name).string();
    write_text(path, text);
    return path;
  }

  // The remembered folder under `group` in $XDG_CONFIG_HOME/ZELVO/ZELVO.conf.
  QString remembered_folder(const QString& group) const {
    QSettings store(QString::fromStdString((config_home_ / "ZELVO" / "ZELVO.conf").string()), QSettings::IniFormat);
    return store.value(group + "/lastMeasurementDir").toString();
  }

  std::filesystem::path charts_;
};

// Picks `path` in the next file dialog, noting the folder it started in.
inline ModalStep choose_file_step(const std::string& path, QString* start_folder = nullptr) {
  return {[](QWidget* modal) { return qobject_cast<QFileDialog*>(modal) != nullptr; },
          [path, start_folder](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (start_folder != nullptr) *start_folder = dialog->directory().absolutePath();
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            name->setText(QString::fromStdString(path));
            click_button(dialog, "Open");
          }};
}

// Closes the next file dialog without a file.
inline ModalStep cancel_file_step() {
  return {[](QWidget* modal) { return qobject_cast<QFileDialog*>(modal) != nullptr; },
          [](QWidget* modal) { QMetaObject::invokeMethod(modal, "reject"); }};
}

// In "Map Measurement Channels": each row's choice by its file channel label,
// then "Apply" (or "Cancel").
inline ModalStep map_channels_step(std::vector<std::pair<QString, QString>> choices, bool apply = true,
                                   std::vector<QString>* offered = nullptr) {
  return on_window("Map Measurement Channels", [choices, apply, offered](QWidget* dialog) {
    auto* grid = dialog->findChild<QGridLayout*>();
    ASSERT_NE(grid, nullptr);
    for (int row = 1; row < grid->rowCount(); ++row) {
      auto* label = qobject_cast<QLabel*>(grid->itemAtPosition(row, 0)->widget());
      auto* combo = qobject_cast<QComboBox*>(grid->itemAtPosition(row, 1)->widget());
      ASSERT_NE(label, nullptr);
      ASSERT_NE(combo, nullptr);
      if (offered != nullptr && offered->empty()) {
        for (int i = 0; i < combo->count(); ++i) offered->push_back(combo->itemText(i));
      }
      for (const auto& [file_channel, printer_channel] : choices) {
        if (label->text() == file_channel) combo->setCurrentIndex(combo->findText(printer_channel));
      }
    }
    click_button(dialog, apply ? "Apply" : "Cancel");
  });
}

// How many pixels of `area` (inside `image`) are exactly `rgb`.
inline int pixels_in(const RgbImage& image, const QRect& area, std::uint32_t rgb) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                       static_cast<std::size_t>(x)] == rgb)
        ++count;
    }
  }
  return count;
}

// A copy of the screenshot in "screenshots/<name>.png" beside the test
// programs, for people to look at after the run.
inline void keep_beside_test_programs(const RgbImage& shot, const std::string& name) {
  const auto kept = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "screenshots";
  std::filesystem::create_directories(kept);
  save_png(shot, (kept / (name + ".png")).string());
}

}  // namespace qor::test
