#include "gui/qtui/dialogs/channel_color_map_print.h"

// Engine headers before any Qt header.
#include "core/helpers.h"
#include "gui/runtime/product_runtime_service.h"
#include "gui/runtime/runtime_folders.h"
#include "rip/stream/channel_color_map_job.h"
#include "rip/stream/stream_rip.h"
#include "settings/output_naming.h"

#include "gui/common/dialog_helpers.h"
#include "gui/common/file_dialogs.h"
#include "gui/common/message_boxes.h"
#include "gui/qtui/dialogs/dialog_frame.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

namespace qor::qtui {
namespace {

constexpr char kBaseName[] = "channel_color_map";
// The chart geometry: square, gap between squares, margin.
constexpr double kSquare = 2.0;
constexpr double kGap = 0.4;
constexpr double kMargin = 0.5;

struct WorkOutcome {
  bool cancelled = false;
  std::string error;  // empty: done
};

using Work = std::function<void(const std::function<bool()>& cancelled)>;

// Runs `work` on a thread of its own while a modal progress box keeps the
// event loop turning; its Cancel button raises the flag the work polls.
WorkOutcome run_with_progress(QWidget* parent, const QString& title, const QString& text, UiLanguage language,
                              Work work) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::future<WorkOutcome> done = std::async(std::launch::async, [work = std::move(work), cancel] {
    WorkOutcome outcome;
    try {
      work([cancel] { return cancel->load(); });
    } catch (const RipCancelledError&) {
      outcome.cancelled = true;
    } catch (const std::exception& error) {
      outcome.error = error.what();
      if (outcome.error.empty()) outcome.error = "unknown error";
      // A send broken off by Cancel may fail in its own words.
      if (cancel->load()) outcome.cancelled = true;
    }
    return outcome;
  });

  QProgressDialog box(text, ui_text_bilingual(language, "Cancel", "Отмена"), 0, 0, parent);
  box.setWindowTitle(title);
  box.setWindowModality(Qt::ApplicationModal);
  box.setAutoClose(false);
  box.setAutoReset(false);
  box.setMinimumDuration(0);
  QObject::connect(&box, &QProgressDialog::canceled, [cancel] { cancel->store(true); });
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) loop.quit();
  });
  box.show();
  poll.start();
  if (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) loop.exec();
  poll.stop();
  box.hide();
  return done.get();
}

CommandResult cancelled_result() {
  return make_cancelled_command_result("Channel color map output cancelled.",
                                       "product_gui_runtime.channel_color_map_cancelled");
}

CommandResult failed_result(gui::runtime::ProductQtRuntimeService& service, const std::string& error) {
  return service.failed("Channel color map failed: " + error, "product_gui_runtime.channel_color_map_failed");
}

std::string unique_chart_path(const std::string& folder, const std::string& extension) {
  OutputPathPlanEntry entry;
  entry.single_file = true;
  entry.output_path = (std::filesystem::path(folder) / (kBaseName + extension)).string();
  entry.extension = extension;
  std::vector<OutputPathPlanEntry> entries = {entry};
  deconflict_output_paths(entries);
  return entries.front().output_path;
}

}  // namespace

CommandResult print_channel_color_map(gui::runtime::ProductQtRuntimeService& service, const UiWindowContext& context,
                                      const RipSettings& settings, const JobSettings& job_settings) {
  const UiLanguage language = dialog_language(settings);
  QWidget* parent = find_native_widget(context.native_window);
  const QString title = ui_text_bilingual(language, "Print color map", "Печать карты каналов");
  const std::vector<ChoiceButton> choices = {
      {"save", ui_text_bilingual(language, "Save to folder", "Сохранить в папку"), true},
      {"send", ui_text_bilingual(language, "Send to printer", "Отправить на принтер"), false},
      {"cancel", ui_text_bilingual(language, "Cancel", "Отмена"), false},
  };
  const std::string choice = show_styled_choice_box(
      parent, title,
      ui_text_bilingual(language, "Create a channel color map test file. Choose how to output it.",
                        "Создать тестовую карту каналов. Выберите, куда ее вывести."),
      kMessageQuestion, choices, "cancel");
  if (choice == "cancel" || choice.empty()) return cancelled_result();

  try {
    const std::string extension = print_file_extension(job_settings.target());
    if (choice == "save") {
      std::string start = settings.custom_output_folder_enabled ? settings.custom_output_folder_path : std::string();
      if (start.empty()) start = std::filesystem::current_path().string();
      std::string folder;
      if (!choose_folder(context.native_window, u"Choose folder for channel color map", start, folder)) {
        return make_cancelled_command_result("Channel color map folder was not selected.",
                                             "product_gui_runtime.channel_color_map_folder_cancelled");
      }
      const std::string path = unique_chart_path(folder, extension);
      const WorkOutcome outcome =
          run_with_progress(parent, title, ui_text_bilingual(language, "Writing the channel color map...", nullptr),
                            language, [job_settings, path](const std::function<bool()>& cancelled) {
                              write_channel_color_map_job(job_settings, path, kSquare, kGap, kMargin);
                              if (!cancelled()) return;
                              remove_listed_files({path});
                              throw RipCancelledError("Channel color map cancelled");
                            });
      if (outcome.cancelled) return cancelled_result();
      if (!outcome.error.empty()) return failed_result(service, outcome.error);
      return service.succeeded("Channel color map saved: " + normalize_path_text(path),
                               "product_gui_runtime.channel_color_map_saved");
    }
    if (choice == "send") {
      const gui::runtime::TcpOutputEndpoint endpoint = gui::runtime::tcp_output_endpoint_from_settings(settings);
      if (endpoint.host.empty() || endpoint.port == 0) {
        return service.failed(
            "TCP output host or port is empty. Open Settings > Output and configure the printer endpoint.",
            "product_gui_runtime.channel_color_map_tcp_missing");
      }
      const std::string path =
          gui::runtime::tcp_output_temp_file_path(service.next_row_number++, job_settings, "", kBaseName);
      const gui::runtime::TcpOutputSendFile send = service.seams().tcp_delivery->send_file;
      const std::string target = endpoint.host + ":" + std::to_string(endpoint.port);
      const WorkOutcome outcome = run_with_progress(
          parent, title, ui_text_bilingual(language, "Sending the channel color map to ", nullptr) + to_qstring(target),
          language, [job_settings, path, endpoint, send](const std::function<bool()>& cancelled) {
            write_channel_color_map_job(job_settings, path, kSquare, kGap, kMargin);
            if (cancelled()) throw RipCancelledError("TCP output cancelled");
            send(path, endpoint, {}, cancelled, {});
          });
      if (outcome.cancelled) return cancelled_result();
      if (!outcome.error.empty()) return failed_result(service, outcome.error);
      if (settings.output_tcp_delete_after_send) remove_listed_files({path});
      return service.succeeded("Channel color map sent to " + target + ".",
                               "product_gui_runtime.channel_color_map_sent");
    }
  } catch (const std::exception& error) {
    return failed_result(service, error.what());
  }
  return service.failed("Unknown channel color map output choice.",
                        "product_gui_runtime.channel_color_map_unknown_choice");
}

}  // namespace qor::qtui
