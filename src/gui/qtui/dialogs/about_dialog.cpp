/*
 * Turns the running build's information and the interface texts into plain strings, then lays them
 * out in a modal dialog. The strings are gathered first in a content struct that holds no widgets,
 * so they can be produced without a QApplication in this code; the dialog's constructor only reads
 * them. Showing the box needs a QApplication, and both show functions check for one before a
 * widget is made. The call returns once the dialog's own event loop has ended.
 */
#include "gui/qtui/dialogs/about_dialog.h"

#include "core/build_info.h"
#include "gui/common/app_icon_xpm.h"
#include "gui/common/application_style.h"
#include "gui/common/message_boxes.h"
#include "gui/text/ui_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qor::qtui {
namespace {

QPixmap about_logo() {
  QPixmap logo(QStringLiteral(":/zelvo/ZELVO-LOGO.png"));
  // A pixmap whose resource is missing or cannot be decoded is null, not an error, so the XPM
  // compiled into the program takes its place.
  if (logo.isNull()) logo = QPixmap(detail::kAppIconXpm);
  return logo;
}

void add_wrapped_label(const std::string& text, QWidget* parent, QVBoxLayout* column) {
  auto* label = new QLabel(to_qstring(text), parent);
  label->setWordWrap(true);
  column->addWidget(label);
}

}  // namespace

AboutDialogContent about_dialog_content(UiLanguage language) {
  // Resolved once, so that every text, the translated channel and the language's own name below
  // agree on one language.
  const UiLanguage shown = ui_language_resolve(language);
  const auto text = [shown](UiTextId id) { return ui_text(id, shown); };
  const BuildInfo build = current_build_info();
  AboutDialogContent content;
  content.title = text(UiTextId::AboutDialogCaption);
  content.product_name = text(UiTextId::AboutDialogTitle);
  content.version_line = text(UiTextId::AboutDialogLabelVersion) + ": " + build.version;
  content.build_line = text(UiTextId::AboutDialogLabelBuildId) + ": " + build.build_id;
  // The language the box speaks, by its own name.
  // The channel token ("stable", "beta") in the box's language; an unknown one as it is.
  content.channel_line = text(UiTextId::AboutDialogLabelChannel) + ": " +
                         ui_translate_source_text(build.channel, shown) + " | " +
                         text(UiTextId::AboutDialogLabelLanguage) + ": " + ui_language_display_name(shown, shown);
  content.tagline = text(UiTextId::AboutDialogVendorLine);
  content.notice = text(UiTextId::AboutDialogNoticeAiUpscaling) + "\n" + text(UiTextId::AboutDialogNoticeVectorNesting) +
                   "\n" + text(UiTextId::AboutDialogNoticeDiagnostics) + "\n" +
                   text(UiTextId::AboutDialogNoticeQtRuntime);
  content.close_text = text(UiTextId::AboutDialogClose);
  return content;
}

// The texts are copied into the widgets here and no reference to `content` is kept, so it need not
// outlive the constructor. Widgets and layouts end up owned by the dialog and are deleted with it.
AboutQtDialog::AboutQtDialog(const AboutDialogContent& content) {
  prepare_dialog_window(this);
  setWindowTitle(to_qstring(content.title));
  setModal(true);
  setMinimumWidth(680);
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(28, 22, 28, 22);
  main->setSpacing(16);

  auto* header = new QHBoxLayout();
  header->setSpacing(14);
  main->addLayout(header);
  const QPixmap logo = about_logo();
  // Without a picture no empty label is added, and the text column takes the whole width of the
  // header.
  if (!logo.isNull()) {
    auto* picture = new QLabel(this);
    picture->setObjectName("aboutLogo");
    // The picture is 210 wide in a label of 230, so 20 pixels stay free on its right besides the
    // header's spacing of 14.
    picture->setPixmap(logo.scaledToWidth(210, Qt::SmoothTransformation));
    picture->setFixedWidth(230);
    picture->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->addWidget(picture);
  }
  auto* column = new QVBoxLayout();
  column->setSpacing(5);
  header->addLayout(column, 1);
  column->addWidget(make_heading_label(to_qstring(content.product_name), this));
  for (const std::string* line : {&content.version_line, &content.build_line, &content.channel_line, &content.tagline}) {
    add_wrapped_label(*line, this, column);
  }
  // Takes up the spare height, so the lines stay together at the top when the logo is taller than
  // they are.
  column->addStretch();

  auto* notice = new QPlainTextEdit(this);
  notice->setObjectName("aboutNotice");
  notice->setPlainText(to_qstring(content.notice));
  notice->setReadOnly(true);
  // Together with the missing text interaction this keeps the notice out of the tab order and its
  // text unselectable, as if it were a label that can scroll.
  notice->setFocusPolicy(Qt::NoFocus);
  notice->setTextInteractionFlags(Qt::NoTextInteraction);
  // The text area is the viewport, which has its own cursor; setting it on the edit itself would
  // leave the text beam.
  notice->viewport()->setCursor(Qt::ArrowCursor);
  notice->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  notice->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  notice->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  QFont small = notice->font();
  // A font sized in pixels reports a point size of -1 and is left alone. Otherwise 9 points become
  // 7, and 2.5 points stop at 1 because a size must stay above zero.
  if (small.pointSizeF() > 0) {
    small.setPointSizeF(std::max(1.0, small.pointSizeF() - 2));
    notice->setFont(small);
  }
  notice->setMinimumHeight(96);
  notice->setMaximumHeight(132);
  notice->setFrameShape(QFrame::NoFrame);
  notice->setStyleSheet(QStringLiteral(
      "QPlainTextEdit {  color: #8f99a3;  background: #171b20;  border: none;  padding: 8px;}"
      "QPlainTextEdit:focus {  border: none;}"));
  main->addWidget(notice);

  add_close_button_box(this, main, to_qstring(content.close_text))->setObjectName("aboutCloseButton");
}

AboutQtDialog::~AboutQtDialog() = default;

void run_about_dialog(const AboutDialogContent& content) {
  if (qt_application() == nullptr) return;
  AboutQtDialog dialog(content);
  (void)exec_fixed_dialog(dialog);
}

int show_about_dialog(UiLanguage language) {
  // Checked here as well because run_about_dialog returns nothing and would leave the caller
  // unable to tell that no box appeared.
  if (qt_application() == nullptr) return 1;
  run_about_dialog(about_dialog_content(language));
  return 0;
}

}  // namespace qor::qtui
