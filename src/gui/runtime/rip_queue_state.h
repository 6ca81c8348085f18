#pragma once

// The state of a RIP queue row (a job waiting or running): one type, and the
// one place its texts are written and read. The row carries the lower-case
// text; the window reads it back with parse_rip_queue_state. An output row's
// states are the send states of output_send_state.h, whose texts differ.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qor::gui::runtime {

enum class RipQueueState {
  queued,
  running,
  cancelling,
  completed,
  failed,
};

namespace rip_queue_state_detail {
struct Name {
  RipQueueState state;
  std::string_view text;
};
inline constexpr std::array<Name, 5> kNames{{
    {RipQueueState::queued, "queued"},
    {RipQueueState::running, "running"},
    {RipQueueState::cancelling, "cancelling"},
    {RipQueueState::completed, "completed"},
    {RipQueueState::failed, "failed"},
}};
}  // namespace rip_queue_state_detail

inline std::string rip_queue_state_text(RipQueueState state) {
  for (const auto& name : rip_queue_state_detail::kNames) {
    if (name.state == state) return std::string(name.text);
  }
  return "queued";
}

// The state a row text stands for: exactly one of the texts above, else nothing.
inline std::optional<RipQueueState> parse_rip_queue_state(std::string_view text) {
  for (const auto& name : rip_queue_state_detail::kNames) {
    if (text == name.text) return name.state;
  }
  return std::nullopt;
}

}  // namespace qor::gui::runtime
