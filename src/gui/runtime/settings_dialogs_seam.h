/*
 * Separates calling a settings dialog from implementing it, through an abstract interface and a
 * fallback class that shows no dialog. A caller passes the service and window context with each
 * command, and the virtual call reaches whichever implementation is in use. Results come back as a
 * CommandResult, or as a bool where the dialog has its own request, answer or callback type.
 * Neither class has fields, so whatever a dialog changes must live in the service or in the
 * caller's answer struct.
 */
#pragma once

// How the runtime service reaches the settings dialogs, which live in a
// library above this one and install their implementation at start-up. Every
// dialog command takes the window it runs over and answers a CommandResult.

#include "core/display_units.h"
#include "gui/runtime/command_result.h"
#include "gui/runtime/ui_window_context.h"
#include "gui/text/ui_language.h"
#include "settings/rip_settings.h"

#include <cstdint>
#include <string>

namespace qor::gui::runtime {

// Declarations are enough here because both types appear only as references. A source file that
// calls into the service or reads the callbacks has to include the full definitions itself.
class ProductQtRuntimeService;
struct UpdateDialogCallbacks;

// What the Edit Size dialog starts with, sizes in inches.
struct EditSizeDialogRequest {
  std::string title;
  // The struct checks nothing, so a caller that forgets to set the sizes asks for a dialog that
  // starts at 0.0 by 0.0.
  double width_in = 0.0;
  double height_in = 0.0;
  // Does not change what the two sizes mean. They stay in inches whatever this holds: a width of
  // 25.4 mm is passed as 1.0.
  DisplayUnits units = DisplayUnits::inches;
  qtui::UiLanguage language = qtui::UiLanguage::english;
};

// Out-parameter of run_edit_size_dialog_for_window, to be read in two steps. First the returned
// bool: on false the struct may hold nothing new. Then `accepted`: a dialog that ran and was
// declined also returns true, and its sizes must not be applied.
struct EditSizeDialogAnswer {
  // Starts false, so an answer that nobody filled in counts as declined.
  bool accepted = false;
  double width_in = 0.0;
  double height_in = 0.0;
};

// Every method except the destructor is pure virtual, so a new command must be added to each
// implementation before that one can be instantiated again. The dialog commands take a window
// context, while the Edit Size and Update dialogs take a bare window handle and do not receive the
// service.
class SettingsDialogsSeam {
 public:
  // Lets an implementation be destroyed through a pointer to this interface; without a virtual
  // destructor that would be undefined behaviour.
  virtual ~SettingsDialogsSeam() = default;
  // The service is a non-const reference, so an implementation may change its state during the
  // call, while the context is read-only.
  virtual qtui::CommandResult show_draft_linearization_with_result(ProductQtRuntimeService& service,
                                                                   const qtui::UiWindowContext& context) = 0;
  virtual qtui::CommandResult show_linearization_with_result(ProductQtRuntimeService& service,
                                                             const qtui::UiWindowContext& context) = 0;
  virtual qtui::CommandResult show_linearization_wizard_with_result(ProductQtRuntimeService& service,
                                                                    const qtui::UiWindowContext& context) = 0;
  virtual qtui::CommandResult show_nesting_settings_with_result(ProductQtRuntimeService& service,
                                                                const qtui::UiWindowContext& context) = 0;
  // Takes no row id, unlike show_job_settings_for_row_with_result, so a caller cannot aim it at a
  // single file or nest.
  virtual qtui::CommandResult show_default_job_settings_with_result(ProductQtRuntimeService& service,
                                                                    const qtui::UiWindowContext& context) = 0;
  virtual qtui::CommandResult show_printer_settings_with_result(ProductQtRuntimeService& service,
                                                                const qtui::UiWindowContext& context) = 0;
  virtual qtui::CommandResult show_image_processing_with_result(ProductQtRuntimeService& service,
                                                                const qtui::UiWindowContext& context) = 0;
  virtual qtui::CommandResult show_filename_copies_with_result(ProductQtRuntimeService& service,
                                                               const qtui::UiWindowContext& context) = 0;
  virtual qtui::CommandResult show_sheet_labels_with_result(ProductQtRuntimeService& service,
                                                            const qtui::UiWindowContext& context) = 0;
  virtual qtui::CommandResult show_rip_performance_with_result(ProductQtRuntimeService& service,
                                                               const qtui::UiWindowContext& context) = 0;
  virtual qtui::CommandResult show_hot_folder_with_result(ProductQtRuntimeService& service,
                                                          const qtui::UiWindowContext& context) = 0;
  virtual qtui::CommandResult show_output_settings_with_result(ProductQtRuntimeService& service,
                                                               const qtui::UiWindowContext& context) = 0;
  // No path is passed in, so an implementation has to find out for itself which file to use. The
  // same holds for the other export and import commands, and the CommandResult is their direct way
  // to tell the caller how it went.
  virtual qtui::CommandResult export_linearization(ProductQtRuntimeService& service,
                                                   const qtui::UiWindowContext& context) = 0;
  virtual qtui::CommandResult import_linearization(ProductQtRuntimeService& service,
                                                   const qtui::UiWindowContext& context) = 0;
  virtual qtui::CommandResult export_color_config(ProductQtRuntimeService& service,
                                                  const qtui::UiWindowContext& context) = 0;
  virtual qtui::CommandResult import_color_config_command(ProductQtRuntimeService& service,
                                                          const qtui::UiWindowContext& context) = 0;
  virtual qtui::CommandResult offer_bundled_color_config(ProductQtRuntimeService& service,
                                                         const qtui::UiWindowContext& context) = 0;
  // The about, language and what's-new dialogs.
  virtual qtui::CommandResult handle_app_menu_command(ProductQtRuntimeService& service,
                                                      const qtui::MainWindowCommandRequest& request,
                                                      const qtui::UiWindowContext& context) = 0;
  // The modal Edit Size dialog over `parent_window`: false when it cannot
  // run, else true with the operator's answer.
  virtual bool run_edit_size_dialog_for_window(std::uintptr_t parent_window, const EditSizeDialogRequest& request,
                                               EditSizeDialogAnswer& answer) = 0;
  // The job settings override of a file or nest row (a nest file edits its
  // nest's), saved into the service's per-row overrides.
  virtual qtui::CommandResult show_job_settings_for_row_with_result(ProductQtRuntimeService& service,
                                                                    const std::string& row_id,
                                                                    const qtui::UiWindowContext& context) = 0;
  // After settings were saved: the preview-effect defaults (background,
  // halftone, knockout) follow them.
  virtual void apply_settings_to_preview_defaults(ProductQtRuntimeService& service, const RipSettings& settings) = 0;
  // The modal Update dialog over `owner_window` (disabled while it runs),
  // reading its texts and running its actions through `callbacks`; the
  // update client does not use the answer.
  virtual bool run_update_dialog_for_window(std::uintptr_t owner_window, const UpdateDialogCallbacks& callbacks) = 0;
};

// Until the dialogs are installed every command answers
// "product_gui_runtime.library_not_installed" and the Edit Size dialog cannot run; each
// notes itself once per run. The refresh after a save needs no dialog: it
// updates the service's cached settings.
class DefaultSettingsDialogsSeam : public SettingsDialogsSeam {
 public:
  // `override` makes the compiler reject this class when a base signature changes and the one here
  // does not. The bodies read neither the service nor the context, so a call leaves both as they
  // were.
  qtui::CommandResult show_draft_linearization_with_result(ProductQtRuntimeService& service,
                                                           const qtui::UiWindowContext& context) override;
  qtui::CommandResult show_linearization_with_result(ProductQtRuntimeService& service,
                                                     const qtui::UiWindowContext& context) override;
  qtui::CommandResult show_linearization_wizard_with_result(ProductQtRuntimeService& service,
                                                            const qtui::UiWindowContext& context) override;
  qtui::CommandResult show_nesting_settings_with_result(ProductQtRuntimeService& service,
                                                        const qtui::UiWindowContext& context) override;
  qtui::CommandResult show_default_job_settings_with_result(ProductQtRuntimeService& service,
                                                            const qtui::UiWindowContext& context) override;
  qtui::CommandResult show_printer_settings_with_result(ProductQtRuntimeService& service,
                                                        const qtui::UiWindowContext& context) override;
  qtui::CommandResult show_image_processing_with_result(ProductQtRuntimeService& service,
                                                        const qtui::UiWindowContext& context) override;
  qtui::CommandResult show_filename_copies_with_result(ProductQtRuntimeService& service,
                                                       const qtui::UiWindowContext& context) override;
  qtui::CommandResult show_sheet_labels_with_result(ProductQtRuntimeService& service,
                                                    const qtui::UiWindowContext& context) override;
  qtui::CommandResult show_rip_performance_with_result(ProductQtRuntimeService& service,
                                                       const qtui::UiWindowContext& context) override;
  qtui::CommandResult show_hot_folder_with_result(ProductQtRuntimeService& service,
                                                  const qtui::UiWindowContext& context) override;
  qtui::CommandResult show_output_settings_with_result(ProductQtRuntimeService& service,
                                                       const qtui::UiWindowContext& context) override;
  qtui::CommandResult export_linearization(ProductQtRuntimeService& service,
                                           const qtui::UiWindowContext& context) override;
  // Returns without reading a file, so the linearization held by the service stays as it is.
  qtui::CommandResult import_linearization(ProductQtRuntimeService& service,
                                           const qtui::UiWindowContext& context) override;
  qtui::CommandResult export_color_config(ProductQtRuntimeService& service,
                                          const qtui::UiWindowContext& context) override;
  qtui::CommandResult import_color_config_command(ProductQtRuntimeService& service,
                                                  const qtui::UiWindowContext& context) override;
  qtui::CommandResult offer_bundled_color_config(ProductQtRuntimeService& service,
                                                 const qtui::UiWindowContext& context) override;
  // Does not look at `request`, so the about, language and what's-new commands all get one and the
  // same result.
  qtui::CommandResult handle_app_menu_command(ProductQtRuntimeService& service,
                                              const qtui::MainWindowCommandRequest& request,
                                              const qtui::UiWindowContext& context) override;
  // Returns false without writing to `answer` or reading `request`.
  bool run_edit_size_dialog_for_window(std::uintptr_t parent_window, const EditSizeDialogRequest& request,
                                       EditSizeDialogAnswer& answer) override;
  // Does not check `row_id`, so the result says nothing about whether the row exists.
  qtui::CommandResult show_job_settings_for_row_with_result(ProductQtRuntimeService& service, const std::string& row_id,
                                                            const qtui::UiWindowContext& context) override;
  // Works without any dialog library, by passing `settings` to the service's
  // apply_cached_settings. An implementation that derives straight from SettingsDialogsSeam gets
  // no body for this and must supply its own; one that derives from this class inherits it.
  void apply_settings_to_preview_defaults(ProductQtRuntimeService& service, const RipSettings& settings) override;
  // Returns false without running any of `callbacks`, so no update action is started from here.
  bool run_update_dialog_for_window(std::uintptr_t owner_window, const UpdateDialogCallbacks& callbacks) override;
};

}  // namespace qor::gui::runtime
