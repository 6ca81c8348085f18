#pragma once

// What each settings dialog is given and what it answers, and the door
// through which the dialog commands (settings_dialog_commands.h) run them. A
// dialog only reads its request and writes its answer; the commands load,
// save and apply. The dialogs live in a library above the runtime, which the
// program installs as the runtime's settings-dialog door at start-up; the
// commands' tests stand a fake there.

#include "core/display_units.h"
#include "gui/platform/file_chooser_seam.h"
#include "gui/runtime/owner_thread_run.h"
#include "gui/text/ui_language.h"
#include "hotfolder/hotfolder_dialog_ops.h"
#include "hotfolder/hotfolder_settings.h"
#include "settings/filename_copies.h"
#include "settings/image_processing_settings.h"
#include "settings/job_settings.h"
#include "settings/rip_performance_settings.h"
#include "settings/rip_settings.h"
#include "settings/sheet_annotation_settings.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qor::qtui {

// The language of every text of a dialog: the settings' token, resolved.
UiLanguage dialog_language(const RipSettings& settings);

// The saved settings as the window reads them: until the operator picks a
// language (no settings file yet, or one that names none) the language is
// "system", so that the first start, its dialogs and what they save follow
// the system's language. A damaged file is not read as a choice either way.
RipSettings load_rip_settings_for_window();

struct PrinterSettingsDialogRequest {
  JobSettings job_settings;
  UiLanguage language = UiLanguage::english;
};

// The settings with the printer's choices; whether the operator asked for the
// channel colour map test print on the way out.
struct PrinterSettingsDialogResult {
  JobSettings job_settings;
  bool print_color_map_requested = false;
};

// One field per output key of "settings.json".
struct OutputDialogValues {
  bool custom_output_folder_enabled = false;
  std::string custom_output_folder_path;
  std::string output_target = "file";
  std::string output_tcp_host = "127.0.0.1";
  int output_tcp_port = 9100;
  bool output_tcp_auto_send = true;
  bool output_tcp_delete_after_send = false;
  bool output_tcp_safe_transfer_speed = true;
  bool output_tcp_printexp_diagnostics_enabled = false;
  std::string output_tcp_printexp_folder;
  std::string display_units = "in";  // passes through
};

// Copies the output fields out of the settings.
OutputDialogValues output_dialog_values(const RipSettings& settings);
// The values written back: the target "tcp" or "file", an empty host
// "127.0.0.1", a port outside 1..65535 9100, the units as their canonical token.
void store_output_dialog_values(const OutputDialogValues& values, RipSettings& settings);

enum class JobSettingsDialogMode : int { default_settings = 0, file_override = 1, nest_override = 2 };

struct JobSettingsDialogRequest {
  JobSettingsDialogMode mode = JobSettingsDialogMode::default_settings;
  std::string title;     // the row's display name
  JobSettings settings;  // the default job settings as loaded
  std::optional<JobSettingsOverride> existing_override;
  DisplayUnits display_units = DisplayUnits::inches;
  UiLanguage language = UiLanguage::english;
};

struct JobSettingsDialogResult {
  bool apply = true;  // override modes: an override is to be stored
  JobSettings settings;
  std::optional<JobSettingsOverride> override_fields;
};

// Gap, sheet width, max length, the four margins (0.0001 in apart, a
// non-finite value only equal to itself) or the placement differ.
bool job_settings_geometry_differs(const JobSettings& a, const JobSettings& b);

struct NestingDialogValues {
  std::string default_nesting_mode = "box";  // in: parse_nesting_mode_name of the token; out: canonical
  HotFolderSettings hot_folder;
  UiLanguage language = UiLanguage::english;  // resolved; not written back
};

struct PerformanceSettingsDialogRequest {
  RipPerformanceSettings performance;
  JobSettings job_settings;  // what an autotune benchmarks with
  UiLanguage language = UiLanguage::english;
};

// NaN differs from everything, equal infinities do not differ; finite
// values differ by more than the tolerance.
bool lengths_differ(float a, float b, float tolerance);

// Whether the change moves anything on the sheets (the nesting preview must
// be rebuilt), rather than only recolouring or restyling the labels.
bool sheet_annotations_layout_changed(const SheetAnnotationSettings& before, const SheetAnnotationSettings& after);

}  // namespace qor::qtui

namespace qor::gui::runtime {

struct UpdateDialogCallbacks;

// What the Edit Size dialog starts with, sizes in inches.
struct EditSizeDialogRequest {
  std::string title;
  double width_in = 0.0;
  double height_in = 0.0;
  DisplayUnits units = DisplayUnits::inches;
  qtui::UiLanguage language = qtui::UiLanguage::english;
};

struct EditSizeDialogAnswer {
  bool accepted = false;
  double width_in = 0.0;
  double height_in = 0.0;
};

struct OutputDialogRequest {
  qtui::OutputDialogValues values;
  qtui::UiLanguage language = qtui::UiLanguage::english;
};

struct FilenameCopiesDialogRequest {
  FilenameCopiesSettings settings;
  qtui::UiLanguage language = qtui::UiLanguage::english;
};

struct LanguageDialogRequest {
  qtui::UiLanguage stored = qtui::UiLanguage::english;  // may be "system"
  std::string stored_units;
  qtui::UiLanguage text_language = qtui::UiLanguage::english;  // what the dialog speaks
};

struct LanguageDialogAnswer {
  qtui::UiLanguage language = qtui::UiLanguage::english;
  std::string units;
};

struct ImageProcessingDialogRequest {
  ImageProcessingSettings settings;
  qtui::UiLanguage language = qtui::UiLanguage::english;
};

struct HotFolderDialogRequest {
  HotFolderSettings settings;
  qtui::UiLanguage language = qtui::UiLanguage::english;
  const HotFolderDialogOps* ops = nullptr;  // the maintenance actions; outlives the dialog
};

struct NestingDialogAnswer {
  std::string mode;
  HotFolderSettings hot_folder;
};

struct SheetLabelsDialogRequest {
  SheetAnnotationSettings settings;
  qtui::UiLanguage language = qtui::UiLanguage::english;
  DisplayUnits units = DisplayUnits::inches;
};

// How the channel colour map test print goes out.
enum class ChannelColorMapOutput { save_to_folder, send_to_printer };

struct FolderChoiceRequest {
  std::u16string title;
  std::string start_folder;
};

// A file chooser: the kinds of files it lists (the window words them), the
// default extension and file name (save only).
struct FileChoiceRequest {
  std::u16string title;
  FileFilters filters;
  std::u16string default_extension;
  std::u16string default_name;
};

// Work run while a modal progress box with a Cancel button shows; it polls
// `cancelled` and may throw (RipCancelledError when it stopped for Cancel).
using CancellableWork = std::function<void(const std::function<bool()>& cancelled)>;

// The progress box of the channel colour map print: writing the chart, or
// sending it to `send_target` ("host:port") when that is not empty.
struct ChannelColorMapProgressRequest {
  qtui::UiLanguage language = qtui::UiLanguage::english;
  std::string send_target;
};

struct ProgressOutcome {
  bool cancelled = false;
  std::string error;  // empty: done
};

// The wizard's chart print: given where its status lines go and how to run a
// piece of work on the thread that started it.
using WizardChartPrint =
    std::function<bool(const std::function<void(const std::string&)>& status, const OwnerThreadRun& on_owner_thread)>;

// Every dialog runs modally over `parent` (a native window id; 0: none) and
// answers nullopt when the operator cancelled it.
class SettingsDialogDoor {
 public:
  virtual ~SettingsDialogDoor() = default;

  virtual std::optional<qtui::PrinterSettingsDialogResult> run_printer_settings_dialog(
      std::uintptr_t parent, const qtui::PrinterSettingsDialogRequest& request) = 0;
  virtual std::optional<qtui::OutputDialogValues> run_output_dialog(std::uintptr_t parent,
                                                                    const OutputDialogRequest& request) = 0;
  virtual std::optional<qtui::JobSettingsDialogResult> run_job_settings_dialog(
      std::uintptr_t parent, const qtui::JobSettingsDialogRequest& request) = 0;
  virtual std::optional<FilenameCopiesSettings> run_filename_copies_dialog(
      std::uintptr_t parent, const FilenameCopiesDialogRequest& request) = 0;
  virtual std::optional<LanguageDialogAnswer> run_language_dialog(std::uintptr_t parent,
                                                                  const LanguageDialogRequest& request) = 0;
  virtual std::optional<ImageProcessingSettings> run_image_processing_dialog(
      std::uintptr_t parent, const ImageProcessingDialogRequest& request) = 0;
  virtual std::optional<HotFolderSettings> run_hot_folder_dialog(std::uintptr_t parent,
                                                                 const HotFolderDialogRequest& request) = 0;
  virtual std::optional<NestingDialogAnswer> run_nesting_settings_dialog(std::uintptr_t parent,
                                                                         const qtui::NestingDialogValues& request) = 0;
  virtual std::optional<RipPerformanceSettings> run_rip_performance_dialog(
      std::uintptr_t parent, const qtui::PerformanceSettingsDialogRequest& request) = 0;
  virtual std::optional<SheetAnnotationSettings> run_sheet_labels_dialog(std::uintptr_t parent,
                                                                         const SheetLabelsDialogRequest& request) = 0;
  // nullopt: the dialog could not run; else the operator's answer.
  virtual std::optional<EditSizeDialogAnswer> run_edit_size_dialog(std::uintptr_t parent,
                                                                   const EditSizeDialogRequest& request) = 0;
  // False when the dialog could not be shown.
  virtual bool run_about_dialog(std::uintptr_t parent, qtui::UiLanguage language) = 0;
  // The release notes of the running build, or why there are none.
  virtual void run_whats_new_dialog(std::uintptr_t parent, qtui::UiLanguage language) = 0;
  // The Update dialog reads its texts and runs its actions through `callbacks`.
  virtual bool run_update_dialog(std::uintptr_t parent, const UpdateDialogCallbacks& callbacks) = 0;

  // Save, send or (nullopt) cancel, asked before the channel colour map print.
  virtual std::optional<ChannelColorMapOutput> run_channel_color_map_choice(std::uintptr_t parent,
                                                                            qtui::UiLanguage language) = 0;
  virtual std::optional<std::string> choose_folder(std::uintptr_t parent, const FolderChoiceRequest& request) = 0;
  virtual std::optional<std::string> choose_save_file(std::uintptr_t parent, const FileChoiceRequest& request) = 0;
  virtual std::optional<std::string> choose_open_file(std::uintptr_t parent, const FileChoiceRequest& request) = 0;
  // Runs `work` off the window's thread while the progress box keeps the
  // window's events flowing; Cancel raises the flag the work polls.
  virtual ProgressOutcome run_channel_color_map_progress(std::uintptr_t parent,
                                                         const ChannelColorMapProgressRequest& request,
                                                         CancellableWork work) = 0;
  // Runs the wizard's chart print so that the window keeps drawing meanwhile;
  // its status lines reach `status` on the calling thread, in order.
  virtual bool run_wizard_chart_print(const WizardChartPrint& print,
                                      const std::function<void(const std::string&)>& status) = 0;
};


// The door until the program installs the dialogs: none can run, so each
// answers as a dialog that could not be shown (nullopt, false, nothing
// chosen; the progress box with the missing library as its error) and notes
// itself once per run as an operation of the settings dialogs library. The
// service's dialog commands do not run over it: they answer that the library
// was not installed.
class DefaultSettingsDialogDoor : public SettingsDialogDoor {
 public:
  std::optional<qtui::PrinterSettingsDialogResult> run_printer_settings_dialog(
      std::uintptr_t parent, const qtui::PrinterSettingsDialogRequest& request) override;
  std::optional<qtui::OutputDialogValues> run_output_dialog(std::uintptr_t parent,
                                                            const OutputDialogRequest& request) override;
  std::optional<qtui::JobSettingsDialogResult> run_job_settings_dialog(
      std::uintptr_t parent, const qtui::JobSettingsDialogRequest& request) override;
  std::optional<FilenameCopiesSettings> run_filename_copies_dialog(std::uintptr_t parent,
                                                                   const FilenameCopiesDialogRequest& request) override;
  std::optional<LanguageDialogAnswer> run_language_dialog(std::uintptr_t parent,
                                                          const LanguageDialogRequest& request) override;
  std::optional<ImageProcessingSettings> run_image_processing_dialog(
      std::uintptr_t parent, const ImageProcessingDialogRequest& request) override;
  std::optional<HotFolderSettings> run_hot_folder_dialog(std::uintptr_t parent,
                                                         const HotFolderDialogRequest& request) override;
  std::optional<NestingDialogAnswer> run_nesting_settings_dialog(std::uintptr_t parent,
                                                                 const qtui::NestingDialogValues& request) override;
  std::optional<RipPerformanceSettings> run_rip_performance_dialog(
      std::uintptr_t parent, const qtui::PerformanceSettingsDialogRequest& request) override;
  std::optional<SheetAnnotationSettings> run_sheet_labels_dialog(std::uintptr_t parent,
                                                                 const SheetLabelsDialogRequest& request) override;
  std::optional<EditSizeDialogAnswer> run_edit_size_dialog(std::uintptr_t parent,
                                                           const EditSizeDialogRequest& request) override;
  bool run_about_dialog(std::uintptr_t parent, qtui::UiLanguage language) override;
  void run_whats_new_dialog(std::uintptr_t parent, qtui::UiLanguage language) override;
  bool run_update_dialog(std::uintptr_t parent, const UpdateDialogCallbacks& callbacks) override;
  std::optional<ChannelColorMapOutput> run_channel_color_map_choice(std::uintptr_t parent,
                                                                    qtui::UiLanguage language) override;
  std::optional<std::string> choose_folder(std::uintptr_t parent, const FolderChoiceRequest& request) override;
  std::optional<std::string> choose_save_file(std::uintptr_t parent, const FileChoiceRequest& request) override;
  std::optional<std::string> choose_open_file(std::uintptr_t parent, const FileChoiceRequest& request) override;
  ProgressOutcome run_channel_color_map_progress(std::uintptr_t parent, const ChannelColorMapProgressRequest& request,
                                                 CancellableWork work) override;
  bool run_wizard_chart_print(const WizardChartPrint& print,
                              const std::function<void(const std::string&)>& status) override;
};

}  // namespace qor::gui::runtime
