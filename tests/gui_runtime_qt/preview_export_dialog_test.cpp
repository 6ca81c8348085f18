// The processed PNG export through the real save chooser on the offscreen
// platform, as an operator uses it: the chooser is found by its title, offers
// the name by the row's effects, is shown (its screenshot is not blank), is
// given a path in the test's folder and accepted; the PNG is written at the
// resolution its pixels were rendered at.

#include "gui/runtime/runtime_state.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/row_stores.h"
#include "gui_runtime/runtime_service_fixture.h"

#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "imaging/png/png_io.h"
#include "support/qt/modal_driver.h"
#include "support/qt/screenshot.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLineEdit>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace qor::test {
namespace {

namespace fs = std::filesystem;

// The pixels per metre of the file's pHYs chunk (0 without one).
std::uint32_t phys_x(const fs::path& png) {
  std::ifstream in(png, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto at = bytes.find("pHYs");
  if (at == std::string::npos || at + 8 > bytes.size()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 4 + i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

TEST_F(RuntimeServiceTest, TheProcessedPngIsSavedWhereTheOperatorChoseInTheRealChooser) {
  const fs::path folder = make_temp_dir("export");
  // A 2 x 3 in file of 1200 x 1800 px.
  const fs::path source = folder / "Logo.png";
  std::string error;
  ASSERT_TRUE(write_png_file(source.string(), 1200, 1800, 600.0f, std::vector<std::uint8_t>(1200u * 1800u * 4u, 255),
                             &error))
      << error;
  RuntimeUnderTest service;
  qtui::PreparationRow row;
  row.id = "file:1";
  row.kind = "file";
  row.title = "Logo.png";
  row.quantity = 1;
  service.preparation().push(row);
  gui::runtime::RuntimeFilePreviewMeta meta;
  meta.valid = true;
  meta.path = source.string();
  meta.width_px = 1200;
  meta.height_px = 1800;
  meta.dpi_x = meta.dpi_y = 600.0f;
  meta.width_in = 2.0f;
  meta.height_in = 3.0f;
  service.row_stores().edit_file_meta("file:1") = meta;

  const fs::path target = folder / "saved.png";
  QString title;
  QString offered;
  RgbImage shot;
  ModalDriver driver([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr) << "the modal window is not a file dialog";
    title = dialog->windowTitle();
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    offered = name->text();
    shot = grab_widget(*dialog, "save_processed_png");
    // As pasted: typing would open the name completer's popup over the buttons.
    name->setText(QString::fromStdString(target.string()));
    click_button(dialog, "Save");
  });
  const auto result = export_processed_preview_png(service, "file:1", {});
  ASSERT_TRUE(driver.ran());
  EXPECT_EQ(title, "Save processed PNG");
  EXPECT_EQ(offered, "Logo-rip-source.png");
  EXPECT_FALSE(is_single_colour(shot));
  EXPECT_TRUE(fs::is_regular_file(private_temp_root() / "screenshots" / "save_processed_png.png"));

  EXPECT_EQ(result.status, 0) << result.message;
  EXPECT_EQ(result.key, "product_gui_runtime.preview_export");
  EXPECT_EQ(result.message, "Processed preview PNG exported.");
  const auto events = service.runtime_state().events();
  EXPECT_NE(std::find_if(events.begin(), events.end(),
                         [&](const auto& e) { return e.text == "Processed preview PNG exported: " + target.string(); }),
            events.end());
  const ImageProbeInfo info = probe_png_info(target.string());
  EXPECT_EQ(info.width, 600u);
  EXPECT_EQ(info.height, 900u);
  EXPECT_EQ(phys_x(target), 11811u);  // 300 dpi
}

}  // namespace
}  // namespace qor::test
