/*
 * Lets the user edit the RIP's thread settings and measure better ones, with the benchmark running
 * on its own QThread. The state in settings_ is loaded into the widgets by refresh_fields(), and
 * read_settings_from_fields() builds a normalized copy back from them. run_autotune() takes a
 * snapshot of the fields, numbers the run and starts the thread, which talks back through
 * AutotuneDialogLink. Status, log lines and the result arrive as queued calls on the dialog's
 * thread, where apply_autotune_result() ends the run. A close requested during a run waits for
 * that result.
 */
#include "gui/qtui/dialogs/performance_dialog.h"

#include "gui/common/application_style.h"
#include "gui/common/file_dialogs.h"
#include "gui/qtui/dialogs/dialog_widgets.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

namespace qor::qtui {

// The dialog and the closures of a run share this through shared_ptr, so the mutex lives as long
// as the last of them. Code on the run's thread must reach the dialog through post() and not keep
// a pointer of its own.
struct AutotuneDialogLink {
  std::mutex mutex;
  PerformanceQtDialog* dialog = nullptr;

  // Queues call(dialog) to the dialog's thread while the dialog exists; a
  // call still queued when the dialog goes is dropped with it.
  template <typename Call>
  void post(Call call) {
    // Held over both the null check and the posting. The destructor clears the pointer under the
    // same mutex, so the dialog cannot be destroyed between the two steps.
    std::lock_guard<std::mutex> lock(mutex);
    if (dialog == nullptr) return;
    // A queued connection only places an event in the dialog's queue, so the call itself runs
    // later, on the dialog's thread and without the mutex. Passing the dialog as context object is
    // what makes Qt discard the event when the dialog is destroyed.
    QMetaObject::invokeMethod(
        dialog, [target = dialog, call = std::move(call)] { call(target); }, Qt::QueuedConnection);
  }
};

namespace {

const QColor kNormalStatus(155, 166, 180);
const QColor kErrorStatus(220, 80, 80);

// A value that no item carries selects the first entry, so an unknown saved workload shows as
// "Generated mixed" and an unknown preset as "Smoke".
void select_combo_by_string_data(QComboBox* combo, const std::string& value) {
  if (combo == nullptr) return;
  const int index = combo->findData(QString::fromStdString(value));
  combo->setCurrentIndex(index >= 0 ? index : 0);
}

// The fallback covers a combo that is gone and one with nothing selected. The result is the item's
// data, not its translated label.
std::string combo_string_or(const QComboBox* combo, const char* fallback) {
  if (combo == nullptr || combo->currentIndex() < 0) return fallback;
  return combo->currentData().toString().toStdString();
}

// The run's thread: the runner's result, or a failure for whatever it threw.
void run_autotune_worker(const RipPerformanceAutotuneRequest& request, const AutotuneRunner& runner,
                         const RipPerformanceAutotuneCallbacks& callbacks,
                         const std::shared_ptr<AutotuneDialogLink>& link, std::uint64_t generation) {
  RipPerformanceAutotuneResult result;
  // Nothing may escape from here: an exception leaving the thread's function would terminate the
  // program. Catching it also guarantees that a result is posted, without which the dialog would
  // stay in its running state.
  try {
    result = runner(request, callbacks);
  } catch (const std::exception& error) {
    result = RipPerformanceAutotuneResult{};
    result.message = error.what();
  } catch (...) {
    result = RipPerformanceAutotuneResult{};
    result.message = "Autotune failed.";
  }
  // Posted last and from the same thread, so it queues behind the status and log calls this thread
  // has already posted. The generation travels along so that the dialog can tell which run the
  // result belongs to.
  link->post([generation, result = std::move(result)](PerformanceQtDialog* dialog) {
    dialog->apply_autotune_result(generation, result);
  });
}

}  // namespace

// Builds the widgets, fills them from the normalized settings and only then connects the signals.
// The request is copied into members, so it need not outlive the constructor.
PerformanceQtDialog::PerformanceQtDialog(const PerformanceSettingsDialogRequest& request, AutotuneRunner runner)
    : language_(request.language),
      job_settings_(request.job_settings),
      settings_(normalize_rip_performance_settings(request.performance, 0)),
      runner_(runner ? std::move(runner) : AutotuneRunner(run_rip_performance_autotune)),
      link_(std::make_shared<AutotuneDialogLink>()) {
  // Set before a run can exist, so no other thread can be looking at the link and no lock is
  // needed.
  link_->dialog = this;
  prepare_dialog_window(this);
  setWindowTitle(tr2("RIP Performance", "Производительность RIP"));
  setModal(true);
  setMinimumWidth(760);
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(18, 16, 18, 16);
  main->setSpacing(12);
  const auto note = [](const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
  };

  auto* balance = new QGroupBox(tr2("Runtime Balance", "Баланс риповки"), this);
  auto* balance_form = new QFormLayout(balance);
  balance_form->setHorizontalSpacing(16);
  balance_form->setVerticalSpacing(10);
  balance_form->addRow(note(tr2("Auto uses measured safe defaults. Manual lets you override them.",
                                "Auto использует безопасный баланс. Ручной режим даёт переопределить его."),
                            balance));
  mode_ = new QComboBox(balance);
  // The item data carries the meaning, not the position. On reading, 1 becomes
  // ParallelMode::manual and everything else auto_select.
  mode_->addItem(tr2("Auto", "Авто"), 0);
  mode_->addItem(tr2("Manual", "Ручной"), 1);
  balance_form->addRow(tr2("Mode:", "Режим:"), mode_);
  main->addWidget(balance);

  manual_group_ = new QGroupBox(tr2("Manual Overrides", "Ручные настройки"), this);
  auto* manual = new QGridLayout(manual_group_);
  manual->setHorizontalSpacing(14);
  manual->setVerticalSpacing(10);
  manual->addWidget(note(tr2("0 means Auto for numeric fields. Environment variables still override this dialog for "
                             "diagnostics.",
                             "0 в числах означает Auto. Диагностические env-переменные всё ещё сильнее."),
                         manual_group_),
                    0, 0, 1, 6);
  manual->addWidget(new QLabel(tr2("Jobs:", "Задания:"), manual_group_), 1, 0);
  // A saved count above the limit is shown as the limit: 12 jobs become 8. Zero stays selectable
  // because it means Auto.
  jobs_ = make_bounded_spin_box(0, 8, settings_.max_concurrent_jobs);
  manual->addWidget(jobs_, 1, 1);
  // Builds one switch-and-threads row and stores its widgets in the members passed by reference,
  // so that refresh_fields() and read_settings_from_fields() can find them later.
  const auto add_parallel_row = [&](int row, const char* en, const char* ru, int max, TriState state,
                                    std::uint32_t threads, QPointer<QComboBox>& combo, QPointer<QSpinBox>& spin) {
    manual->addWidget(new QLabel(tr2(en, ru), manual_group_), row, 0);
    combo = new QComboBox(manual_group_);
    combo->addItem(tr2("Auto", "Авто"), 0);
    // The data is the number of the TriState value, which is cast back on reading. Enabled is 2
    // and Disabled is 1, so the numbers must stay with their labels if the entries are reordered.
    combo->addItem(tr2("Enabled", "Вкл."), 2);
    combo->addItem(tr2("Disabled", "Выкл."), 1);
    select_combo_item_by_data(combo, static_cast<int>(state));
    manual->addWidget(combo, row, 1);
    manual->addWidget(new QLabel(tr2("Threads:", "Потоки:"), manual_group_), row, 2);
    spin = make_bounded_spin_box(0, max, threads);
    manual->addWidget(spin, row, 3);
  };
  add_parallel_row(2, "Sheets:", "Листы:", 8, settings_.parallel_sheets, settings_.sheet_threads, sheets_,
                   sheet_threads_);
  add_parallel_row(3, "Channels:", "Каналы:", 5, settings_.parallel_channels, settings_.channel_threads, channels_,
                   channel_threads_);
  add_parallel_row(4, "Rows:", "Строки:", 64, settings_.parallel_rows, settings_.row_threads, rows_, row_threads_);
  main->addWidget(manual_group_);

  auto* autotune = new QGroupBox(tr2("Autotune", "Автозамер"), this);
  auto* grid = new QGridLayout(autotune);
  grid->setHorizontalSpacing(14);
  grid->setVerticalSpacing(10);
  grid->addWidget(note(tr2("Run a measured benchmark on generated files or a real workload. The best measured case is "
                           "applied only if it clearly beats Auto.",
                           "Запустите замер на сгенерированных файлах или реальной нагрузке. Лучший замер применяется "
                           "только если он явно быстрее Auto."),
                       autotune),
                  0, 0, 1, 5);
  grid->addWidget(new QLabel(tr2("Workload:", "Нагрузка:"), autotune), 1, 0);
  workload_ = new QComboBox(autotune);
  // The data strings are what the request and the settings carry, so they do not change with the
  // language. "custom" is also the value update_custom_folder_enabled() compares with.
  workload_->addItem(tr2("Generated mixed", "Сгенерированный микс"), QStringLiteral("synthetic_mix"));
  workload_->addItem(tr2("Generated small", "Сгенерированные малые"), QStringLiteral("synthetic_small"));
  workload_->addItem(tr2("Generated large", "Сгенерированные крупные"), QStringLiteral("synthetic_large"));
  workload_->addItem(tr2("Custom folder", "Своя папка"), QStringLiteral("custom"));
  grid->addWidget(workload_, 1, 1);
  grid->addWidget(new QLabel(tr2("Preset:", "Набор:"), autotune), 1, 2);
  preset_ = new QComboBox(autotune);
  preset_->addItem(tr2("Smoke", "Минимальный"), QStringLiteral("smoke"));
  preset_->addItem(tr2("Quick", "Быстрый"), QStringLiteral("quick"));
  preset_->addItem(tr2("Full", "Полный"), QStringLiteral("full"));
  grid->addWidget(preset_, 1, 3);
  grid->addWidget(new QLabel(tr2("Copies:", "Копии:"), autotune), 1, 4);
  // A run needs at least one copy, so a saved 0 is shown as 1.
  copies_ = make_bounded_spin_box(1, 1000, std::max<std::uint32_t>(settings_.autotune_inputs.qty, 1));
  grid->addWidget(copies_, 1, 5);
  folder_label_ = new QLabel(tr2("Folder:", "Папка:"), autotune);
  grid->addWidget(folder_label_, 2, 0);
  folder_ = new QLineEdit(autotune);
  folder_->setObjectName("performance_folder");
  grid->addWidget(folder_, 2, 1, 1, 4);
  browse_ = new QPushButton(ui_text_qstring(UiTextId::OutputBrowseButton, language_), autotune);
  grid->addWidget(browse_, 2, 5);
  run_button_ = new QPushButton(tr2("Run Autotune", "Запустить замер"), autotune);
  run_button_->setObjectName("performance_run_autotune");
  grid->addWidget(run_button_, 3, 0, 1, 6, Qt::AlignLeft);
  status_ = new QLabel(autotune);
  status_->setObjectName("performance_autotune_status");
  status_->setWordWrap(true);
  status_->setFrameShape(QFrame::StyledPanel);
  status_->setContentsMargins(10, 8, 10, 8);
  grid->addWidget(status_, 4, 0, 1, 6);
  log_ = new QPlainTextEdit(autotune);
  log_->setObjectName("performance_autotune_log");
  log_->setReadOnly(true);
  // Bounds the log of a long run: past 2000 lines the oldest ones are dropped from the top.
  log_->setMaximumBlockCount(2000);
  log_->setMinimumHeight(120);
  grid->addWidget(log_, 5, 0, 1, 6);
  main->addWidget(autotune);

  auto* buttons = make_ok_cancel_box(this, language_);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  ok_->setObjectName("performance_ok");
  cancel_ = buttons->button(QDialogButtonBox::Cancel);
  cancel_->setObjectName("performance_cancel");
  main->addWidget(buttons);

  // Runs before the connections below, so filling the combos triggers no handlers.
  // refresh_fields() updates the dependent enabled states itself.
  refresh_fields();
  set_autotune_status(autotune_summary_text(), false);
  connect(mode_, &QComboBox::currentIndexChanged, this, [this] { update_manual_overrides_enabled(); });
  connect(workload_, &QComboBox::currentIndexChanged, this, [this] { update_custom_folder_enabled(); });
  connect(browse_, &QPushButton::clicked, this, [this] { browse_benchmark_folder(); });
  connect(run_button_, &QPushButton::clicked, this, [this] { run_autotune(); });
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  // Goes to the overridden reject(), which may put off the close while a run is going, whereas OK
  // can go straight to QDialog::accept because it is disabled during a run.
  connect(buttons, &QDialogButtonBox::rejected, this, [this] { reject(); });
}

// From here on nothing of a run still going reaches this dialog.
PerformanceQtDialog::~PerformanceQtDialog() {
  // Waits for a post in progress on the run's thread, then shuts out later ones. The thread is not
  // joined here; its closure holds its own request, runner and callbacks and can finish without
  // the dialog.
  std::lock_guard<std::mutex> lock(link_->mutex);
  link_->dialog = nullptr;
}

QString PerformanceQtDialog::tr2(const char* en, const char* ru) const { return ui_text_bilingual(language_, en, ru); }

// The dialog is only the first parent: adding the spin box to a group's layout moves it under that
// group, so disabling the manual group reaches these boxes too.
QSpinBox* PerformanceQtDialog::make_bounded_spin_box(int min, int max, std::uint32_t value) {
  auto* spin = new QSpinBox(this);
  spin->setRange(min, max);
  // The upper limit is applied while the value is still unsigned. With a maximum of 8, 4294967295
  // becomes 8; cast to int first, it would turn negative and end up at the minimum.
  spin->setValue(static_cast<int>(std::min<std::uint32_t>(value, static_cast<std::uint32_t>(max))));
  return spin;
}

QString PerformanceQtDialog::autotune_summary_text() const {
  const RipPerformanceAutotuneInfo& a = settings_.autotune;
  // Counts as unsaved only when the time, the machine and the case are all empty. Otherwise empty
  // parts stay as gaps between the bars.
  if (a.generated_at.empty() && a.machine.empty() && a.case_name.empty()) {
    return tr2("No autotune result saved yet.", "Результат автозамера ещё не сохранён.");
  }
  return tr2("Autotune: ", "Автозамер: ") + to_qstring(a.generated_at) + " | " + to_qstring(a.machine) + " | " +
         to_qstring(a.case_name) + " | " + to_qstring(a.workload);
}

// Overwrites the widgets with settings_, in the constructor and again after a successful autotune.
// Edits not yet read from the fields are lost.
void PerformanceQtDialog::refresh_fields() {
  const RipPerformanceSettings& s = settings_;
  select_combo_item_by_data(mode_, static_cast<int>(s.mode));
  select_combo_item_by_data(sheets_, static_cast<int>(s.parallel_sheets));
  select_combo_item_by_data(channels_, static_cast<int>(s.parallel_channels));
  select_combo_item_by_data(rows_, static_cast<int>(s.parallel_rows));
  const std::pair<QSpinBox*, std::uint32_t> spins[] = {{jobs_, s.max_concurrent_jobs},
                                                       {sheet_threads_, s.sheet_threads},
                                                       {channel_threads_, s.channel_threads},
                                                       {row_threads_, s.row_threads},
                                                       {copies_, std::max<std::uint32_t>(s.autotune_inputs.qty, 1)}};
  for (const auto& [spin, value] : spins) {
    // The cap only keeps the cast to int in range; the spin box then applies its own limits. A
    // saved 5000 copies passes the cap and is shown as 1000.
    if (spin != nullptr) spin->setValue(static_cast<int>(std::min<std::uint32_t>(value, 100000)));
  }
  select_combo_by_string_data(workload_, s.autotune_inputs.workload);
  select_combo_by_string_data(preset_, s.autotune_inputs.preset);
  if (folder_) folder_->setText(to_qstring(s.autotune_inputs.folder_path));
  // Called directly because a combo whose index does not change sends no signal, and during
  // construction nothing is connected yet.
  update_manual_overrides_enabled();
  update_custom_folder_enabled();
}

RipPerformanceSettings PerformanceQtDialog::read_settings_from_fields() const {
  // Starts from a copy of settings_ so that values without a widget, such as the saved autotune
  // details, are carried through.
  RipPerformanceSettings s = settings_;
  s.mode = combo_data_or(mode_, 0) == 1 ? ParallelMode::manual : ParallelMode::auto_select;
  const auto count = [](const QSpinBox* spin, std::uint32_t fallback) {
    return spin != nullptr ? static_cast<std::uint32_t>(spin->value()) : fallback;
  };
  // The manual values are read in Auto mode as well, although their group is disabled then. A
  // missing spin box reads as 0, meaning Auto.
  s.max_concurrent_jobs = count(jobs_, 0);
  s.sheet_threads = count(sheet_threads_, 0);
  s.channel_threads = count(channel_threads_, 0);
  s.row_threads = count(row_threads_, 0);
  s.parallel_sheets = static_cast<TriState>(combo_data_or(sheets_, 0));
  s.parallel_channels = static_cast<TriState>(combo_data_or(channels_, 0));
  s.parallel_rows = static_cast<TriState>(combo_data_or(rows_, 0));
  s.autotune_inputs.workload = combo_string_or(workload_, "synthetic_mix");
  s.autotune_inputs.folder_path = folder_ ? trimmed_copy(folder_->text()) : std::string();
  s.autotune_inputs.preset = combo_string_or(preset_, "smoke");
  s.autotune_inputs.qty = count(copies_, 1);
  return normalize_rip_performance_settings(s, 0);
}

QPushButton* PerformanceQtDialog::run_button_for_probe() const { return run_button_; }
QPushButton* PerformanceQtDialog::ok_button_for_probe() const { return ok_; }
QPushButton* PerformanceQtDialog::cancel_button_for_probe() const { return cancel_; }

void PerformanceQtDialog::update_manual_overrides_enabled() {
  // Only the data value 1 enables the group; a missing combo counts as Auto. Disabling the group
  // box covers the widgets inside it.
  set_widget_disabled(manual_group_, combo_data_or(mode_, 0) != 1);
}

// The folder row is usable only with the custom workload. Switching away keeps the text, and
// read_settings_from_fields() still reads it.
void PerformanceQtDialog::update_custom_folder_enabled() {
  const bool custom = combo_string_or(workload_, "") == "custom";
  for (QWidget* w : {static_cast<QWidget*>(folder_label_.data()), static_cast<QWidget*>(folder_.data()),
                     static_cast<QWidget*>(browse_.data())}) {
    set_widget_disabled(w, !custom);
  }
}

void PerformanceQtDialog::browse_benchmark_folder() {
  if (!folder_) return;
  const QString caption = tr2("Select benchmark folder", "Выберите папку для замера");
  std::string chosen;
  if (!choose_folder(native_handle_of(this), utf16_of(caption), folder_->text().toStdString(), chosen)) return;
  // Checked again because a QPointer turns null if the line edit was destroyed while the chooser
  // was open. A cancelled choice has already returned and leaves the text alone.
  if (folder_) folder_->setText(to_qstring(chosen));
}

void PerformanceQtDialog::set_autotune_status(const QString& text, bool is_error) {
  if (!status_) return;
  status_->setText(text);
  QPalette palette = status_->palette();
  // Sets the colour for the active, inactive and disabled groups together, so the status does not
  // change colour when the window loses focus.
  palette.setColor(QPalette::All, QPalette::WindowText, is_error ? kErrorStatus : kNormalStatus);
  status_->setPalette(palette);
}

// Keeps running_ and the buttons in step. OK is locked during a run, so the dialog cannot be
// accepted before the result is in. Cancel is enabled on both transitions because reject()
// disables it while a cancel is pending.
void PerformanceQtDialog::set_autotune_running(bool running) {
  running_ = running;
  set_widget_disabled(run_button_, running);
  set_widget_disabled(ok_, running);
  set_widget_disabled(cancel_, false);
}

void PerformanceQtDialog::run_autotune() {
  if (running_) return;
  RipPerformanceAutotuneRequest request;
  // The benchmark works from what the fields show now, not from settings_, which stays as it was
  // until a run succeeds.
  request.performance = read_settings_from_fields();
  request.job = job_settings_;
  request.workload = request.performance.autotune_inputs.workload;
  request.folder_path = request.performance.autotune_inputs.folder_path;
  request.preset = request.performance.autotune_inputs.preset;
  request.qty = request.performance.autotune_inputs.qty;
  // Numbers the run, 1 for the first and 2 for the next. Queued calls carry their number and are
  // ignored once it is no longer the current one.
  const std::uint64_t generation = ++generation_;
  // A fresh token for each run, so a cancel stored for an earlier run cannot stop this one.
  cancel_token_ = std::make_shared<std::atomic<bool>>(false);
  close_after_run_ = false;
  set_autotune_running(true);
  if (log_) log_->clear();

  const std::shared_ptr<AutotuneDialogLink> link = link_;
  RipPerformanceAutotuneCallbacks callbacks;
  // The callback may run on the run's thread, so it touches only its captures. generation_ and
  // running_ are read inside the posted call, on the dialog's thread, and the running_ check drops
  // a status that arrives after the run has ended.
  callbacks.status = [link, generation](const std::string& text, bool is_error) {
    link->post([generation, text = to_qstring(text), is_error](PerformanceQtDialog* dialog) {
      if (dialog->generation_ == generation && dialog->running_) dialog->set_autotune_status(text, is_error);
    });
  };
  callbacks.log_line = [link, generation](const std::string& line) {
    link->post([generation, line = to_qstring(line)](PerformanceQtDialog* dialog) {
      if (dialog->generation_ == generation && dialog->running_ && dialog->log_) dialog->log_->appendPlainText(line);
    });
  };
  // Captures a copy of the shared pointer, so the flag stays valid for the thread after the dialog
  // has reset cancel_token_.
  callbacks.cancel_requested = [token = cancel_token_] { return token->load(); };

  // The thread gets no parent, so destroying the dialog does not destroy a QThread that is still
  // running. runner_ is copied, not moved, because the next run needs it again.
  QThread* thread = QThread::create(
      [request = std::move(request), runner = runner_, callbacks = std::move(callbacks), link, generation] {
        run_autotune_worker(request, runner, callbacks, link, generation);
      });
  // Nobody else owns the thread object, so it deletes itself once its function has returned.
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start(QThread::InheritPriority);
}

void PerformanceQtDialog::apply_autotune_result(std::uint64_t generation, const RipPerformanceAutotuneResult& result) {
  if (generation != generation_) return;
  // Remembered before the flag is cleared, since the close itself has to wait until the end of
  // this method.
  const bool close_after = close_after_run_;
  close_after_run_ = false;
  cancel_token_.reset();
  if (result.ok) {
    // Only a successful run replaces settings_; a failed one leaves the settings and the user's
    // edits as they are. A success that comes in after a cancel is applied too, but the dialog is
    // then rejected and its settings go nowhere.
    settings_ = result.recommended;
    refresh_fields();
    set_autotune_status(to_qstring(result.message), false);
  } else {
    set_autotune_status(result.message.empty() ? tr2("Autotune failed.", "Автозамер не удался.") : to_qstring(result.message), true);
  }
  set_autotune_running(false);
  // Completes the close that reject() put off.
  if (close_after) QDialog::reject();
}

// Escape and the window's close button also arrive here, so they too wait for a running autotune.
void PerformanceQtDialog::reject() {
  if (!running_) {
    QDialog::reject();
    return;
  }
  // Cancelling is cooperative: the runner sees the flag only when it calls cancel_requested. Until
  // its result comes back the dialog stays open, and asking again just repeats the same steps.
  if (cancel_token_) cancel_token_->store(true);
  close_after_run_ = true;
  set_autotune_status(tr2("Cancelling autotune...", "Отменяем autotune..."), true);
  set_widget_disabled(cancel_, true);
}

bool run_rip_performance_dialog(const PerformanceSettingsDialogRequest& request, RipPerformanceSettings& out,
                                AutotuneRunner runner) {
  if (qt_application() == nullptr) return false;
  PerformanceQtDialog dialog(request, std::move(runner));
  if (!exec_fixed_dialog(dialog)) return false;
  // Reads the widgets while the dialog still exists, so manual edits made after an autotune are
  // included.
  out = dialog.read_settings_from_fields();
  return true;
}

}  // namespace qor::qtui
