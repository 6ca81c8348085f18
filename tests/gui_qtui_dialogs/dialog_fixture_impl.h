#pragma once

#include <QFormLayout>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>

namespace qor::test {

inline std::string DialogTest::read_and_close(QWidget* widget) {
  auto* box = qobject_cast<QMessageBox*>(widget);
  EXPECT_NE(box, nullptr);
  if (box == nullptr) return {};
  const std::string text = box->text().toStdString();
  box->accept();
  return text;
}

namespace detail {

// The item after the label in the layout that holds it, searched through nested layouts.
inline QWidget* next_in_layout(QLayout* layout, QLabel* label) {
  if (layout == nullptr) return nullptr;
  if (auto* form = qobject_cast<QFormLayout*>(layout)) {
    for (int row = 0; row < form->rowCount(); ++row) {
      QLayoutItem* l = form->itemAt(row, QFormLayout::LabelRole);
      QLayoutItem* f = form->itemAt(row, QFormLayout::FieldRole);
      if (l != nullptr && l->widget() == label && f != nullptr) {
        if (f->widget() != nullptr) return f->widget();
        if (f->layout() != nullptr && f->layout()->count() > 0) return f->layout()->itemAt(0)->widget();
      }
    }
  }
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (item->widget() == label && i + 1 < layout->count()) {
      for (int j = i + 1; j < layout->count(); ++j) {
        if (QWidget* w = layout->itemAt(j)->widget()) return w;
      }
    }
    if (QWidget* found = next_in_layout(item->layout(), label)) return found;
    if (item->widget() != nullptr && item->widget()->layout() != nullptr) {
      if (QWidget* found = next_in_layout(item->widget()->layout(), label)) return found;
    }
  }
  return nullptr;
}

}  // namespace detail

template <typename T>
T* field_after_label(QWidget* dialog, const QString& label_text) {
  for (QLabel* label : dialog->findChildren<QLabel*>()) {
    if (label->text() != label_text) continue;
    // From the label's own widget up: a dialog too tall for its screen holds
    // its body in a scroll area, whose layout is not under the dialog's.
    for (QWidget* holder = label->parentWidget(); holder != nullptr; holder = holder->parentWidget()) {
      if (auto* field = qobject_cast<T*>(detail::next_in_layout(holder->layout(), label))) return field;
      if (holder == dialog) break;
    }
  }
  ADD_FAILURE() << "no field after \"" << label_text.toStdString() << "\"";
  return nullptr;
}

}  // namespace qor::test
