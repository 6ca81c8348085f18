// What the GUI helpers answer when the process has no QApplication, and the
// helpers that need none.
#include "gui/common/application_style.h"
#include "gui/common/file_dialogs.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

namespace qor::qtui {
namespace {

TEST(NoApplication, ChoosersShowNothingAndEmptyTheirOutputs) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  EXPECT_EQ(qt_application(), nullptr);
  std::string path = "stale";
  std::vector<std::string> paths = {"stale", "older"};
  EXPECT_FALSE(choose_folder(0, u"Add folder", "/tmp", path));
  EXPECT_EQ(path, "");
  path = "stale";
  EXPECT_FALSE(choose_open_file(0, u"Import Linearization", nullptr, path));
  EXPECT_EQ(path, "");
  EXPECT_FALSE(choose_open_files(0, nullptr, nullptr, paths));
  EXPECT_TRUE(paths.empty());
  path = "stale";
  EXPECT_FALSE(choose_save_file(0, u"Export Linearization", nullptr, u"qorlin", u"linearization.qorlin", path));
  EXPECT_EQ(path, "");
}

TEST(NoApplication, PlainQCoreApplicationIsNoGuiApplication) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication core(argc, argv);
  EXPECT_EQ(qt_application(), nullptr);
  std::string path = "stale";
  EXPECT_FALSE(choose_folder(0, u"Add folder", "/tmp", path));
  EXPECT_EQ(path, "");
}

TEST(FileDialogFilters, BuildsQtNameFilters) {
  const struct {
    const char* name;
    const char16_t* filters;
    const char* expected;
  } cases[] = {
      {"add archive", u"ZIP Archives (*.zip)\0*.zip\0All files\0*.*\0",
       "ZIP Archives (*.zip);;All files (*.*)"},
      {"pattern added in parentheses, in Qt's form",
       u"Supported files\0*.png;*.jpg;*.jpeg;*.tif;*.tiff;*.psd;*.psb;*.pdf\0",
       "Supported files (*.png *.jpg *.jpeg *.tif *.tiff *.psd *.psb *.pdf)"},
      {"a description's own list gives way to the patterns",
       u"Image/Archive Files (*.tif;*.png;*.zip)\0*.tif;*.png;*.zip\0", "Image/Archive Files (*.tif *.png *.zip)"},
      {"empty patterns between separators dropped", u"Prints\0;*.prt;; *.PRT ;\0", "Prints (*.prt *.PRT)"},
      {"empty first pattern ends the walk", u"Images\0\0PNG\0*.png\0", "All Files (*.*)"},
      {"empty filter list", u"\0", "All Files (*.*)"},
      {"blank pair skipped, texts trimmed", u"  \0*.x\0 PNG files \0 *.png \0", "PNG files (*.png)"},
      {"only a blank pair", u"Doc\0   \0", "All Files (*.*)"},
      {"non-ASCII description", u"Файлы печати\0*.prt\0", "Файлы печати (*.prt)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file_dialog_filters(c.filters), QString::fromUtf8(c.expected));
  }
  EXPECT_EQ(file_dialog_filters(nullptr), "All Files (*.*)");
}

TEST(FileDialogFilters, TheImportFilterListsTheArtworkFiles) {
  // What the file dialog lists: the patterns Qt reads from the filter's
  // parentheses, split at spaces. Semicolon-joined patterns matched no file.
  const QString filter = file_dialog_filters(
      u"Image/Archive Files (*.tif;*.tiff;*.psd;*.psb;*.png;*.jpg;*.jpeg;*.bmp;*.webp;*.pdf;*.zip)\0"
      u"*.tif;*.tiff;*.psd;*.psb;*.png;*.jpg;*.jpeg;*.bmp;*.webp;*.pdf;*.zip\0");
  const qsizetype open = filter.lastIndexOf(u'(');
  ASSERT_GT(open, 0);
  const QStringList patterns = filter.mid(open + 1, filter.size() - open - 2).split(u' ', Qt::SkipEmptyParts);
  for (const char* name : {"badge.png", "scan.tiff", "layers.psd", "sheet.pdf", "pack.zip", "photo.jpeg"}) {
    EXPECT_TRUE(QDir::match(patterns, QString::fromUtf8(name))) << name;
  }
  EXPECT_FALSE(QDir::match(patterns, QStringLiteral("notes.txt")));
}

TEST(SavePath, SuffixAndNameCompletion) {
  EXPECT_EQ(normalize_default_suffix(u"  ..png "), "png");
  EXPECT_EQ(normalize_default_suffix(u"prt"), "prt");
  EXPECT_EQ(normalize_default_suffix(u" . "), "");
  EXPECT_EQ(normalize_default_suffix(nullptr), "");

  const struct {
    const char* path;
    const char* suffix;
    const char* name;
    const char* expected;
  } cases[] = {
      {"out/", "png", "", "out/untitled.png"},
      {"out/", "png", " job ", "out/job.png"},
      {"a.prn", "prt", "x", "a.prn"},
      {"a", "prt", "", "a.prt"},
      {"", "prt", "x", ""},
      {"dir.v2/a", "prt", "", "dir.v2/a.prt"},
      {"out/", "", "", "out/untitled"},
      {"out/", "qorcolor", "color_config.qorcolor", "out/color_config.qorcolor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " | " + c.suffix + " | " + c.name);
    EXPECT_EQ(complete_save_path(c.path, c.suffix, c.name), c.expected);
  }
}

}  // namespace
}  // namespace qor::qtui
