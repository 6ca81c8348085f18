#pragma once

// Finding things in the preview's effect panels as a test reads them: the
// open effect menu of an anchor and the field of a labelled form row.

#include <QFormLayout>
#include <QLabel>
#include <QMenu>
#include <QString>
#include <QWidget>

namespace qor::test {

// The effect menu open on the anchor (closed ones may wait for their deletion).
inline QMenu* open_effect_menu(QWidget* anchor) {
  for (QMenu* menu : anchor->findChildren<QMenu*>("previewEffectMenu")) {
    if (menu->isVisible()) return menu;
  }
  return nullptr;
}

// The field of the form row labelled `label`, or null.
template <typename T>
T* form_field(QWidget* panel, const QString& label) {
  if (panel == nullptr) return nullptr;
  for (auto* form : panel->findChildren<QFormLayout*>()) {
    for (int row = 0; row < form->rowCount(); ++row) {
      auto* text = form->itemAt(row, QFormLayout::LabelRole);
      auto* field = form->itemAt(row, QFormLayout::FieldRole);
      auto* name = text != nullptr ? qobject_cast<QLabel*>(text->widget()) : nullptr;
      if (name != nullptr && name->text() == label && field != nullptr) return qobject_cast<T*>(field->widget());
    }
  }
  return nullptr;
}

}  // namespace qor::test
