// The Qt side of the channel colour map test print: the save-or-send
// question and the progress box the chart is written and sent under.

#include "gui/qtui/dialogs/settings_dialog_launchers.h"

#include "gui/common/dialog_helpers.h"
#include "gui/common/message_boxes.h"
#include "gui/qtui/dialogs/dialog_frame.h"
#include "rip/stream/stream_rip.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

namespace qor::qtui {
namespace {

QString color_map_title(UiLanguage language) {
  return ui_text_bilingual(language, "Print color map", "Печать карты каналов");
}

}  // namespace

std::optional<gui::runtime::ChannelColorMapOutput> QtSettingsDialogs::run_channel_color_map_choice(
    std::uintptr_t parent, UiLanguage language) {
  const std::vector<ChoiceButton> choices = {
      {"save", ui_text_bilingual(language, "Save to folder", "Сохранить в папку"), true},
      {"send", ui_text_bilingual(language, "Send to printer", "Отправить на принтер"), false},
      {"cancel", ui_text_bilingual(language, "Cancel", "Отмена"), false},
  };
  const std::string choice = show_styled_choice_box(
      find_native_widget(parent), color_map_title(language),
      ui_text_bilingual(language, "Create a channel color map test file. Choose how to output it.",
                        "Создать тестовую карту каналов. Выберите, куда ее вывести."),
      kMessageQuestion, choices, "cancel");
  // The ids must match those in the list above. An answer other than these two, "cancel" included,
  // ends as no output chosen.
  if (choice == "save") return gui::runtime::ChannelColorMapOutput::save_to_folder;
  if (choice == "send") return gui::runtime::ChannelColorMapOutput::send_to_printer;
  return std::nullopt;
}

// The work runs on a thread of its own while a modal progress box keeps the
// event loop turning; its Cancel button raises the flag the work polls.
gui::runtime::ProgressOutcome QtSettingsDialogs::run_channel_color_map_progress(
    std::uintptr_t parent, const gui::runtime::ChannelColorMapProgressRequest& request,
    gui::runtime::CancellableWork work) {
  const UiLanguage language = request.language;
  const QString text =
      request.send_target.empty()
          ? ui_text_bilingual(language, "Writing the channel color map...", nullptr)
          : ui_text_bilingual(language, "Sending the channel color map to ", nullptr) + to_qstring(request.send_target);
  // Shared by the worker and the Cancel button's handler, each holding its own pointer, so the
  // flag lives as long as either may use it.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // The async policy is needed: a deferred task would never report ready to the zero-length waits
  // below, and the loop would not end. The task turns standard exceptions into an outcome, so the
  // caller reads fields instead of catching.
  std::future<gui::runtime::ProgressOutcome> done = std::async(std::launch::async, [work = std::move(work), cancel] {
    gui::runtime::ProgressOutcome outcome;
    try {
      // The work gets a question to ask, not the flag itself. Cancelling is cooperative: work that
      // does not ask runs to its end.
      work([cancel] { return cancel->load(); });
    } catch (const RipCancelledError&) {
      outcome.cancelled = true;
    } catch (const std::exception& error) {
      outcome.error = error.what();
      // On success the outcome stays as it was constructed, so a failure with an empty message
      // needs some text to differ from it.
      if (outcome.error.empty()) outcome.error = "unknown error";
      // A send broken off by Cancel may fail in its own words.
      if (cancel->load()) outcome.cancelled = true;
    }
    return outcome;
  });

  // Minimum and maximum both 0 give a busy indicator without a percentage, as the work reports no
  // progress.
  QProgressDialog box(text, ui_text_bilingual(language, "Cancel", "Отмена"), 0, 0, find_native_widget(parent));
  box.setWindowTitle(color_map_title(language));
  box.setWindowModality(Qt::ApplicationModal);
  box.setAutoClose(false);
  box.setAutoReset(false);
  box.setMinimumDuration(0);
  // Only raises the flag; the loop below goes on until the work itself has ended.
  QObject::connect(&box, &QProgressDialog::canceled, [cancel] { cancel->store(true); });
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    // Runs on the UI thread every 20 ms. A wait of zero seconds only asks for the state, so events
    // are not held up, and the loop ends about one tick after the work does.
    if (done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) loop.quit();
  });
  box.show();
  poll.start();
  // Work that has already finished needs no loop. If it finishes just after this check, the next
  // tick of the timer ends the loop.
  if (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) loop.exec();
  // Stopped before get(), which empties the future; a later tick would query a future without a
  // state.
  poll.stop();
  box.hide();
  // Does not block when the poll ended the loop; had the loop been ended otherwise, it waits for
  // the work here. An exception not derived from std::exception is rethrown to the caller at this
  // point.
  return done.get();
}

}  // namespace qor::qtui
