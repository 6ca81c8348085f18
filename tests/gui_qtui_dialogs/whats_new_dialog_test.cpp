// The What's New box, and what the release-notes editors of What's New and
// the Update dialog may load: the program's own resources, nothing from disk.

#include "gui/qtui/dialogs/update_dialog.h"
#include "gui/qtui/dialogs/whats_new_dialog.h"

#include "gui_qtui_dialogs/dialog_fixture.h"
#include "support/temp_dir.h"

#include <QImage>
#include <QLabel>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>

namespace qor::test {
namespace {

// The caption and button text are fixed because the steps find the window by "What's New" and the
// button by "Close".
qtui::WhatsNewDialogModel model(std::string heading, std::string body) {
  return {"What's New", std::move(heading), std::move(body), "Close"};
}

TEST(WhatsNewDialog, TheHeadingIsShownOnlyWhenThereIsOneAndCloseAccepts) {
  const struct {
    std::string heading;
    bool shown;
  } cases[] = {{"ZELVO 2.4.0", true}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.heading);
    bool heading_seen = false;
    QString heading_text;
    QString body;
    QSize size;
    RgbImage shot;
    ModalSteps steps({on_window("What's New", [&](QWidget* dialog) {
      auto* heading = dialog->findChild<QLabel*>("whatsNewHeading");
      // A label that is missing and one that is hidden both count as no heading, so the test does
      // not tie the dialog to either way.
      heading_seen = heading != nullptr && heading->isVisible();
      if (heading != nullptr) heading_text = heading->text();
      // toPlainText() gives line breaks back as "\n", so the two-line body can be compared with
      // the text that was passed in.
      body = dialog->findChild<QTextEdit*>("whatsNewBody")->toPlainText();
      size = dialog->size();
      if (c.shown) shot = grab_widget(*dialog, "whats_new_dialog");
      QTest::mouseClick(child_with_text<QPushButton>(dialog, "Close"), Qt::LeftButton);
    })});
    // Closing by the button must give true; the Escape run after the loop is the counterpart that
    // gives false.
    EXPECT_TRUE(qtui::run_whats_new_dialog(model(c.heading, "Faster nesting.\nSafer imports.")));
    EXPECT_TRUE(steps.finished());
    EXPECT_EQ(heading_seen, c.shown);
    if (c.shown) {
      EXPECT_EQ(heading_text, QString::fromStdString(c.heading));
      EXPECT_FALSE(is_single_colour(shot));
    }
    EXPECT_EQ(body, "Faster nesting.\nSafer imports.");
    // A lower bound only: the dialog may open larger than 680 by 460.
    EXPECT_GE(size.width(), 680);
    EXPECT_GE(size.height(), 460);
  }
  ModalSteps escape({on_window("What's New", [](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); })});
  EXPECT_FALSE(qtui::run_whats_new_dialog(model("x", "y")));
  EXPECT_TRUE(escape.finished());
}

TEST(ReleaseNotesView, NotesLoadOnlyTheProgramsOwnResourcesInBothDialogs) {
  const std::filesystem::path picture = make_temp_dir("notes") / "outside.png";
  // A real, readable picture is written, so a refused load cannot be explained by a missing or
  // broken file.
  QImage(8, 8, QImage::Format_RGB32).save(QString::fromStdString(picture.string()), "PNG");
  const QUrl outside = QUrl::fromLocalFile(QString::fromStdString(picture.string()));
  // An ordinary document would read the file: the case below means something.
  QTextDocument ordinary;
  ASSERT_TRUE(ordinary.resource(QTextDocument::ImageResource, outside).isValid());

  // Three sources in one text: the file by its full URL, the same file by a relative name, and a
  // picture from the program's resources.
  const std::string html = "<p>New:</p><img src=\"" + outside.toString().toStdString() +
                           "\"><img src=\"outside.png\"><img src=\"qrc:/zelvo/ZV-ico.png\">";
  // Neither dialog is run; the documents inside their editors are queried directly.
  qtui::WhatsNewQtDialog whats_new(model("Notes", html));
  qtui::UpdateDialogCallbacks callbacks;
  callbacks.view_model = [&] {
    gui::runtime::UpdateDialogViewModel m;
    m.release_notes = html;
    m.update_available = true;
    return m;
  };
  qtui::UpdateQtDialog update(callbacks);
  const struct {
    const char* dialog;
    QTextEdit* view;
  } cases[] = {{"what's new", whats_new.findChild<QTextEdit*>("whatsNewBody")},
               {"update", update.findChild<QTextEdit*>("updateReleaseNotes")}};
  // A failed ASSERT leaves only this lambda, so the second dialog is still tested.
  for (const auto& c : cases) [&] {
    SCOPED_TRACE(c.dialog);
    ASSERT_NE(c.view, nullptr);
    c.view->show();
    QTextDocument* document = c.view->document();
    // With this base the relative name points at the real file, so its refusal below means
    // something. The trailing slash matters: without it, resolving "outside.png" would replace the
    // folder's own name and miss the picture.
    document->setBaseUrl(QUrl::fromLocalFile(QString::fromStdString(picture.parent_path().string() + "/")));
    EXPECT_FALSE(document->resource(QTextDocument::ImageResource, outside).isValid());
    EXPECT_FALSE(document->resource(QTextDocument::ImageResource, QUrl("outside.png")).isValid());
    // Inline data is refused as well, although it touches no file.
    EXPECT_FALSE(document->resource(QTextDocument::ImageResource, QUrl("data:image/png;base64,iVBORw0KGgo=")).isValid());
    // Shows that the view does not simply refuse everything.
    EXPECT_TRUE(document->resource(QTextDocument::ImageResource, QUrl("qrc:/zelvo/ZV-ico.png")).isValid());
    EXPECT_TRUE(c.view->toHtml().contains("outside.png"));  // the notes themselves are kept
  }();
}

}  // namespace
}  // namespace qor::test
