// The card each row of the preparation list shows: file and nest-file cards
// with their thumbnail, texts, badges and quantity controls, nest cards with
// their mode, expand and ungroup buttons, and the records and style sheet
// they carry. Buttons and quantity edits leave the card through its actions.

#include "gui/qtui/preparation/internal/preparation_cards.h"

#include "gui/common/dialog_helpers.h"
#include "gui/qtui/shared/placeholder_text.h"
#include "gui/qtui/preview/preview_canvas.h"
#include "gui/qtui/shared/elided_label.h"
#include "gui/qtui/shared/glyph_icons.h"
#include "gui/text/ui_text.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QSpinBox>
#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qor::qtui {
namespace {

// Turns one PreparationRow into a card widget and wires its controls to the callbacks in
// PreparationCardActions. build() makes the frame, copies the row's fields into dynamic
// properties, installs the outer layout and then lets build_nest_card or build_file_card fill it.
// Those properties work twice: the selectors below match some of them, and
// preparation_card_state_record reads others back when the row is no longer at hand. Click
// handlers hold the shared actions and the row id by value, so they outlive both the row and the
// PreparationCards object. Buttons report through send_row_action, copy counts through
// type_copies.
const char* kCardStyle =
    "QFrame#prepCard {  background: #171b20;  border: none;  border-bottom: 1px solid #2b323a;}"
    "QFrame#prepCard[rowKind=\"nest\"] {  background: #242a31;}"
    "QFrame#prepCard[rowKind=\"nest_file\"] {  background: #1d2228;}"
    "QFrame#prepCard[selected=\"true\"] {  background: #1e4f80;}"
    "QFrame#prepCard[fitError=\"true\"] {  background: #3a2027;}"
    "QFrame#prepCard[fitError=\"true\"][selected=\"true\"] {  background: #56303a;}"
    "QLabel#prepThumb {  background: #14171c;  color: #8f99a3;  font-size: 10px;  border-radius: 3px;}"
    "QLabel#prepTitle {  color: #c8d0d8;  font-weight: 700;  background: transparent;}"
    "QLabel#prepMeta {  color: #8f99a3;  background: transparent;}"
    "QLabel#prepQty {  color: #c8d0d8;  font-weight: 700;  background: transparent;}"
    "QLabel#prepNestTitle {  color: #3f7fd6;  font-weight: 700;  background: transparent;}"
    "QFrame#prepNestChildGuide {  background: #3f7fd6;  border-radius: 1px;}"
    "QLabel#prepNestPill, QLabel#prepProgressPill {  background: #1d2228;  border-radius: 4px;  font-size: 10px;}"
    "QLabel#prepProgressText {  background: #2c333b;  border-radius: 4px;  font-size: 10px;}"
    "QFrame#prepCard QToolButton {  border: none;  border-radius: 3px;  background: transparent;  color: #c8d0d8;  "
    "font-weight: 400;}"
    "QFrame#prepCard QToolButton:hover {  background: #242a31;}"
    "QToolButton#prepDeleteButton:hover {  background: #3a2027;  color: #ff9aa3;}"
    "QToolButton#prepEditSingleButton {  background: transparent;  border: 1px solid transparent;  "
    "border-radius: 3px;  font-size: 9px;  font-weight: 700;  color: #c8d0d8;}"
    "QToolButton#prepEditSingleButton:hover {  background: #242a31;  border: 1px solid #2b323a;}"
    "QToolButton#prepEditSingleButton[active=\"true\"] {  background: #1d7bbe;  border: 1px solid #5ca7ff;  "
    "color: #ffffff;}"
    "QSpinBox#prepQtySpin {  background: transparent;  border: none;  font-weight: 700;  color: #c8d0d8;}"
    "QSpinBox#prepQtySpin:focus {  background: #14171c;  border: 1px solid #3f7fd6;  border-radius: 3px;}";

// The button is made without a parent and gets one when its layout joins the card's. The text is
// used only when the icon is null, so callers that pass a glyph pass empty text.
QToolButton* make_card_tool_button(const QString& text, const QString& tooltip, int width, int height,
                                   const QIcon& icon) {
  auto* button = new QToolButton;
  if (icon.isNull()) {
    button->setText(text);
  } else {
    button->setIcon(icon);
    // The icon stays 5 px smaller than the button on each axis but never under 10 px: a 24 by 22
    // button gets a 19 by 17 icon, a 16 by 18 one gets 11 by 13.
    button->setIconSize(QSize(std::max(width - 5, 10), std::max(height - 5, 10)));
  }
  button->setToolTip(tooltip);
  button->setAutoRaise(true);
  button->setFixedSize(width, height);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

QToolButton* make_prep_delete_button(const QString& tooltip) {
  QToolButton* button = make_card_tool_button({}, tooltip, 24, 22, glyph_icon(8, glyph_idle_color()));
  // The style sheet finds the button by this name to give it the red hover colours.
  button->setObjectName(QStringLiteral("prepDeleteButton"));
  return button;
}

QString action_record(const char* action, const PreparationRow& row) {
  // The multi-argument arg() fills all places in one pass, so a title that itself holds "%1" is
  // inserted as it stands and not expanded again.
  return QStringLiteral("zelvo-prep-action|action=%1|id=%2|title=%3")
      .arg(QString::fromLatin1(action), to_qstring(row.id), to_qstring(row.title));
}

// Cut with "…" when the card is narrower than the text: a plain label
// would widen the card past the list or run under the card's buttons.
QLabel* make_text_label(const QString& text, const QString& name) {
  // The label is always an ElidedLabel behind the QLabel pointer; build_file_card relies on that
  // when it casts a title back to set its elide mode.
  auto* label = new ElidedLabel(text);
  label->setObjectName(name);
  // Clicks on the text fall through to the widget beneath, so the label does not get in the way of
  // pressing the card. The nest title turns this off again.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->setFixedHeight(QFontMetrics(label->font()).height() + 1);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

// A card's badges in one row, each whole at its own size: when the row is
// narrower than all of them, the least telling go whole, last first, and
// the row's tool tip names them, so no badge is drawn cut.
class BadgeRow : public QWidget {
 public:
  // `badges` most telling first; `order` is where each stands in the row.
  BadgeRow(std::vector<QLabel*> badges, const std::vector<QLabel*>& order) : badges_(std::move(badges)) {
    setObjectName(QStringLiteral("prepBadgeRow"));
    // The row becomes the badges' parent and so their owner. Both lists must hold the same labels:
    // one missing from `order` would never be placed, one missing from `badges` would never be
    // shown.
    for (QLabel* badge : order) badge->setParent(this);
    order_ = order;
    // With the width policy ignored, the layout may give the row less than its hint, which is what
    // makes place() choose. The height stays fixed at the hint.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override {
    // Counts every badge, also those place() has hidden, so the wish for full width does not
    // shrink after a narrow resize.
    int width = 0;
    int height = 0;
    for (QLabel* badge : order_) {
      const QSize hint = badge->sizeHint();
      // The gap is added only between badges: widths of 20 and 30 give 20 + 3 + 30 = 53.
      width += hint.width() + (width > 0 ? kGap : 0);
      height = std::max(height, hint.height());
    }
    return {width, height};
  }
  // A minimum width of zero keeps the badges from holding the card wider than the list; the height
  // is still reserved in full.
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    place();
  }
  // No layout manages the badges, so besides a resize these events are the moments at which their
  // sizes are read again and the row is laid out anew.
  bool event(QEvent* event) override {
    // The badges' style sheets settle their sizes once the card is polished.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Polish) place();
    return QWidget::event(event);
  }

 private:
  static constexpr int kGap = 3;

  // Chooses which badges fit, then sets them from left to right. With widths 60, 12 and 40, most
  // telling first, all need 118 px; in a row of 100 px the last goes and the remaining 75 px fit.
  // If even the first is too wide, none is shown.
  void place() {
    // Serves only for membership tests. A set of pointers has no useful order, so positions come
    // from order_ and removals from badges_.
    std::set<QLabel*> shown(badges_.begin(), badges_.end());
    const auto width_of = [&] {
      int w = 0;
      for (QLabel* badge : order_) {
        if (shown.count(badge) != 0) w += badge->sizeHint().width() + (w > 0 ? kGap : 0);
      }
      return w;
    };
    QStringList left_out;
    // The needed width is measured again after each removal, since a removed badge takes its gap
    // with it. With nothing left it is zero, which ends the loop.
    for (auto it = badges_.rbegin(); it != badges_.rend() && width_of() > width(); ++it) {
      shown.erase(*it);
      // Badges are removed from the least telling upwards, so prepending makes the tool tip read
      // most telling first. An icon badge has no text and is named by its own tool tip.
      left_out.prepend((*it)->text().isEmpty() ? (*it)->toolTip() : (*it)->text());
    }
    int x = 0;
    for (QLabel* badge : order_) {
      const bool on = shown.count(badge) != 0;
      // A badge hidden by an earlier, narrower layout must be shown again here when the row has
      // grown.
      badge->setVisible(on);
      if (!on) continue;
      const QSize hint = badge->sizeHint();
      badge->setGeometry(x, (height() - hint.height()) / 2, hint.width(), hint.height());
      x += hint.width() + kGap;
    }
    // When everything fits the list is empty, which also clears the tip left by a narrower layout.
    setToolTip(left_out.join(QStringLiteral(", ")));
  }

  std::vector<QLabel*> badges_;
  std::vector<QLabel*> order_;
};

using Actions = std::shared_ptr<const PreparationCardActions>;

// Does nothing for a row without an id, a null action or a callback that was not set. The shared
// pointer itself is not tested, because the PreparationCards constructor always fills it.
void send_row_action(const Actions& actions, const std::string& row_id, const char* action) {
  if (row_id.empty() || action == nullptr || !actions->row_action) return;
  actions->row_action(row_id, action);
}

// Copy counts leave through here, limited to 1 to 999 like the spin box. An empty row id or an
// unset callback drops the change without a report.
void type_copies(const Actions& actions, const QString& row_id, int quantity) {
  if (row_id.isEmpty() || !actions->copies_typed) return;
  actions->copies_typed(row_id, std::clamp(quantity, 1, 999));
}

// Tries the preview image, then the shared pixel buffer, then the row's own pixels, and keeps the
// first that gives a pixmap. Both raw buffers are read with the source width and height. The
// result may be null, so the caller needs a fallback.
QPixmap card_thumbnail(const PreparationRow& row) {
  QPixmap pixmap = pixmap_from_preview_image(row.thumbnail);
  const int w = row.source_width_px;
  const int h = row.source_height_px;
  if (pixmap.isNull() && row.thumbnail_pixels_shared) pixmap = pixmap_from_pixels(*row.thumbnail_pixels_shared, w, h);
  if (pixmap.isNull()) pixmap = pixmap_from_pixels(row.thumbnail_pixels, w, h);
  return pixmap;
}

// The thumbnail over a light grey checkerboard: a black design, a white one
// and the clear parts of a design all stand out from the dark card.
QPixmap on_thumbnail_checkerboard(const QPixmap& design) {
  QPixmap out(design.size());
  // Taking over the design's pixel ratio makes the drawPixmap below put it on the board at its own
  // size, with no scaling on a high-density screen.
  out.setDevicePixelRatio(design.devicePixelRatio());
  QPainter painter(&out);
  constexpr int kCell = 6;
  const QColor light(0xb8, 0xbe, 0xc4);
  const QColor dark(0x8c, 0x93, 0x9b);
  // A new pixmap starts with undefined content, so the squares have to cover all of it; those that
  // pass the right or bottom edge are clipped.
  for (int y = 0; y < out.height(); y += kCell) {
    for (int x = 0; x < out.width(); x += kCell) {
      // The parity of column plus row alternates the shades: cell (0,0) gives 0 and is light,
      // (1,0) gives 1 and is dark, (1,1) gives 2 and is light again.
      painter.fillRect(x, y, kCell, kCell, ((x / kCell + y / kCell) % 2 == 0) ? light : dark);
    }
  }
  // Must come after the squares: the design is blended over them, so they show through only where
  // it is transparent.
  painter.drawPixmap(0, 0, design);
  return out;
}

}  // namespace

// Has the same field order and wording as preparation_card_state_record below, so a change to one
// format must be made in both.
QString preparation_state_record(const PreparationRow& row, bool selected) {
  return QStringLiteral("zelvo-prep-state|id=%1|kind=%2|title=%3|path=%4|quantity=%5|selected=%6")
      .arg(to_qstring(row.id), to_qstring(row.kind), to_qstring(row.title), to_qstring(row.subtitle),
           QString::number(row.quantity), selected ? QStringLiteral("true") : QStringLiteral("false"));
}

// Rebuilds the record from the properties build() set, so it needs no row. The property names must
// match those in build(); one that is missing reads as empty text or zero. The selection comes
// from the argument, not from the card's "selected" property.
QString preparation_card_state_record(const QWidget* card, bool selected) {
  return QStringLiteral("zelvo-prep-state|id=%1|kind=%2|title=%3|path=%4|quantity=%5|selected=%6")
      .arg(card->property("rowId").toString(), card->property("rowKind").toString(),
           card->property("rowTitle").toString(), card->property("rowSubtitle").toString(),
           QString::number(card->property("rowQuantity").toLongLong()),
           selected ? QStringLiteral("true") : QStringLiteral("false"));
}

// One sheet for every card, set on the list: a sheet per card would make
// each card restyle itself alone, which a rebuild of hundreds of cards feels.
QString preparation_card_style_sheet() { return QString::fromLatin1(kCardStyle); }

// Mixes each channel on its own and rounds to the nearest step; the result is always opaque. A
// fraction outside 0 to 1 is clamped, so the colour never passes either end. Halfway from
// (245,158,11) to (34,197,94) gives (140,178,53).
QColor blend_colors(const QColor& from, const QColor& to, double fraction) {
  const double f = std::clamp(fraction, 0.0, 1.0);
  const auto channel = [f](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * f)); };
  return {channel(from.red(), to.red()), channel(from.green(), to.green()), channel(from.blue(), to.blue()), 255};
}

// Accepts either "dpi:" with a number or a plain colour name. A number that is malformed, not
// finite or not above zero falls through to the names, matches none of them and ends in the
// neutral blue-grey.
QColor dpi_badge_color(const QString& state) {
  const QColor green(34, 197, 94);
  const QColor amber(245, 158, 11);
  const QColor red(239, 68, 68);
  if (state.size() > 3 && state.startsWith(QLatin1String("dpi:"))) {
    bool ok = false;
    const double value = state.mid(4).toDouble(&ok);
    if (ok && std::isfinite(value) && value > 0) {
      if (value >= 300) return green;
      // The band is 150 wide, so "dpi:225" gives 0.5, halfway between amber and green. At 150 the
      // fraction is 0 and at 300 the green branch takes over, so the colour does not jump.
      if (value >= 150) return blend_colors(amber, green, (value - 150) / 150);
      // The 78 is 150 minus 72, which makes this band end at the very amber where the one above
      // begins; "dpi:111" gives 39 / 78 = 0.5. Moving a threshold means changing its divisor too.
      if (value >= 72) return blend_colors(red, amber, (value - 72) / 78);
      return red;
    }
  }
  if (state == QLatin1String("green")) return green;
  if (state == QLatin1String("yellow")) return amber;
  if (state == QLatin1String("red")) return red;
  return {95, 130, 168};
}

// The actions move into one shared, constant object. Each handler keeps a share of it, so a card
// still on screen can report after this builder is gone.
PreparationCards::PreparationCards(PreparationCardActions actions, UiLanguage language)
    : actions_(std::make_shared<const PreparationCardActions>(std::move(actions))), language_(language) {}

QFrame* PreparationCards::build(const PreparationRow& row, int quantity, QWidget* parent) const {
  // Made inside its parent, the list's viewport, so that the card and each
  // part take the list's style sheet once as they are made, not again when
  // the finished card moves into the list.
  auto* card = new QFrame(parent);
  // The style sheet's frame rules and the button rules nested in them hang on this name.
  card->setObjectName(QStringLiteral("prepCard"));
  card->setProperty("rowId", to_qstring(row.id));
  card->setProperty("rowKind", to_qstring(row.kind));
  card->setProperty("rowTitle", to_qstring(row.title));
  card->setProperty("rowSubtitle", to_qstring(row.subtitle));
  // A negative count is stored as zero, since the unsigned property would otherwise wrap to a huge
  // number.
  card->setProperty("rowQuantity", static_cast<unsigned>(std::max(0, quantity)));
  // Qt does not weigh property selectors again by itself when a property changes, so code that
  // selects the card later has to repolish it for the colour to follow.
  card->setProperty("selected", false);
  card->setProperty("fitError", row.oversize);
  card->setAccessibleName(bilingual("Preparation row %1", "Строка подготовки %1").arg(to_qstring(row.title)));
  // The description must state the quantity passed in, which may differ from row.quantity, so the
  // record is written from an adjusted copy.
  PreparationRow shown = row;
  shown.quantity = quantity;
  card->setAccessibleDescription(preparation_state_record(shown, false));
  // Both builders cast card->layout() back to QHBoxLayout, so this layout must exist before they
  // run and must keep its type.
  auto* layout = new QHBoxLayout(card);
  layout->setContentsMargins(row.row_kind() == PreparationRowKind::nest_file ? 8 : 7, 2, 5, 2);
  layout->setSpacing(4);
  if (row.row_kind() == PreparationRowKind::nest) {
    build_nest_card(card, row);
  } else {
    build_file_card(card, row, quantity);
  }
  // Controls keep their own context menus; the rest of the card takes the
  // list's (the menu itself comes with the gestures).
  card->setContextMenuPolicy(Qt::DefaultContextMenu);
  // Has to run after the builders, when the children exist. Walking up from each child to the card
  // also catches the inner parts of a control: the line edit inside the spin box has the spin box
  // as its ancestor, so it keeps its own menu.
  for (QWidget* child : card->findChildren<QWidget*>()) {
    bool control = false;
    for (QWidget* at = child; at != nullptr && at != card; at = at->parentWidget()) {
      if (qobject_cast<QToolButton*>(at) != nullptr || qobject_cast<QSpinBox*>(at) != nullptr) control = true;
    }
    if (!control) child->setContextMenuPolicy(Qt::DefaultContextMenu);
  }
  return card;
}

void PreparationCards::build_nest_card(QFrame* card, const PreparationRow& row) const {
  auto* layout = static_cast<QHBoxLayout*>(card->layout());
  const std::string id = row.id;
  const QString title = to_qstring(row.title);

  auto* info = new QVBoxLayout;
  info->setContentsMargins(0, 0, 0, 0);
  info->setSpacing(0);
  auto* title_row = new QHBoxLayout;
  title_row->setContentsMargins(0, 0, 0, 0);
  title_row->setSpacing(5);
  QLabel* name = make_text_label(title, QStringLiteral("prepNestTitle"));
  // The title takes mouse events again, so that the double-click its tool tip speaks of lands on
  // the label and not on the card beneath.
  name->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  name->setToolTip(bilingual("Double-click to rename", "Двойной щелчок, чтобы переименовать"));
  title_row->addWidget(name, 0, Qt::AlignVCenter);
  // For a nest, a detail text means a spinner that carries the text as its tip; on a file card the
  // same field raises the warning badge instead.
  if (!row.detail_text.empty()) {
    auto* spinner = new SpinnerLabel;
    spinner->setToolTip(to_qstring(row.detail_text));
    title_row->addWidget(spinner, 0, Qt::AlignVCenter);
  }
  title_row->addStretch(1);
  info->addLayout(title_row);
  auto* meta_row = new QHBoxLayout;
  meta_row->setContentsMargins(0, 0, 0, 0);
  meta_row->setSpacing(4);
  meta_row->addWidget(
      make_text_label(to_qstring(row.copies_text.empty() ? row.subtitle : row.copies_text), QStringLiteral("prepMeta")),
      0, Qt::AlignVCenter);
  if (row.oversize) {
    meta_row->addWidget(make_badge_label(label_text(UiTextId::ListDoesNotFit), QColor(224, 82, 95),
                                         QStringLiteral("fitBadge")));
  }
  meta_row->addStretch(1);
  info->addLayout(meta_row);
  // Joining the card's layout gives the widgets gathered so far the card as their parent; the
  // stretch of 1 leaves all spare width to the texts.
  layout->addLayout(info, 1);

  auto* actions = new QVBoxLayout;
  actions->setContentsMargins(0, 0, 0, 0);
  actions->setSpacing(0);
  auto* top = new QHBoxLayout;
  top->setSpacing(0);
  top->addStretch(1);
  QToolButton* remove = make_prep_delete_button(text_with_title(UiTextId::AccessibilityDeleteNest, title));
  remove->setAccessibleName(text_with_title(UiTextId::AccessibilityDeleteNest, title));
  remove->setAccessibleDescription(action_record("delete", row));
  top->addWidget(remove, 0, Qt::AlignRight | Qt::AlignTop);
  actions->addLayout(top);
  actions->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(2);
  const bool vector = row.nest_mode == "vector";
  const bool grouped = row.nest_mode == "vector_grouped";
  // Box is marked when the mode is neither of the two vector ones, so an empty or unknown mode
  // also shows as box.
  QToolButton* box_mode = make_nest_mode_button(card, 9, label_text(UiTextId::TooltipBoxNestingMode), !vector && !grouped);
  QToolButton* vector_mode = make_nest_mode_button(card, 10, label_text(UiTextId::TooltipVectorNestingMode), vector);
  // Grouped lays blocks of copies: it says when that saves film.
  QToolButton* grouped_mode = make_nest_mode_button(
      card, 11,
      label_text(UiTextId::TooltipVectorGroupedNestingMode) + u'\n' +
          to_qstring(ui_translate_source_text(kGroupedNestingSavesFilm, language_)),
      grouped);
  QToolButton* expand = make_card_tool_button({}, label_text(UiTextId::TooltipExpandCollapse), 22, 20,
                                              glyph_icon(row.expanded ? 1 : 0, glyph_idle_color()));
  QToolButton* ungroup =
      make_card_tool_button({}, label_text(UiTextId::TooltipUngroupNest), 22, 20, glyph_icon(2, glyph_idle_color()));
  for (QToolButton* button : {box_mode, vector_mode, grouped_mode, expand, ungroup}) buttons->addWidget(button);
  actions->addLayout(buttons);
  layout->addLayout(actions, 0);

  // Makes one click handler per action name. Only the pointer to the name is captured, so it must
  // be a string literal or something that lives as long.
  const auto send = [actions = actions_, id](const char* action) {
    return [actions, id, action] { send_row_action(actions, id, action); };
  };
  // The button is also the context object, so the connection ends with it. The part after the
  // colon uses the same words that nest_mode is compared with above.
  QObject::connect(box_mode, &QToolButton::clicked, box_mode, send("set_nest_mode:box"));
  QObject::connect(vector_mode, &QToolButton::clicked, vector_mode, send("set_nest_mode:vector"));
  QObject::connect(grouped_mode, &QToolButton::clicked, grouped_mode, send("set_nest_mode:vector_grouped"));
  QObject::connect(expand, &QToolButton::clicked, expand, send("toggle"));
  QObject::connect(ungroup, &QToolButton::clicked, ungroup, send("ungroup"));
  QObject::connect(remove, &QToolButton::clicked, remove, send("delete"));
}

void PreparationCards::build_file_card(QFrame* card, const PreparationRow& row, int quantity) const {
  auto* layout = static_cast<QHBoxLayout*>(card->layout());
  const std::string id = row.id;
  const QString qid = to_qstring(row.id);
  const QString title = to_qstring(row.title);
  const bool nest_file = row.row_kind() == PreparationRowKind::nest_file;

  if (nest_file) {
    auto* guide = new QFrame;
    guide->setObjectName(QStringLiteral("prepNestChildGuide"));
    guide->setAttribute(Qt::WA_TransparentForMouseEvents);
    guide->setFixedWidth(2);
    guide->setMinimumHeight(48);
    layout->addWidget(guide, 0, Qt::AlignVCenter);
  }
  auto* thumb = new QLabel;
  thumb->setObjectName(QStringLiteral("prepThumb"));
  thumb->setAttribute(Qt::WA_TransparentForMouseEvents);
  // The smaller thumbnail leaves room for the guide bar that marks a file as part of a nest.
  const int side = nest_file ? 44 : 54;
  thumb->setFixedSize(side, side);
  thumb->setAlignment(Qt::AlignCenter);
  const QPixmap pixmap = card_thumbnail(row);
  if (pixmap.isNull()) {
    thumb->setText(bilingual("FILE", "ФАЙЛ"));
  } else {
    // Scaling comes first, so the squares keep their 6 px whatever the design's size. The aspect
    // is kept: a 1000 by 500 design in a side of 54 becomes 54 by 27, centred in the label.
    thumb->setPixmap(on_thumbnail_checkerboard(pixmap.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  }
  layout->addWidget(thumb, 0, Qt::AlignVCenter);

  auto* text = new QVBoxLayout;
  text->setContentsMargins(0, 0, 0, 0);
  text->setSpacing(0);
  // Lets the layout make a label narrower than its text, which is when the eliding sets in;
  // otherwise a long name would push against the quantity controls.
  const auto clipped = [](QLabel* label) {
    label->setMinimumWidth(0);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
  };
  QLabel* name = clipped(make_text_label(title, QStringLiteral("prepTitle")));
  name->setToolTip(title);
  // A page of a document is cut in the middle of its name, so that its
  // " p. N/M" always shows.
  if (row.page_count > 1) static_cast<ElidedLabel*>(name)->set_elide_mode(Qt::ElideMiddle);
  text->addWidget(name, 1);
  // A damaged file's cause ("empty file", ...) in the operator's language.
  const auto cause = [this](const std::string& text) { return to_qstring(ui_translate_source_text(text, language_)); };
  // The size text wins when there is one. Without it a warned row shows its translated cause, and
  // other rows show the subtitle.
  const QString meta_text = row.warning ? cause(row.size_text.empty() ? row.detail_text : row.size_text)
                                        : to_qstring(row.size_text.empty() ? row.subtitle : row.size_text);
  QLabel* meta = clipped(make_text_label(meta_text, QStringLiteral("prepMeta")));
  meta->setToolTip(meta_text);
  text->addWidget(meta);
  // Filled in the order the badges stand on the card, from left to right; the two pointers below
  // remember which of them matter most.
  std::vector<QLabel*> badges;
  QLabel* warn_badge = nullptr;
  QLabel* fit_badge = nullptr;
  if (!row.dpi_text.empty()) {
    badges.push_back(make_badge_label(to_qstring(row.dpi_text), dpi_badge_color(to_qstring(row.dpi_tag)),
                                      QStringLiteral("dpiBadge")));
  }
  if (row.crop_margin_detected) {
    badges.push_back(make_icon_badge(3, QColor(6, 16, 24), QColor(54, 161, 255),
                                     bilingual("Crop margin detected", "Найдены поля для обрезки"),
                                     QStringLiteral("cropBadge")));
  }
  if (row.has_alpha) badges.push_back(make_badge_label(bilingual("alpha", "альфа"), QColor(142, 116, 255), "alphaBadge"));
  // The reader's refusal of the file, or why its nest's RIP left it out.
  if (row.warning || !row.detail_text.empty()) {
    // The badge also appears without the warning flag when there is a detail text, and without a
    // tip when there is a flag but no text.
    QLabel* warn = make_badge_label(QStringLiteral("!"), QColor(245, 158, 11), "warnBadge");
    if (!row.detail_text.empty()) warn->setToolTip(cause(row.detail_text));
    badges.push_back(warn);
    warn_badge = warn;
  }
  if (row.oversize) {
    fit_badge = make_badge_label(label_text(UiTextId::ListDoesNotFit), QColor(224, 82, 95), "fitBadge");
    badges.push_back(fit_badge);
  }
  if (!badges.empty()) {
    // Most telling first: "does not fit", the warning, then the row order.
    std::vector<QLabel*> telling;
    // Builds the order of importance from the order of display: dpi, alpha, warning, fit becomes
    // fit, warning, dpi, alpha, so alpha is the first to go when space runs short.
    for (QLabel* badge : {fit_badge, warn_badge}) {
      if (badge != nullptr) telling.push_back(badge);
    }
    for (QLabel* badge : badges) {
      if (badge != fit_badge && badge != warn_badge) telling.push_back(badge);
    }
    // The same labels are passed twice, once by importance and once by position, and the new row
    // takes ownership of them.
    text->addWidget(new BadgeRow(std::move(telling), badges));
  }
  layout->addLayout(text, 1);

  // A positive quantity gives the card its delete button and copy controls. Otherwise the card
  // only shows the copies text, if there is one, and cannot be edited here.
  if (quantity > 0) {
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    top->addStretch(1);
    QToolButton* remove = make_prep_delete_button(text_with_title(UiTextId::AccessibilityRemoveFile, title));
    remove->setAccessibleName(text_with_title(UiTextId::AccessibilityRemoveFile, title));
    remove->setAccessibleDescription(action_record("delete", row));
    top->addWidget(remove, 0, Qt::AlignRight | Qt::AlignTop);
    column->addLayout(top);
    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(1);
    controls->setAlignment(Qt::AlignRight | Qt::AlignTop);
    if (row.single_copy_edit_available) {
      QToolButton* edit = make_card_tool_button({}, label_text(UiTextId::TooltipEditOneCopy), 22, 18,
                                                glyph_icon(12, glyph_idle_color()));
      edit->setObjectName(QStringLiteral("prepEditSingleButton"));
      edit->setAccessibleName(text_with_title(UiTextId::AccessibilityEditOneCopy, title));
      edit->setAccessibleDescription(action_record("toggle_single_copy_edit", row));
      edit->setCheckable(true);
      edit->setChecked(row.edit_single_copy_active);
      // The highlight rule in the style sheet matches this property, not the button's checked
      // state, so both are set from the row.
      edit->setProperty("active", row.edit_single_copy_active);
      QObject::connect(edit, &QToolButton::clicked, edit, [actions = actions_, id] {
        send_row_action(actions, id, "toggle_single_copy_edit");
      });
      controls->addWidget(edit);
    }
    QToolButton* minus = make_card_tool_button({}, text_with_title(UiTextId::AccessibilityDecreaseCopies, title), 16,
                                               18, glyph_icon(13, glyph_idle_color()));
    minus->setAccessibleName(text_with_title(UiTextId::AccessibilityDecreaseCopies, title));
    minus->setAccessibleDescription(action_record("qty_minus", row));
    auto* spin = new QSpinBox;
    spin->setObjectName(QStringLiteral("prepQtySpin"));
    spin->setAccessibleName(text_with_title(UiTextId::AccessibilityQuantityCopies, title));
    spin->setAccessibleDescription(card->accessibleDescription());
    spin->setRange(1, 999);
    // A count above 999 shows as 999. Nothing is reported for that, as the handlers are connected
    // further down and compare with the value stored next.
    spin->setValue(std::clamp(quantity, 1, 999));
    // Remembers the last count that was shown or reported, which lets the handlers tell a real
    // edit from a mere visit to the field.
    spin->setProperty("committedValue", spin->value());
    spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
    spin->setAlignment(Qt::AlignCenter);
    spin->setFixedWidth(34);
    spin->setKeyboardTracking(false);
    // Focus comes by click or Tab but not by the wheel, so scrolling over the list does not pull
    // it into a spin box.
    spin->setFocusPolicy(Qt::StrongFocus);
    spin->setToolTip(label_text(UiTextId::TooltipCopies));
    QToolButton* plus = make_card_tool_button({}, text_with_title(UiTextId::AccessibilityIncreaseCopies, title), 16,
                                              18, glyph_icon(14, glyph_idle_color()));
    plus->setAccessibleName(text_with_title(UiTextId::AccessibilityIncreaseCopies, title));
    plus->setAccessibleDescription(action_record("qty_plus", row));
    controls->addWidget(minus);
    controls->addWidget(spin);
    controls->addWidget(plus);
    column->addLayout(controls);
    column->addStretch(1);
    layout->addLayout(column, 0);

    // Shared by minus and plus. At a limit the clamped value equals the present one, so plus at
    // 999 and minus at 1 report nothing.
    const auto step = [actions = actions_, qid, spin](int delta) {
      const int value = std::clamp(spin->value() + delta, 1, 999);
      if (value == spin->value()) return;
      spin->setValue(value);
      // Stored before the report, so that a later editingFinished finds the value unchanged and
      // does not send the same count twice.
      spin->setProperty("committedValue", value);
      type_copies(actions, qid, value);
    };
    QObject::connect(minus, &QToolButton::clicked, minus, [step] { step(-1); });
    QObject::connect(plus, &QToolButton::clicked, plus, [step] { step(1); });
    // The signal comes on Enter and again when the field loses focus. Typing 7 and pressing Enter
    // reports 7 and stores it; leaving the field then finds 7 equal to 7 and stays silent.
    QObject::connect(spin, &QSpinBox::editingFinished, spin, [actions = actions_, qid, spin] {
      if (spin->value() == spin->property("committedValue").toInt()) return;
      spin->setProperty("committedValue", spin->value());
      type_copies(actions, qid, spin->value());
    });
    QObject::connect(remove, &QToolButton::clicked, remove,
                     [actions = actions_, id] { send_row_action(actions, id, "delete"); });
  } else if (!row.copies_text.empty()) {
    auto* count = new QLabel(to_qstring(row.copies_text));
    count->setObjectName(QStringLiteral("prepQty"));
    count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The count is plain text here, so presses on it go through to the card.
    count->setAttribute(Qt::WA_TransparentForMouseEvents);
    count->setMinimumWidth(56);
    layout->addWidget(count, 0);
  }
}

QString PreparationCards::label_text(UiTextId id) const { return to_qstring(ui_text(id, language_)); }

// The translated text carries a {title} mark, so each language can put the row's name where its
// grammar wants it.
QString PreparationCards::text_with_title(UiTextId id, const QString& title) const {
  return fill_placeholder(label_text(id), u"{title}", title);
}

// For texts written in place in both languages rather than looked up by a UiTextId; language_
// decides which one is returned.
QString PreparationCards::bilingual(const char* english, const char* russian) const {
  return ui_text_bilingual(language_, english, russian);
}

}  // namespace qor::qtui
