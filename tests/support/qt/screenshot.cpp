/*
 * Renders a widget into plain 0xRRGGBB pixels, rows top first, and stores the same picture as a
 * PNG under the private test folder.
 */
#include "support/qt/screenshot.h"

#include "support/temp_dir.h"

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <filesystem>

namespace qor::test {

RgbImage grab_widget(QWidget& widget, const std::string& name) {
  const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
  RgbImage out;
  out.width = image.width();
  // Sizes come from the grabbed image, not the widget, since a scaled display yields more pixels
  // than the widget's logical size.
  out.height = image.height();
  out.pixels.reserve(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    // The mask drops the unused top byte of RGB32, so pixels compare equal to plain colour values
    // such as 0xFF0000.
    for (int x = 0; x < image.width(); ++x) out.pixels.push_back(row[x] & 0xFFFFFFu);
  }
  const auto folder = private_temp_root() / "screenshots";
  std::filesystem::create_directories(folder);
  // A widget of zero size gives an empty image and no file.
  if (!out.pixels.empty()) save_png(out, (folder / (name + ".png")).string());
  return out;
}

}  // namespace qor::test
