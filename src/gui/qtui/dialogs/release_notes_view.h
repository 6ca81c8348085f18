#pragma once

// The read-only editor that shows release notes. The notes come from the
// update service or from a file beside the program and may be HTML, so the
// editor's document loads no resource from outside the program's own Qt
// resources: no file, no network address, no inline data.

#include <QTextDocument>

class QTextEdit;
class QWidget;

namespace qor::qtui {

class OwnResourcesDocument : public QTextDocument {
 public:
  explicit OwnResourcesDocument(QObject* parent);
  ~OwnResourcesDocument() override;

 protected:
  // Resources of ":/" and "qrc:" only; anything else is an empty answer.
  QVariant loadResource(int type, const QUrl& name) override;
};

// Read-only, rich text refused from paste and drop, on an OwnResourcesDocument.
QTextEdit* make_release_notes_view(QWidget* parent);

}  // namespace qor::qtui
