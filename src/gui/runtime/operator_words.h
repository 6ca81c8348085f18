#pragma once

// The runtime's messages keep their fixed texts, word for word, in the log
// file and the message ring (support and the tests read them); the window
// shows the operator their plain form: the log pane's lines, the status
// line's RIP problem and the RIP output rows' details. The README of this
// folder lists each fixed text and the words shown for it.

#include <string>

namespace qor::gui::runtime {

// `text` with every fixed phrase of a message replaced by its plain form;
// text without one comes back unchanged.
std::string operator_words(std::string text);

}  // namespace qor::gui::runtime
