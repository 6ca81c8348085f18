#pragma once

// The one way a catalogue text takes its value: the first "{count}" or
// "{title}" it holds is replaced, and a text without it stays as it is.

#include <QString>
#include <QStringView>

namespace qor::qtui {

inline QString fill_placeholder(QString text, QStringView placeholder, const QString& value) {
  const qsizetype at = text.indexOf(placeholder);
  if (at >= 0) text.replace(at, placeholder.size(), value);
  return text;
}

}  // namespace qor::qtui
