// Opens the real main window in Chinese on the display it is given (xcb),
// saves the window as the X server shows it to the PNG file named by its
// second argument, and reports for the texts the window draws in Chinese
// whether the fonts Qt picks for them have the glyphs:
//   sample=<where> text=<text> families=<the installed families for Chinese>
//          unlike_missing=<0|1> distinct=<0|1>
// unlike_missing: the text is drawn otherwise than characters no font has
// (drawn as boxes);
// distinct: two different characters are drawn differently (boxes are alike).
// Then "window=<width>x<height> saved=<0|1> colours=<n, at most 64>".
// Argument 1 is the language folder.

#include "gui/common/application_style.h"
#include "gui/qtui/main_window/main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

QString han_only(const QString& text) {
  QString han;
  for (const QChar c : text) {
    if (c.script() == QChar::Script_Han) han += c;
  }
  return han;
}

QImage render_text(const QFont& font, const QString& text) {
  QImage image(24 + 48 * static_cast<int>(text.size()), 64, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  QFont big = font;
  big.setPixelSize(32);
  painter.setFont(big);
  painter.setPen(Qt::black);
  painter.drawText(image.rect(), Qt::AlignCenter, text);
  return image;
}

void report(const char* where, const QFont& font, const QString& text) {
  const QString han = han_only(text);
  if (han.size() < 2) {
    std::printf("sample=%s text=%s families= unlike_missing=0 distinct=0\n", where,
                text.toUtf8().constData());
    return;
  }
  // Private-use characters: no installed font draws them, so Qt draws its boxes.
  const QString missing(han.size(), QChar(0xE000));
  const bool unlike_missing = render_text(font, han) != render_text(font, missing);
  const bool distinct = render_text(font, han.left(1)) != render_text(font, han.mid(1, 1));
  const QString family = QFontDatabase::families(QFontDatabase::SimplifiedChinese).join(u',');
  std::printf("sample=%s text=%s families=%s unlike_missing=%d distinct=%d\n", where, text.toUtf8().constData(),
              family.toUtf8().constData(), unlike_missing ? 1 : 0, distinct ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: cjk_window_probe <language folder> <png>\n");
    return 2;
  }
  setenv("QOR_UI_LANG_DIR", argv[1], 1);
  QApplication app(argc, argv);
  qor::qtui::apply_application_identity(app);

  qor::qtui::MainWindowSnapshot snapshot;
  qor::qtui::MainWindowCallbacks callbacks;
  callbacks.auto_refresh = false;
  callbacks.snapshot = [&snapshot] { return snapshot; };
  callbacks.ui_language = [] { return qor::qtui::UiLanguage::chinese; };
  qor::qtui::QtMainWindowPreview window(snapshot, std::move(callbacks));
  window.resize(1240, 800);
  window.show();
  window.refresh_from_runtime();
  QElapsedTimer clock;
  clock.start();
  while ((window.windowHandle() == nullptr || !window.windowHandle()->isExposed()) && clock.elapsed() < 10000) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  // A few more rounds so that the first paint has reached the server.
  for (QElapsedTimer settle; !settle.isValid() || settle.elapsed() < 500;) {
    if (!settle.isValid()) settle.start();
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }

  report("menu", window.menuBar()->font(), window.menuBar()->actions().value(0) != nullptr
                                               ? window.menuBar()->actions().value(0)->text()
                                               : QString());
  report("send_button", window.action_button()->font(), window.action_button()->text());
  report("files_header", window.preparation_header()->font(), window.preparation_header()->text());

  const QPixmap shot = window.screen()->grabWindow(window.winId());
  const bool saved = !shot.isNull() && shot.save(QString::fromLocal8Bit(argv[2]), "PNG");
  // A window the server has drawn has many colours; an unpainted one has one.
  const QImage image = shot.toImage().convertToFormat(QImage::Format_RGB32);
  std::vector<QRgb> colours;
  for (int y = 0; y < image.height() && colours.size() < 64; y += 4) {
    for (int x = 0; x < image.width() && colours.size() < 64; x += 4) {
      const QRgb c = image.pixel(x, y);
      if (std::find(colours.begin(), colours.end(), c) == colours.end()) colours.push_back(c);
    }
  }
  std::printf("window=%dx%d saved=%d colours=%zu\n", shot.width(), shot.height(), saved ? 1 : 0, colours.size());
  std::fflush(stdout);
  return 0;
}
