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

// The cause of a file the reader refused, in the operator's words: "empty
// file", "not a PNG file", "the file ends early" or what is damaged in a PNG;
// else the reader's own text. What a refused file's card says, whichever
// step refused it.
std::string damaged_file_cause(const std::string& path, const std::string& reader_text);

}  // namespace qor::gui::runtime
