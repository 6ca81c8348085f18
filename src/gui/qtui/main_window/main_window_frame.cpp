// The frame of the main window: construction and teardown, the link through
// which other threads reach it, its timers and start-up commands, the
// snapshot pull, the commit of typed quantities and the texts of its language.

#include "core/build_info.h"
#include "gui/qtui/main_window/main_window.h"
#include "gui/qtui/shared/placeholder_text.h"
#include "gui/qtui/outputs/rip_output_list_view.h"
#include "gui/qtui/menus/context_menus.h"
#include "gui/qtui/preview/preview_canvas.h"
#include "gui/text/ui_text.h"

#include "gui/common/application_style.h"
#include "gui/common/dialog_helpers.h"
#include "gui/common/message_boxes.h"
#include "gui/common/qt_translations.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextCursor>
#include <QThread>

#include <algorithm>
#include <atomic>

namespace qor::qtui {
namespace {

// Merge refresh requests: at most one pending refresh timer and one queued
// cross-thread refresh, however many threads ask.
std::atomic<int> refresh_timer_pending{0};
// Goes to 1 when a thread other than the UI thread queues a refresh, and back to 0 as a refresh
// starts. Both counters belong to the process, not to one link.
std::atomic<int> refresh_queued{0};

// The application object lives on the thread that created it, which is the UI thread here. The app
// pointer must not be null, so callers test it first.
bool on_ui_thread(QCoreApplication* app) { return QThread::currentThread() == app->thread(); }

// Names after # are Qt object names: renaming mainStatusBar in the constructor would silently drop
// its rule. The text is read as Latin-1, so keep it to that character set.
const char* kWindowStyle =
    "QMainWindow, QWidget#qtMainRoot {  background: #14171c;  color: #c8d0d8;}"
    "QMenuBar {  background: #171b20;  color: #c8d0d8;  border-bottom: 1px solid #242a31;}"
    "QMenuBar::item {  padding: 6px 14px;  background: transparent;}"
    "QMenuBar::item:selected {  background: #242a31;}"
    "QMenu {  background: #14171c;  color: #c8d0d8;  border: 1px solid #2b323a;}"
    "QMenu::item {  padding: 6px 32px 6px 22px;}"
    "QMenu::item:selected {  background: #3f7fd6;  color: #ffffff;}"
    "QMenu::separator {  height: 1px;  background: #242a31;  margin: 2px 8px;}"
    "QStatusBar#mainStatusBar {  background: #171b20;  color: #8f99a3;  border-top: 1px solid #242a31;  "
    "padding-left: 6px;}"
    "QSplitter::handle {  background: transparent;}"
    "QSplitter::handle:horizontal {  width: 3px;}"
    "QSplitter::handle:vertical {  height: 3px;}"
    "QScrollBar:vertical {  width: 5px;  background: #14171c;  margin: 0px;}"
    "QScrollBar:horizontal {  height: 5px;  background: #14171c;  margin: 0px;}"
    "QScrollBar::handle:vertical {  background: #2b323a;  border-radius: 3px;  min-height: 24px;}"
    "QScrollBar::handle:horizontal {  background: #2b323a;  border-radius: 3px;  min-width: 24px;}"
    "QScrollBar::add-line, QScrollBar::sub-line {  width: 0px;  height: 0px;}"
    "QScrollBar::add-page, QScrollBar::sub-page {  background: transparent;}";

}  // namespace

// The window's side of the main-window link. Calls may come from any thread;
// the window pointer is only followed on the UI thread, where it is checked
// again, so a call that arrives after the window went does nothing.
class QtMainWindowPreview::Link : public MainWindowLink {
 public:
  explicit Link(QtMainWindowPreview* window) : window_(window) {}

  void notify_changed() override { (void)refresh_now(); }

  // Returns true when a refresh is pending, whether this call armed it or an earlier one did;
  // false means there is no application. The first request sets the time: after a request for 500
  // ms, one for 50 ms is merged into it and does not bring it forward.
  bool request_refresh(int delay_ms) override {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return false;
    // Zero and negative delays become 1 ms, and 5000 becomes 1000.
    const int delay = std::clamp(delay_ms, 1, 1000);
    int expected = 0;
    // The exchange lets exactly one of several racing threads go from 0 to 1 and create the timer.
    // The flag is taken before the timer exists, so each path from here on has to release it.
    if (!refresh_timer_pending.compare_exchange_strong(expected, 1)) return true;
    if (on_ui_thread(app)) {
      schedule_timer(delay);
    } else {
      // A QTimer needs the event loop of its own thread, so its creation is posted to the UI
      // thread. The lambda captures just the delay and does not depend on this link staying alive.
      QMetaObject::invokeMethod(app, [delay] { schedule_timer(delay); }, Qt::QueuedConnection);
    }
    return true;
  }

  bool refresh_now() override {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return false;
    if (on_ui_thread(app)) {
      // Released before the pull rather than after it: a change reported from another thread while
      // the snapshot is being read then queues one more refresh instead of being lost.
      refresh_queued.store(0, std::memory_order_release);
      if (window_) window_->refresh_from_runtime();
      return true;
    }
    int expected = 0;
    // Only the thread that moves the flag from 0 to 1 posts a call. The others still return true,
    // because the refresh already queued will pick up their change too.
    if (refresh_queued.compare_exchange_strong(expected, 1)) {
      // The lambda gets its own guarded pointer, since the link may be released before the event
      // runs.
      QPointer<QtMainWindowPreview> window = window_;
      QMetaObject::invokeMethod(
          app,
          [window] {
            refresh_queued.store(0, std::memory_order_release);
            if (window) window->refresh_from_runtime();
          },
          Qt::QueuedConnection);
    }
    return true;
  }

  // Lines are not merged as refreshes are: each call from another thread posts its own event with
  // a copy of the text. True means an application was there to take the line, not that a window
  // showed it.
  bool append_log_line(const std::string& line) override {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return false;
    if (on_ui_thread(app)) {
      if (window_) window_->append_log_line_on_gui_thread(line);
      return true;
    }
    QPointer<QtMainWindowPreview> window = window_;
    QMetaObject::invokeMethod(
        app, [window, line] {
          if (window) window->append_log_line_on_gui_thread(line);
        },
        Qt::QueuedConnection);
    return true;
  }

  // The runtime asks for these from the window's own gestures, on the UI thread.
  int show_queue_context_menu(std::uintptr_t /*parent*/, int x, int y, bool with_job_settings_and_size,
                              const gui::runtime::NestTargetMenu& nest_menu, std::optional<std::size_t>& chosen_entry,
                              UiLanguage language) override {
    // Cleared before the thread check, so that a refused call cannot leave an entry from an
    // earlier menu with the caller.
    chosen_entry.reset();
    // The operator's choice is the return value, so the call cannot be queued like a refresh; off
    // the UI thread it answers 0 and shows nothing.
    if (!ui_thread()) return 0;
    return show_file_context_menu(x, y, with_job_settings_and_size, nest_menu, chosen_entry, language);
  }

  std::uint64_t show_simple_context_menu(std::uintptr_t /*parent*/, int x, int y, UiLanguage language) override {
    if (!ui_thread()) return 0;
    const auto [low, action] = show_nest_file_context_menu(x, y, language);
    // Packs two results into one number, the action in the upper 32 bits and the other value in
    // the lower. Action 2 with low 5 gives 0x0000000200000005. The casts to uint32 stop a negative
    // low value from spreading its sign bits over the action.
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(action)) << 32) | static_cast<std::uint32_t>(low);
  }

  int show_rip_output_context_menu(std::uintptr_t /*parent*/, int x, int y, UiLanguage language) override {
    if (!ui_thread()) return 0;
    return show_nest_context_menu(x, y, language);
  }

  // True means the request was passed on, not that the window closed: closeEvent() may ignore it
  // while a printer send is in flight. From another thread the call returns before the close has
  // been tried.
  bool close() override {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return false;
    QPointer<QtMainWindowPreview> window = window_;
    if (on_ui_thread(app)) {
      if (window) window->close();
    } else {
      QMetaObject::invokeMethod(
          app, [window] {
            if (window) window->close();
          },
          Qt::QueuedConnection);
    }
    return true;
  }

  void skip_close_questions() override {
    if (ui_thread() && window_) window_->skip_close_questions();
  }

  // Off the UI thread the answer is false whatever the window is doing, so false there does not
  // prove that no close is pending.
  bool close_pending() override { return ui_thread() && window_ && window_->close_pending(); }

 private:
  // UI thread. The timer is a named child of the application, so that a
  // pending refresh can be seen.
  static void schedule_timer(int delay) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
      // The caller has already taken the flag and no timer will come to release it. Left at 1, it
      // would make later requests report a pending refresh that never runs.
      refresh_timer_pending.store(0, std::memory_order_release);
      return;
    }
    auto* timer = new QTimer(app);
    timer->setObjectName(QStringLiteral("mainWindowRefreshTimer"));
    timer->setSingleShot(true);
    timer->setInterval(delay);
    QObject::connect(timer, &QTimer::timeout, timer, [timer] {
      // Released before the refresh, so a request made while it runs arms a new timer.
      refresh_timer_pending.store(0, std::memory_order_release);
      // The timer is still inside its own signal here, so it must not be deleted directly;
      // deleteLater() waits until control is back in the event loop.
      timer->deleteLater();
      (void)qtui::refresh_main_window_now();
    });
    timer->start();
  }

  static bool ui_thread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && on_ui_thread(app);
  }

  // Does not own the window. The pointer turns null by itself when the window is destroyed, which
  // is what the checks before each use rely on.
  const QPointer<QtMainWindowPreview> window_;
};

QtMainWindowPreview::QtMainWindowPreview(const MainWindowSnapshot& initial, MainWindowCallbacks callbacks)
    : callbacks_(std::move(callbacks)) {
  poll_snapshots_ = callbacks_.auto_refresh;
  // The link goes in before the menus and views are built. Calls from other threads are queued and
  // wait for the event loop; a direct call on the UI thread could meet views that are still null,
  // as append_log_line_on_gui_thread() allows for.
  if (has_runtime()) {
    link_ = std::make_shared<Link>(this);
    install_main_window_link(link_);
  }
  // Single shot, so one start gives one commit, and starting it again while it runs restarts the
  // wait instead of adding a second commit. The selection timer below works the same way with 140
  // ms.
  quantity_timer_.setSingleShot(true);
  quantity_timer_.setInterval(1);
  connect(&quantity_timer_, &QTimer::timeout, this, [this] { commit_pending_quantities(); });
  queue_selection_timer_.setSingleShot(true);
  queue_selection_timer_.setInterval(140);
  connect(&queue_selection_timer_, &QTimer::timeout, this, [this] { report_queue_selection(); });

  // Anything other than exactly "tcp", an empty text included, means "file".
  output_target_ = initial.output_target == "tcp" ? "tcp" : "file";
  tcp_auto_send_ = initial.tcp_auto_send;

  const BuildInfo build = current_build_info();
  setWindowTitle(to_qstring("ZELVO v" + build.version + " " + build.build_id));
  setWindowIcon(application_icon());
  setMinimumSize(1060, 700);
  // The default size comes before restore_window_state(), so that it does not overwrite what is
  // restored.
  resize(1240, 780);
  setAcceptDrops(true);
  setCursor(Qt::ArrowCursor);
  setStyleSheet(QString::fromLatin1(kWindowStyle));

  build_menu_bar();
  build_main_layout(initial);
  restore_window_state();

  statusBar()->setObjectName(QStringLiteral("mainStatusBar"));
  statusBar()->setSizeGripEnabled(false);
  statusBar()->showMessage(ui_text(UiTextId::StatusReady));
  // Held hot-folder files wait for the operator: the note stays while they
  // do and opens the dialog whose maintenance view releases them.
  hotfolder_held_ = new QPushButton(statusBar());
  hotfolder_held_->setObjectName(QStringLiteral("hotFolderHeldButton"));
  hotfolder_held_->setFlat(true);
  hotfolder_held_->setCursor(Qt::PointingHandCursor);
  hotfolder_held_->setStyleSheet(QStringLiteral("QPushButton { color: #f0a040; font-weight: 600; padding: 0 8px; }"));
  hotfolder_held_->setVisible(false);
  statusBar()->addPermanentWidget(hotfolder_held_);
  connect(hotfolder_held_, &QPushButton::clicked, this, [this] { run_command(MainWindowCommand::hot_folder); });

  // Without polling, refresh_timer_ stays null, which is why close_after_sends() tests it before
  // stopping it.
  if (has_runtime() && poll_snapshots_) {
    refresh_timer_ = new QTimer(this);
    refresh_timer_->setObjectName(QStringLiteral("periodicRefreshTimer"));
    // The true marks a timer pull, which is counted in the statistics and gives way to typing and
    // dragging.
    connect(refresh_timer_, &QTimer::timeout, this, [this] { pull_and_apply_snapshot(true); });
    refresh_timer_->start(750);
  }

  if (!callbacks_.startup_requests.empty()) {
    auto requests = callbacks_.startup_requests;
    // The zero delay puts the commands off until the event loop runs, when the constructor has
    // finished and run_main_window() has shown the window. With this window as context, they are
    // dropped if it is destroyed first.
    QTimer::singleShot(0, this, [this, requests = std::move(requests)]() mutable {
      run_startup_requests(std::move(requests));
    });
  }

  apply_dark_title_bar(this);
}

QtMainWindowPreview::~QtMainWindowPreview() {
  // The link is named by its address, so the removal refers to this window's own link.
  if (link_) remove_main_window_link(link_.get());
  // Qt's own texts took this window's language; they go back to English with it.
  if (language_applied_) use_qt_translations(UiLanguage::english);
}

// Either source is enough. Where both are set, the runtime object wins in fetch_snapshot().
bool QtMainWindowPreview::has_runtime() const { return callbacks_.runtime != nullptr || bool(callbacks_.snapshot); }

// winId() creates the native window if there is none yet, so this call can have a side effect.
std::uintptr_t QtMainWindowPreview::native_window_id() { return static_cast<std::uintptr_t>(winId()); }

void QtMainWindowPreview::run_startup_requests(std::vector<MainWindowCommandRequest> requests) {
  for (const auto& request : requests) {
    if (callbacks_.runtime) {
      callbacks_.runtime->dispatch(request, native_window_id());
    } else if (callbacks_.execute_command && request.arguments.empty()) {
      callbacks_.execute_command(request.command, native_window_id());
    }
  }
  refresh_from_runtime();
}

void QtMainWindowPreview::append_log_line_on_gui_thread(const std::string& line) {
  // Without a log view the line is dropped altogether; it does not reach window_log_lines_ either.
  if (log_view_ == nullptr) return;
  log_view_->appendPlainText(to_qstring(line));
  log_text_ = log_view_->toPlainText();
  // Keeps the window's own lines, at most the newest 200: adding the 201st removes the oldest.
  window_log_lines_ << to_qstring(line);
  while (window_log_lines_.size() > 200) window_log_lines_.removeFirst();
  log_view_->moveCursor(QTextCursor::End, QTextCursor::MoveAnchor);
}

void QtMainWindowPreview::append_answer_line_unless_logged(const std::string& answer) {
  if (answer.empty()) return;
  const QString text = to_qstring(answer);
  // Matches a logged line with a bracketed tag in front. For the answer "Done", "[10:15] Done"
  // counts as logged, but "[10:15] Not Done" does not, because the text must follow "] " directly.
  const QString tagged_end = QStringLiteral("] ") + text;
  for (const QStringView line : QStringView(runtime_log_text_).split(u'\n')) {
    if (line == text || (line.startsWith(u'[') && line.endsWith(tagged_end))) return;
  }
  append_log_line_on_gui_thread(answer);
}

void QtMainWindowPreview::commit_pending_quantities() {
  if (pending_quantities().isEmpty()) return;
  // A commit can also come from a row action or from closing the window. Stopping the timer keeps
  // it from committing the same quantities again a moment later.
  if (quantity_timer_.isActive()) quantity_timer_.stop();
  // A copy, so the loop does not depend on the pending set staying unchanged while row_command
  // runs.
  const QHash<QString, int> pending = pending_quantities();
  if (!callbacks_.row_command) return;
  // While this is set, send_row_action() does not start another commit. It stays set through the
  // refresh, which may reach row code again.
  committing_quantities_ = true;
  for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
    // A typed 0 is sent as "qty_set:1" and 1200 as "qty_set:999".
    const int quantity = std::clamp(it.value(), 1, 999);
    callbacks_.row_command(it.key().toStdString(), "qty_set:" + std::to_string(quantity), native_window_id());
  }
  refresh_from_runtime();
  committing_quantities_ = false;
}

void QtMainWindowPreview::send_row_action(const std::string& row_id, const std::string& action, bool refresh) {
  if (row_id.empty() || action.empty()) return;
  // rfind with position 0 is a prefix test, so "qty_set:25" counts as a quantity action.
  const bool quantity_action = action == "qty_minus" || action == "qty_plus" || action.rfind("qty_set:", 0) == 0;
  // Other actions must see the quantities already typed, so those are handed over first. Quantity
  // actions skip this step, as does anything sent from within a commit.
  if (!committing_quantities_ && !quantity_action) commit_pending_quantities();
  if (!callbacks_.row_command) return;
  callbacks_.row_command(row_id, action, native_window_id());
  if (refresh) refresh_from_runtime();
}

void QtMainWindowPreview::send_row_action_text(const std::string& row_id, const char* action) {
  // The null test has to come before the call below, which builds a std::string from the pointer.
  if (row_id.empty() || action == nullptr) return;
  send_row_action(row_id, action, true);
}

void QtMainWindowPreview::run_command(MainWindowCommand command) {
  // Zoom concerns the canvas alone, so these commands return without reaching the runtime or
  // pulling a snapshot.
  switch (command) {
    case MainWindowCommand::zoom_out:
      if (canvas_ != nullptr) canvas_->zoom_out();
      return;
    case MainWindowCommand::zoom_in:
      if (canvas_ != nullptr) canvas_->zoom_in();
      return;
    case MainWindowCommand::zoom_fit:
      if (canvas_ != nullptr) canvas_->zoom_fit();
      return;
    default:
      break;
  }
  if (callbacks_.runtime) {
    callbacks_.runtime->dispatch(MainWindowCommandRequest{command, {}}, native_window_id());
  } else if (callbacks_.execute_command) {
    callbacks_.execute_command(command, native_window_id());
  } else {
    // Nothing ran, so there is nothing to refresh.
    return;
  }
  refresh_from_runtime();
}

MainWindowSnapshot QtMainWindowPreview::fetch_snapshot() {
  // The list asks only for what changed since the state it shows.
  if (callbacks_.runtime) return callbacks_.runtime->snapshot_since(prep_view_ != nullptr ? prep_view_->version() : PreparationListVersion{});
  if (callbacks_.snapshot) return callbacks_.snapshot();
  return MainWindowSnapshot{};
}

void QtMainWindowPreview::refresh_from_runtime() {
  if (!has_runtime()) return;
  // A requested pull skips the typing and drag checks below, so it can rebuild the list at once.
  pull_and_apply_snapshot(false);
}

void QtMainWindowPreview::pull_and_apply_snapshot(bool timer_driven) {
  if (!has_runtime()) return;
  if (timer_driven) {
    ++stats_.timer_pulls;
    // The first tick only starts the clock, as there is no earlier tick to measure from. Ticks at
    // 0, 750 and 1530 ms give a last and a longest interval of 780 ms.
    if (!refresh_clock_started_) {
      refresh_clock_.start();
      refresh_clock_started_ = true;
    } else {
      stats_.last_interval_ms = std::max<qint64>(0, refresh_clock_.restart());
      stats_.max_interval_ms = std::max(stats_.max_interval_ms, stats_.last_interval_ms);
    }
    // Never rebuild the list under a quantity being typed or a drag in progress.
    if (prep_list_ != nullptr) {
      QWidget* focus = QApplication::focusWidget();
      // With no focused widget the cast gives null and the ancestor test is not reached.
      const bool typing = qobject_cast<QSpinBox*>(focus) != nullptr && prep_list_->isAncestorOf(focus);
      const bool held = QApplication::mouseButtons() != Qt::NoButton &&
                        prep_list_->rect().contains(prep_list_->mapFromGlobal(QCursor::pos()));
      if (typing || held) {
        // The pull is dropped, not postponed; the next tick of the periodic timer tries again.
        ++stats_.skipped_pulls;
        return;
      }
    }
  }
  QElapsedTimer measure;
  measure.start();
  // Must come before the fetch: a language change makes the views forget their rows, and the
  // snapshot taken next fills them again in the new language.
  retranslate_if_language_changed();
  apply_snapshot(fetch_snapshot());
  if (timer_driven) {
    ++stats_.applies;
    stats_.last_apply_ns = std::max<qint64>(0, measure.nsecsElapsed());
    stats_.total_apply_ns += stats_.last_apply_ns;
    stats_.max_apply_ns = std::max(stats_.max_apply_ns, stats_.last_apply_ns);
  }
}

UiLanguage QtMainWindowPreview::language() const {
  if (callbacks_.runtime) return callbacks_.runtime->ui_language();
  if (callbacks_.ui_language) return callbacks_.ui_language();
  return UiLanguage::english;
}

// Asks for the language on every call, so a text built between a change and retranslate() is
// already in the new one.
QString QtMainWindowPreview::ui_text(UiTextId id) const { return to_qstring(qor::qtui::ui_text(id, language())); }

QString QtMainWindowPreview::ui_text_with_count(UiTextId id, long long count) const {
  return fill_placeholder(ui_text(id), u"{count}", QString::number(count));
}

QString QtMainWindowPreview::ui_text_with_title(UiTextId id, const QString& title) const {
  return fill_placeholder(ui_text(id), u"{title}", title);
}

QString QtMainWindowPreview::ui_text_bilingual(const char* english, const char* russian) const {
  return qor::qtui::ui_text_bilingual(language(), english, russian);
}

void QtMainWindowPreview::retranslate_if_language_changed() {
  const UiLanguage now = language();
  // The first call goes through whatever the language, English included, because nothing has been
  // applied yet.
  if (language_applied_ && now == applied_language_) return;
  applied_language_ = now;
  language_applied_ = true;
  // Qt's own buttons and dialogs (OK, Cancel, the file dialog) follow.
  use_qt_translations(now);
  retranslate();
}

void QtMainWindowPreview::retranslate() {
  for (const auto& [menu, id] : menu_texts_) {
    if (menu) menu->setTitle(ui_text(id));
  }
  for (const auto& [action, id] : action_texts_) {
    if (action) action->setText(ui_text(id));
  }
  for (const auto& [widget, id] : tooltip_texts_) {
    if (widget) widget->setToolTip(ui_text(id));
  }
  for (const auto& [owner, apply] : translated_texts_) {
    // The owner is tested because the stored function may touch it; once the owner is gone, the
    // function is not called.
    if (owner) apply();
  }
  // Cards and output rows carry texts of their own: the next snapshot
  // rebuilds them in the new language.
  forget_preparation_rows();
  if (rip_output_view_ != nullptr) {
    rip_output_view_->set_language(language());
    rip_output_view_->forget_rows();
  }
}

void QtMainWindowPreview::keep_translated(QObject* owner, std::function<void()> apply) {
  if (owner == nullptr || !apply) return;
  // Runs once now to set the first text and again on every retranslate(), so the function must be
  // repeatable.
  apply();
  translated_texts_.emplace_back(owner, std::move(apply));
}

void QtMainWindowPreview::register_tooltip(QWidget* widget, UiTextId id) {
  if (widget == nullptr) return;
  tooltip_texts_.emplace_back(widget, id);
  widget->setToolTip(ui_text(id));
}

QMenu* QtMainWindowPreview::find_top_menu_by_text(UiTextId id) const {
  // Compares visible titles, so a menu is found only while its title is in the language reported
  // now. An unmatched text gives null, which callers must expect.
  const QString wanted = ui_text(id);
  for (QAction* action : menuBar()->actions()) {
    if (action->text() == wanted) return action->menu();
  }
  return nullptr;
}

int run_main_window(const MainWindowSnapshot& initial, MainWindowCallbacks callbacks) {
  QApplication* app = qt_application();
  if (app == nullptr) {
    // Releases whatever the callbacks hold before returning; code 2 tells the caller that no
    // application could be had.
    callbacks = MainWindowCallbacks{};
    return 2;
  }
  int code = 0;
  {
    // The inner scope destroys the window, and so removes its link, before the exit code is
    // returned to the caller.
    QtMainWindowPreview window(initial, std::move(callbacks));
    window.ensure_initial_geometry();
    window.show();
    window.ensure_initial_geometry();
    // Runs until the application quits; end_close() ends it with code 0 after cancelled sends.
    code = QApplication::exec();
  }
  return code;
}

}  // namespace qor::qtui
