#include "gui/qtui/dialogs/release_notes_view.h"

#include <QFile>
#include <QTextEdit>
#include <QUrl>
#include <QVariant>

namespace qor::qtui {

OwnResourcesDocument::OwnResourcesDocument(QObject* parent) : QTextDocument(parent) {}

OwnResourcesDocument::~OwnResourcesDocument() = default;

QVariant OwnResourcesDocument::loadResource(int, const QUrl& name) {
  // The base class would read local files (also for relative names) and
  // data: addresses; only the compiled-in resources are ours.
  QString path;
  if (name.scheme().compare(QLatin1String("qrc"), Qt::CaseInsensitive) == 0) {
    path = QLatin1Char(':') + name.path();
  } else if (name.scheme().isEmpty() && name.path().startsWith(QLatin1String(":/"))) {
    path = name.path();
  } else {
    return {};
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

QTextEdit* make_release_notes_view(QWidget* parent) {
  auto* view = new QTextEdit(parent);
  view->setDocument(new OwnResourcesDocument(view));
  view->setReadOnly(true);
  view->setAcceptRichText(false);
  return view;
}

}  // namespace qor::qtui
