#pragma once

// The delivery state of a RIP output row: one type, and the one place its
// texts are written and read. The row carries the text (the window shows it,
// "state.json" stores it); code that decides on a state reads it back with
// parse_output_send_state instead of comparing texts, so a progress suffix
// (" 2/3") or the byte count of an interrupted send never hides the state.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qor::gui::runtime {

enum class OutputSendState {
  ready,            // not sent: never, or cancelled before its bytes went
  queued,           // waits in the send queue
  sending,          // its file is being written
  waiting_printer,  // written; the controller's answer is awaited
  cancelling,       // cancelled while written; the sender has not stopped yet
  waiting,          // a later file of the item being sent
  sent,
  sent_verified,  // sent, and the printer's receiving software saved it unchanged
  verify_failed,
  partially_sent,  // some of its files were sent
  send_failed,
  interrupted,  // the send ended where nobody can tell whether the printer has it
};

namespace output_send_state_detail {
struct Name {
  OutputSendState state;
  std::string_view text;
};
// "Sent ✓" before "Sent", so that the longer text is found first.
inline constexpr std::array<Name, 12> kNames{{
    {OutputSendState::ready, "Ready"},
    {OutputSendState::queued, "Queued"},
    {OutputSendState::sending, "Sending"},
    {OutputSendState::waiting_printer, "Waiting printer"},
    {OutputSendState::cancelling, "Cancelling send"},
    {OutputSendState::waiting, "Waiting"},
    {OutputSendState::sent_verified, "Sent \xE2\x9C\x93"},
    {OutputSendState::sent, "Sent"},
    {OutputSendState::verify_failed, "Verify failed"},
    {OutputSendState::partially_sent, "Partially sent"},
    {OutputSendState::send_failed, "Send failed"},
    {OutputSendState::interrupted, "Send interrupted"},
}};
}  // namespace output_send_state_detail

inline std::string output_send_state_text(OutputSendState state) {
  for (const auto& name : output_send_state_detail::kNames) {
    if (name.state == state) return std::string(name.text);
  }
  return "Ready";
}

// With the position of the file being sent when the item has several:
// "Sending 2/3".
inline std::string output_send_state_text(OutputSendState state, std::uint64_t file_number,
                                          std::uint64_t file_count) {
  std::string text = output_send_state_text(state);
  if (file_count > 1) text += " " + std::to_string(file_number) + "/" + std::to_string(file_count);
  return text;
}

// "Send interrupted after 4227120 of 6581208 bytes".
inline std::string interrupted_send_state_text(std::uint64_t taken, std::uint64_t total) {
  return output_send_state_text(OutputSendState::interrupted) + " after " + std::to_string(taken) + " of " +
         std::to_string(total) + " bytes";
}

// Why a row reads "Send interrupted", for its tool tip: how far the send got
// (when known), what ended it, and what the operator decides.
inline std::string interrupted_send_reason(std::uint64_t taken, std::uint64_t total, const std::string& cause) {
  const std::string head =
      total > 0 ? interrupted_send_state_text(taken, total) : output_send_state_text(OutputSendState::interrupted);
  return head + ": " + cause + " The printer may have printed it; send it again only if it did not.";
}

// The state a row text stands for, whatever follows the state's own words
// (a file position, a byte count); the lower-case "ready" of a new output
// too. Nothing for a text that is no send state.
inline std::optional<OutputSendState> parse_output_send_state(std::string_view text) {
  if (text == "ready") return OutputSendState::ready;
  for (const auto& name : output_send_state_detail::kNames) {
    if (text.size() < name.text.size() || text.compare(0, name.text.size(), name.text) != 0) continue;
    if (text.size() == name.text.size() || text[name.text.size()] == ' ') return name.state;
  }
  return std::nullopt;
}

inline bool output_send_state_is(std::string_view text, OutputSendState state) {
  return parse_output_send_state(text) == state;
}

// A send of the row had begun and not ended when this state was written.
inline bool output_send_state_in_flight(OutputSendState state) {
  return state == OutputSendState::sending || state == OutputSendState::waiting_printer ||
         state == OutputSendState::cancelling || state == OutputSendState::waiting;
}

}  // namespace qor::gui::runtime
