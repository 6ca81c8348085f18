#pragma once

// Release notes: one small JSON document that describes a build, read from
// "release_notes.json" beside the program (the running build) or from the
// release-notes text of a verified update answer (the offered build). Every
// failure is false with one English message; nothing throws.

#include "core/build_info.h"
#include "gui/text/ui_language.h"

#include <cstdint>
#include <string>

namespace qor::gui::runtime {

// One text per language key; a plain string in the document fills `default_text`.
struct LocalizedReleaseText {
  std::string default_text;
  std::string en;
  std::string ru;
  std::string fr;
  std::string es;
  std::string zh;
};

struct ReleaseNotes {
  std::int32_t schema_version = 1;
  std::string version;
  std::string build_id;
  LocalizedReleaseText title;
  LocalizedReleaseText body;
};

inline constexpr std::uint64_t kReleaseNotesMaxBytes = 1048576;
inline constexpr const char* kReleaseNotesFileName = "release_notes.json";

// Reads and parses one file; only this reader logs (at error level, lines
// starting "ReleaseNotes: "), and a missing file logs nothing.
bool load_release_notes_file(const std::string& path, ReleaseNotes& out, std::string* error = nullptr);

// One document. The output is reset first, whatever the outcome.
bool parse_release_notes_json(const std::string& text, ReleaseNotes& out, std::string* error = nullptr);

// A document, or a JSON string whose value is one (update answers carry
// either form).
bool parse_release_notes_text(const std::string& text, ReleaseNotes& out, std::string* error = nullptr);

// Both ids non-empty and equal, byte for byte, to the build's.
bool release_notes_match_build(const ReleaseNotes& notes, const BuildInfo& build);

// The language's own slot when filled (Russian, French, Spanish, Chinese);
// otherwise the first filled of en, default, fr, es, zh, and last ru.
std::string localized_release_note_text(const LocalizedReleaseText& text, qtui::UiLanguage language);

}  // namespace qor::gui::runtime
