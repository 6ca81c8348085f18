// The channel colour map test print: one square per channel slot of the
// printer target, saved into a folder or sent to the printer controller.

#include "gui/runtime/settings_dialog_commands.h"

#include "core/file_paths.h"
#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/rip_jobs/tcp_send/tcp_delivery_seam.h"
#include "gui/runtime/row_numbers.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_folders.h"
#include "gui/runtime/runtime_results.h"
#include "gui/runtime/runtime_seams.h"
#include "rip/stream/channel_color_map_job.h"
#include "rip/stream/stream_rip.h"
#include "settings/output_naming.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace qor::gui::runtime {
namespace {

// Names both the saved chart and the temporary file that is sent.
constexpr char kColorMapBaseName[] = "channel_color_map";
// The chart geometry: square, gap between squares, margin.
constexpr double kColorMapSquare = 2.0;
constexpr double kColorMapGap = 0.4;
// Both outputs pass the same three measures, so a saved chart and a sent one have the same layout.
constexpr double kColorMapMargin = 0.5;

qtui::CommandResult color_map_cancelled() {
  return qtui::make_cancelled_command_result("Channel color map output cancelled.",
                                             "product_gui_runtime.channel_color_map_cancelled");
}

// Puts one prefix and one result code on errors from the progress run and on exceptions caught
// outside it.
qtui::CommandResult color_map_failed(RuntimeAreas& areas, const std::string& error) {
  return failed(areas, "Channel color map failed: " + error, "product_gui_runtime.channel_color_map_failed");
}

// Wraps the one file in a plan of one entry so that the shared output naming settles clashes. The
// path is read back from the vector, because the vector holds a copy and the local entry keeps the
// old path. No dot is inserted, so the extension has to bring its own.
std::string unique_chart_path(const std::string& folder, const std::string& extension) {
  OutputPathPlanEntry entry;
  entry.single_file = true;
  entry.output_path = (std::filesystem::path(folder) / (kColorMapBaseName + extension)).string();
  entry.extension = extension;
  std::vector<OutputPathPlanEntry> entries = {entry};
  deconflict_output_paths(entries);
  return entries.front().output_path;
}

}  // namespace

// Asks for the destination first, then writes the chart inside a progress run and reports how it
// ended. The folder branch returns on every path, so the code after it serves only the printer.
// Dismissing either question ends the command before anything is written.
qtui::CommandResult SettingsDialogCommands::print_channel_color_map(RuntimeAreas& areas,
                                                                    const qtui::UiWindowContext& context,
                                                                    const RipSettings& settings,
                                                                    const JobSettings& job_settings) {
  const qtui::UiLanguage language = qtui::dialog_language(settings);
  const std::optional<ChannelColorMapOutput> choice =
      door_.run_channel_color_map_choice(context.native_window, language);
  if (!choice) return color_map_cancelled();

  try {
    const std::string extension = print_file_extension(job_settings.target());
    if (*choice == ChannelColorMapOutput::save_to_folder) {
      // The custom folder counts only while it is enabled; when it is off or empty, the dialog
      // starts in the working folder.
      std::string start = settings.custom_output_folder_enabled ? settings.custom_output_folder_path : std::string();
      if (start.empty()) start = std::filesystem::current_path().string();
      const std::optional<std::string> folder = door_.choose_folder(
          context.native_window, FolderChoiceRequest{u"Choose folder for channel color map", start});
      if (!folder) {
        return qtui::make_cancelled_command_result("Channel color map folder was not selected.",
                                                   "product_gui_runtime.channel_color_map_folder_cancelled");
      }
      const std::string path = unique_chart_path(*folder, extension);
      // The job settings and the path are captured by value, so the work does not depend on this
      // function's locals.
      const ProgressOutcome outcome = door_.run_channel_color_map_progress(
          context.native_window, ChannelColorMapProgressRequest{language, {}},
          [job_settings, path](const std::function<bool()>& cancelled) {
            write_channel_color_map_job(job_settings, path, kColorMapSquare, kColorMapGap, kColorMapMargin);
            // Cancelling is looked at only once the file is complete, so a cancelled save has a
            // whole file to delete before it throws.
            if (!cancelled()) return;
            remove_listed_files({path});
            throw RipCancelledError("Channel color map cancelled");
          });
      // Cancellation is tested before the error text, so a cancelled run is reported as cancelled
      // even if it also carries an error.
      if (outcome.cancelled) return color_map_cancelled();
      if (!outcome.error.empty()) return color_map_failed(areas, outcome.error);
      return succeeded(areas, "Channel color map saved: " + normalize_path_text(path),
                       "product_gui_runtime.channel_color_map_saved");
    }
    const TcpOutputEndpoint endpoint = tcp_output_endpoint_from_settings(settings);
    // Checked before a row number is taken or a file is written, so a missing endpoint costs
    // neither.
    if (endpoint.host.empty() || endpoint.port == 0) {
      return failed(areas,
          "TCP output host or port is empty. Open Settings > Output and configure the printer endpoint.",
          "product_gui_runtime.channel_color_map_tcp_missing");
    }
    const std::string path = tcp_output_temp_file_path(areas.row_numbers().take(), job_settings, "", kColorMapBaseName);
    // Copied out of the seams here, so the work below needs no access to the runtime areas.
    const TcpOutputSendFile send = areas.seams().tcp_delivery->send_file;
    const std::string target = endpoint.host + ":" + std::to_string(endpoint.port);
    const ProgressOutcome outcome = door_.run_channel_color_map_progress(
        context.native_window, ChannelColorMapProgressRequest{language, target},
        [job_settings, path, endpoint, send](const std::function<bool()>& cancelled) {
          write_channel_color_map_job(job_settings, path, kColorMapSquare, kColorMapGap, kColorMapMargin);
          // A cancel during the write stops here, before the printer is contacted; from then on
          // the sender gets the same check.
          if (cancelled()) throw RipCancelledError("TCP output cancelled");
          send(path, endpoint, {}, cancelled, {});
        });
    if (outcome.cancelled) return color_map_cancelled();
    if (!outcome.error.empty()) return color_map_failed(areas, outcome.error);
    // Reached only when the send ended without cancel or error; with the setting off, the file
    // stays on disk.
    if (settings.output_tcp_delete_after_send) remove_listed_files({path});
    return succeeded(areas, "Channel color map sent to " + target + ".",
                     "product_gui_runtime.channel_color_map_sent");
  } catch (const std::exception& error) {
    // Turns exceptions from the steps around the progress run, such as an unreadable working
    // folder, into a failed result.
    return color_map_failed(areas, error.what());
  }
}

}  // namespace qor::gui::runtime
