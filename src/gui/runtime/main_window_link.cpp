/*
 * Keeps one process-wide link to the main window and forwards the runtime's calls to it. Each call
 * copies the shared pointer under the mutex, releases the mutex and only then calls the link, so
 * the copy keeps the link alive until the call returns. Installing and removing change the same
 * slot under the same mutex.
 */
#include "gui/runtime/main_window_link.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace qor::qtui {
namespace {

std::mutex& slot_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Hand out and use this reference only while holding slot_mutex; the shared pointer itself has no
// protection of its own.
std::shared_ptr<MainWindowLink>& slot() {
  static std::shared_ptr<MainWindowLink> link;
  return link;
}

// Called outside the lock, so a link may call back into these functions.
std::shared_ptr<MainWindowLink> current_link() {
  const std::lock_guard<std::mutex> lock(slot_mutex());
  return slot();
}

}  // namespace

void install_main_window_link(std::shared_ptr<MainWindowLink> link) {
  // Declared outside the locked block, so the old link is released after the mutex. Its destructor
  // may then call these functions; under the lock that would deadlock, as the mutex is not
  // recursive.
  std::shared_ptr<MainWindowLink> old;
  {
    const std::lock_guard<std::mutex> lock(slot_mutex());
    old = std::exchange(slot(), std::move(link));
  }
}

void remove_main_window_link(const MainWindowLink* link) {
  std::shared_ptr<MainWindowLink> old;
  {
    const std::lock_guard<std::mutex> lock(slot_mutex());
    // The pointer comparison leaves a newer link in place. Moving out empties the slot, and the
    // last reference may again end only after the unlock.
    if (slot().get() == link) old = std::move(slot());
  }
}

void notify_main_window_changed() {
  if (const auto link = current_link()) link->notify_changed();
}

bool request_main_window_refresh(int delay_ms) {
  const auto link = current_link();
  // A delay of 0 becomes 1 and 5000 becomes 1000, so the link gets only values in its promised
  // range.
  return link ? link->request_refresh(std::clamp(delay_ms, 1, 1000)) : false;
}

bool close_main_window() {
  const auto link = current_link();
  return link ? link->close() : false;
}

void skip_main_window_close_questions() {
  if (const auto link = current_link()) link->skip_close_questions();
}

bool main_window_close_pending() {
  const auto link = current_link();
  return link ? link->close_pending() : false;
}

bool refresh_main_window_now() {
  const auto link = current_link();
  return link ? link->refresh_now() : false;
}

bool append_main_window_log_line(const std::string& line) {
  const auto link = current_link();
  return link ? link->append_log_line(line) : false;
}

int show_queue_context_menu(std::uintptr_t parent, int x, int y, bool with_job_settings_and_size,
                            const gui::runtime::NestTargetMenu& nest_menu, std::optional<std::size_t>& chosen_entry,
                            UiLanguage language) {
  const auto link = current_link();
  // Without a link the answer is 0 and chosen_entry keeps whatever the caller put in it.
  return link ? link->show_queue_context_menu(parent, x, y, with_job_settings_and_size, nest_menu, chosen_entry,
                                              language)
              : 0;
}

std::uint64_t show_simple_context_menu(std::uintptr_t parent, int x, int y, UiLanguage language) {
  const auto link = current_link();
  return link ? link->show_simple_context_menu(parent, x, y, language) : 0;
}

int show_rip_output_context_menu(std::uintptr_t parent, int x, int y, UiLanguage language) {
  const auto link = current_link();
  return link ? link->show_rip_output_context_menu(parent, x, y, language) : 0;
}

}  // namespace qor::qtui
