#pragma once

// The card each row of the preparation list shows, made from the row alone:
// file and nest-file cards with their thumbnail, texts, badges and quantity
// controls, nest cards with their mode, expand and ungroup buttons. The
// cards know nothing of the list that holds them; their buttons answer
// through the actions they were made with. UI thread only.

#include "gui/runtime/main_window_snapshot.h"
#include "gui/text/ui_language.h"
#include "gui/text/ui_text_id.h"

#include <QColor>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class QFrame;
class QWidget;

namespace qor::qtui {

// "zelvo-prep-state|id=...|kind=...|title=...|path=...|quantity=...|selected=..."
QString preparation_state_record(const PreparationRow& row, bool selected);
// The same record of a card, read from its row properties.
QString preparation_card_state_record(const QWidget* card, bool selected);
// The rules of the preparation cards and their controls.
QString preparation_card_style_sheet();
// Colour of the dpi badge for a "dpi:<n>" state or a colour word.
QColor dpi_badge_color(const QString& dpi_state);
QColor blend_colors(const QColor& from, const QColor& to, double fraction);

// What a card's buttons and quantity controls answer. Either may be empty.
struct PreparationCardActions {
  // A button's row action ("delete", "toggle", "set_nest_mode:box", ...).
  std::function<void(const std::string& row_id, const char* action)> row_action;
  // Copies typed or stepped on the card (1..999).
  std::function<void(const QString& row_id, int quantity)> copies_typed;
};

// The grouped mode's word on film, under its name on the mode button: it lays
// blocks of each design's copies, which saves film only where designs have
// several.
inline constexpr const char* kGroupedNestingSavesFilm =
    "Keeps the copies of each design together: it saves film on designs of several copies. For designs of one "
    "copy each, Vector nesting uses less film.";

class PreparationCards {
 public:
  PreparationCards(PreparationCardActions actions, UiLanguage language);

  // Cards made from now on speak it.
  void set_language(UiLanguage language) { language_ = language; }
  // The row's card, made inside `parent` (so that it takes the parent's
  // style sheet as it is made), showing `quantity` copies in place of the
  // row's own.
  QFrame* build(const PreparationRow& row, int quantity, QWidget* parent) const;

 private:
  void build_nest_card(QFrame* card, const PreparationRow& row) const;
  void build_file_card(QFrame* card, const PreparationRow& row, int quantity) const;
  QString label_text(UiTextId id) const;
  QString text_with_title(UiTextId id, const QString& title) const;
  QString bilingual(const char* english, const char* russian) const;

  // Shared with every connection of the cards' buttons, which may outlive
  // this object while the list that holds them is taken down.
  std::shared_ptr<const PreparationCardActions> actions_;
  UiLanguage language_;
};

}  // namespace qor::qtui
