/*
 * Judges a dialog by its size hint and size limits and reports the verdicts as JSON, either
 * directly or from inside a modal run. The waiting variant queues two timers before it enters the
 * loop: one measures and rejects, the other rejects if nothing was measured in time. Both write to
 * shared state, which is merged into the answer once the loop ends.
 */
#include "gui/qtui/linearization/dialog_geometry_probe.h"

#include <nlohmann/json.hpp>

#include <QDialog>
#include <QPointer>
#include <QSize>
#include <QTimer>

#include <memory>

namespace qor::qtui {
namespace {

nlohmann::json size_json(const QSize& size) { return {{"width", size.width()}, {"height", size.height()}}; }

}  // namespace

nlohmann::json dialog_size_policy_json(const QDialog& dialog, const std::string& name) {
  const QSize hint = dialog.sizeHint();
  const QSize minimum = dialog.minimumSize();
  const QSize maximum = dialog.maximumSize();
  const QSize current = dialog.size();
  const bool hint_valid = hint.isValid() && hint.width() > 0 && hint.height() > 0;
  const bool minimum_valid = hint_valid && minimum.width() >= hint.width() && minimum.height() >= hint.height();
  // Growth needs more than 64 pixels between the limits in both directions: a minimum width of 400
  // fails with a maximum of 464 and passes with 465. A dialog already at its maximum fails as
  // well.
  const bool can_grow = minimum.width() + 64 < maximum.width() && minimum.height() + 64 < maximum.height() &&
                        current.width() < maximum.width() && current.height() < maximum.height();
  const bool grip = dialog.isSizeGripEnabled();
  return {
      {"name", name},
      {"layout_size_hint_valid", hint_valid},
      {"minimum_size_valid", minimum_valid},
      {"maximum_not_locked_to_current_size", can_grow},
      {"size_grip_enabled", grip},
      {"size_hint", size_json(hint)},
      {"minimum_size", size_json(minimum)},
      {"maximum_size", size_json(maximum)},
      {"current_size", size_json(current)},
      {"ok", hint_valid && minimum_valid && can_grow && grip},
  };
}

nlohmann::json dialog_wait_json(QDialog& dialog, const std::string& name, std::chrono::milliseconds limit) {
  // The timers may fire after this call has returned (the guard after a
  // prompt measurement, or a measurement the dialog held back past the
  // guard), so they share their state instead of pointing into this frame,
  // and do nothing once the call is over.
  struct State {
    nlohmann::json result;  // null until measured
    bool timed_out = false;
    // Set once exec() has returned, so that a late timer cannot reject the dialog during some
    // later use.
    bool over = false;
  };
  const auto state = std::make_shared<State>();
  QPointer<QDialog> target(&dialog);
  QTimer::singleShot(0, &dialog, [state, target, name] {
    if (state->over || target.isNull()) return;
    state->result = dialog_size_policy_json(*target, name);
    target->reject();
  });
  QTimer::singleShot(limit, &dialog, [state, target] {
    // A result that is no longer null means the measurement came first, so this is not a timeout.
    if (state->over || target.isNull() || !state->result.is_null()) return;
    state->timed_out = true;
    target->reject();
  });
  dialog.exec();
  state->over = true;
  nlohmann::json result = state->result;
  if (result.is_null()) result = {{"name", name}, {"ok", false}};
  const auto ok = result.find("ok");
  const bool measured_ok = ok != result.end() && ok->is_boolean() && ok->get<bool>();
  result["timed_out"] = state->timed_out;
  // Written after the measured verdict was read, since it replaces that same key; a timeout turns
  // even a good measurement into false.
  result["ok"] = measured_ok && !state->timed_out;
  return result;
}

}  // namespace qor::qtui
