#pragma once

// The four-step linearization wizard: print neutral draft targets, analyse
// their measurement, print final targets with the draft correction, analyse
// those and apply the result to the system settings. The dialog reads and
// writes no file itself; it reaches the rest of the program only through its
// callbacks, and its analysis pages embed the draft and final panels.

#include "color/linearization_wizard.h"
#include "gui/runtime/runtime_callbacks.h"
#include "gui/text/ui_language.h"
#include "settings/rip_settings.h"

#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <string>

class QVBoxLayout;

namespace qor::qtui {

using gui::runtime::LinearizationWizardCallbacks;

// The translation of `english` with its first "{count}" replaced by `count`.
QString translate_with_count(const char* english, std::size_t count, UiLanguage language);

// The status-line summary of the session's step.
QString wizard_step_summary(const LinearizationWizardSession& session, UiLanguage language);

// Modal questions of the wizard: true when accepted.
bool ask_two_choice_question(QWidget* parent, const QString& title, const QString& text, const QString& accept,
                             const QString& reject);
enum class UnsavedDraftChoice : int { stay = 0, save_and_continue = 1, continue_without_saving = 2 };
UnsavedDraftChoice ask_unsaved_draft_choice(QWidget* parent, const QString& title, const QString& text,
                                            UiLanguage language);

class LinearizationWizardQtDialog : public QDialog {
 public:
  LinearizationWizardQtDialog(LinearizationWizardSession session, LinearizationWizardCallbacks callbacks,
                              UiLanguage language, QWidget* parent = nullptr);
  ~LinearizationWizardQtDialog() override;

  // Brings the dialog up to date with the session's step; with `rebuild_page`
  // the page is built anew (the old one deleted at once).
  void rebuild_step(bool rebuild_page);
  // To step 0..3, after the guard questions.
  void go_to_step(std::int32_t target);
  QPointer<QTimer> apply_timer() const { return apply_timer_; }
  // The first widget of the page layout; null when there is none.
  QPointer<QWidget> current_page_widget() const;
  const QVBoxLayout* page_layout() const { return page_layout_; }

  // Reached by the rebuild probe and the tests, which set a step directly.
  LinearizationWizardSession session;
  QString error_text;

  QListWidget* file_list() const { return file_list_.data(); }
  QWidget* analysis_panel() const { return analysis_panel_.data(); }
  QLabel* status_label() const { return status_label_.data(); }
  QPushButton* step_button(int index) const { return step_buttons_[static_cast<std::size_t>(index)].data(); }
  QPushButton* apply_button() const { return apply_button_.data(); }
  const RipSettings& draft_working_settings() const { return draft_working_settings_; }

  // The apply highlight: the property "primaryAction" and its tooltip.
  void refresh_primary_action();

 private:
  void build_ui();
  void build_step_buttons(QVBoxLayout* layout);
  void set_compact_page(bool compact);
  void clear_page();
  void refresh_buttons();
  void next_step();
  QString text(const char* english) const;

  // Step actions.
  void build_file_page();
  void build_analysis_page();
  void select_files();
  void remove_selected_files();
  void print_current_step();
  bool save_analysis(bool rebuild_page);
  void save_and_show_final_print();
  void reset_analysis();
  void apply_final_result();
  void stop_apply_timer();
  void report(const char* english);

  LinearizationWizardCallbacks callbacks_;
  UiLanguage language_;
  RipSettings draft_working_settings_;
  RipSettings final_working_settings_;
  QString progress_text_;
  bool busy_ = false;

  QPointer<QLabel> title_label_;
  QPointer<QLabel> description_label_;
  QPointer<QWidget> page_;
  QVBoxLayout* page_layout_ = nullptr;
  QPointer<QListWidget> file_list_;
  QPointer<QWidget> analysis_panel_;
  QPointer<QLabel> status_label_;
  QPointer<QPushButton> select_button_;
  QPointer<QPushButton> remove_button_;
  QPointer<QPushButton> print_button_;
  QPointer<QPushButton> save_button_;
  QPointer<QPushButton> reset_button_;
  QPointer<QPushButton> apply_button_;
  QPointer<QPushButton> next_button_;
  QPointer<QPushButton> close_button_;
  std::array<QPointer<QPushButton>, 4> step_buttons_;
  QPointer<QTimer> apply_timer_;
};

// The wizard over `parent` (nothing else is done with that window: the dialog
// is application-modal). True only after a successful apply; false at once
// without a QApplication.
bool run_linearization_wizard(std::uintptr_t parent, LinearizationWizardSession session,
                              LinearizationWizardCallbacks callbacks, UiLanguage language);

}  // namespace qor::qtui
