// What the GUI helpers answer when the process has no QApplication, and the
// helpers that need none.
#include "gui/common/application_style.h"
#include "gui/common/file_dialogs.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

namespace qor::qtui {
namespace {

// Every output starts with stale text, so an empty one afterwards proves that the chooser cleared
// it. A caller that ignores the false result then cannot pick up the path of an earlier choice.
TEST(NoApplication, ChoosersShowNothingAndEmptyTheirOutputs) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  EXPECT_EQ(qt_application(), nullptr);
  std::string path = "stale";
  std::vector<std::string> paths = {"stale", "older"};
  EXPECT_FALSE(choose_folder(0, u"Add folder", "/tmp", path));
  EXPECT_EQ(path, "");
  path = "stale";
  EXPECT_FALSE(choose_open_file(0, u"Import Linearization", {}, path));
  EXPECT_EQ(path, "");
  // A null title is accepted here as well, and both old entries of the list are dropped.
  EXPECT_FALSE(choose_open_files(0, nullptr, {}, paths));
  EXPECT_TRUE(paths.empty());
  path = "stale";
  // The suggested name must not leak into the output: without a dialog the path is empty, not
  // "linearization.qorlin".
  EXPECT_FALSE(choose_save_file(0, u"Export Linearization", {}, u"qorlin", u"linearization.qorlin", path));
  EXPECT_EQ(path, "");
}

TEST(NoApplication, PlainQCoreApplicationIsNoGuiApplication) {
  // Qt keeps references to argc and argv for as long as the application lives, so they are
  // declared before it and destroyed after it.
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication core(argc, argv);
  EXPECT_EQ(qt_application(), nullptr);
  std::string path = "stale";
  EXPECT_FALSE(choose_folder(0, u"Add folder", "/tmp", path));
  EXPECT_EQ(path, "");
}

// The English filter texts, as the program's choosers show them.
TEST(FileDialogFilters, BuildsQtNameFilters) {
  using gui::FileFilterKind;
  // Qt separates whole filters with ";;" and the patterns inside one filter with spaces. An empty
  // list still has to give a usable filter, hence the "All Files" case.
  const struct {
    const char* name;
    gui::FileFilters filters;
    const char* expected;
  } cases[] = {
      {"add archive", {FileFilterKind::zip_archives, FileFilterKind::all_files},
       "ZIP Archives (*.zip);;All Files (*)"},
      {"measurement files", {FileFilterKind::supported_files},
       "Supported files (*.png *.jpg *.jpeg *.tif *.tiff *.psd *.psb *.pdf)"},
      {"none lists all files", {}, "All Files (*)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file_dialog_filters(c.filters, UiLanguage::english), QString::fromUtf8(c.expected));
  }
}

TEST(FileDialogFilters, TheImportFilterListsTheArtworkFiles) {
  // What the file dialog lists: the patterns Qt reads from the filter's
  // parentheses, split at spaces. Semicolon-joined patterns matched no file.
  const QString filter = file_dialog_filters({gui::FileFilterKind::image_or_archive_files}, UiLanguage::english);
  // The last parenthesis is used because a label could contain one too. For "ZIP Archives (*.zip)"
  // it is at index 13 of 20 characters, so mid(14, 5) yields "*.zip" without the closing
  // parenthesis.
  const qsizetype open = filter.lastIndexOf(u'(');
  ASSERT_GT(open, 0);
  const QStringList patterns = filter.mid(open + 1, filter.size() - open - 2).split(u' ', Qt::SkipEmptyParts);
  for (const char* name : {"badge.png", "scan.tiff", "layers.psd", "sheet.pdf", "pack.zip", "photo.jpeg"}) {
    EXPECT_TRUE(QDir::match(patterns, QString::fromUtf8(name))) << name;
  }
  // A name outside the list has to fail, or a catch-all pattern would pass the loop above
  // unnoticed.
  EXPECT_FALSE(QDir::match(patterns, QStringLiteral("notes.txt")));
}

// A suffix is stored without spaces at its ends or leading dots: "  ..png " becomes "png", and " .
// " has nothing left and becomes empty, as does a null pointer.
TEST(SavePath, SuffixAndNameCompletion) {
  EXPECT_EQ(normalize_default_suffix(u"  ..png "), "png");
  EXPECT_EQ(normalize_default_suffix(u"prt"), "prt");
  EXPECT_EQ(normalize_default_suffix(u" . "), "");
  EXPECT_EQ(normalize_default_suffix(nullptr), "");

  // A path ending in a slash gets the trimmed name, or "untitled" when there is none. The suffix
  // is added only where the file name has none: "a.prn" stays although "prt" is asked for, and
  // "color_config.qorcolor" is not doubled. The dot in "dir.v2/a" belongs to the folder, so that
  // file still gets ".prt". An empty path stays empty even when a name is given.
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
