/*
 * Turns JSON text into a filled ReleaseNotes and picks the text to show for a language. The file
 * reader checks the bytes and hands them to the strict document parser; the text parser tries that
 * same parser and, if it fails, unwraps one level of JSON string. The strict parser goes through
 * encoding, schema number, ids, title and body in that order and stops at the first failure. Such
 * a failure can leave the output partly filled, so callers must test the return value before using
 * it.
 */
#include "gui/runtime/update/release_notes.h"

#include "core/logger.h"
#include "core/text_encoding.h"
#include "platform/json_file_io.h"

#include <nlohmann/json.hpp>

#include <array>
#include <limits>
#include <utility>

namespace qor::gui::runtime {
namespace {

using qtui::UiLanguage;

void set_error(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

// Both tests are needed: text once decoded with the wrong code page and saved again can still be
// valid UTF-8.
bool clean_utf8(const std::string& text) { return is_valid_utf8(text) && !looks_like_mojibake(text); }

// The six language keys with their slots, in the order they are checked.
std::array<std::pair<const char*, std::string*>, 6> slots(LocalizedReleaseText& text) {
  // The pointers lead into `text`, so writing through a slot fills the struct itself and the array
  // must not outlive it.
  return {{{"default", &text.default_text},
           {"en", &text.en},
           {"ru", &text.ru},
           {"fr", &text.fr},
           {"es", &text.es},
           {"zh", &text.zh}}};
}

// Accepts a plain string or an object of language keys. Unknown keys and values that are not
// strings are passed over: {"en": "Fixes", "de": "x", "fr": 3} succeeds with only `en` filled.
bool read_localized_field(const nlohmann::json& doc, const char* name, LocalizedReleaseText& out,
                          std::string* error) {
  const std::string field(name);
  const auto it = doc.is_object() ? doc.find(name) : doc.end();
  if (!doc.is_object() || it == doc.end()) {
    set_error(error, "Missing required release-notes field: " + field);
    return false;
  }
  if (it->is_string()) {
    out.default_text = it->get<std::string>();
    if (!clean_utf8(out.default_text)) {
      set_error(error, "Release-notes field '" + field + "' contains invalid UTF-8 text.");
      return false;
    }
    return !out.default_text.empty();  // an empty text fails without a message
  }
  if (!it->is_object()) {
    set_error(error, "Release-notes field '" + field + "' must be either string or object with language keys.");
    return false;
  }
  auto keyed = slots(out);
  for (auto& [key, slot] : keyed) {
    const auto member = it->find(key);
    if (member != it->end() && member->is_string()) *slot = member->get<std::string>();
  }
  // Empty slots are neither checked nor counted, so an object whose known texts are all empty is
  // refused.
  bool any = false;
  for (const auto& [key, slot] : keyed) {
    if (slot->empty()) continue;
    if (!clean_utf8(*slot)) {
      set_error(error,
                "Release-notes field '" + field + "' key '" + key + "' contains invalid UTF-8 text.");
      return false;
    }
    any = true;
  }
  if (!any) {
    set_error(error, "Release-notes field '" + field + "' does not contain any non-empty text.");
    return false;
  }
  return true;
}

}  // namespace

bool parse_release_notes_json(const std::string& text, ReleaseNotes& out, std::string* error) {
  set_error(error, "");
  out = ReleaseNotes{};
  // Exactly 1048576 bytes still pass. Testing before parsing bounds what the JSON library has to
  // work on.
  if (text.empty() || text.size() > kReleaseNotesMaxBytes || !clean_utf8(text)) {
    set_error(error, "Release notes JSON is not valid UTF-8.");
    return false;
  }
  // The last argument turns exceptions off: a syntax error gives a discarded value, which is
  // tested next.
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    set_error(error, "Cannot parse release notes JSON.");
    return false;
  }
  // For a root that is not an object this is only a placeholder; the test below looks at the root
  // first and so never dereferences it. A value of 1.0 is a float and is refused.
  const auto schema = doc.is_object() ? doc.find("schema_version") : doc.end();
  if (!doc.is_object() || schema == doc.end() || !schema->is_number_integer()) {
    set_error(error, "Missing or invalid release-notes schema_version.");
    return false;
  }
  // Out-of-range integers saturate, so a huge value is still "at least 1"
  // and a huge negative one is refused below.
  if (schema->is_number_unsigned()) {
    // The library keeps non-negative integers as unsigned, so 3000000000 comes here and becomes
    // 2147483647.
    const auto v = schema->get<std::uint64_t>();
    out.schema_version = v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                             ? std::numeric_limits<std::int32_t>::max()
                             : static_cast<std::int32_t>(v);
  } else {
    // -4294967295 becomes -2147483648 here; a bare cast would typically give 1 and pass the test
    // below.
    const auto v = schema->get<std::int64_t>();
    out.schema_version = v < std::numeric_limits<std::int32_t>::min()   ? std::numeric_limits<std::int32_t>::min()
                         : v > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                                         : static_cast<std::int32_t>(v);
  }
  // Only the lower bound is tested, so a higher schema number is read with the same fields.
  if (out.schema_version < 1) {
    set_error(error, "Unsupported release-notes schema_version.");
    return false;
  }
  const auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) {
    set_error(error, "Missing release-notes version.");
    return false;
  }
  const auto build_id = doc.find("build_id");
  if (build_id == doc.end() || !build_id->is_string()) {
    set_error(error, "Missing release-notes build_id.");
    return false;
  }
  out.version = version->get<std::string>();
  out.build_id = build_id->get<std::string>();
  if (out.version.empty() || out.build_id.empty()) {
    set_error(error, "Release-notes version/build_id must be non-empty.");
    return false;
  }
  // If the title fails, the body is not read, which keeps the title's message in `error`.
  return read_localized_field(doc, "title", out.title, error) && read_localized_field(doc, "body", out.body, error);
}

bool parse_release_notes_text(const std::string& text, ReleaseNotes& out, std::string* error) {
  std::string first;
  if (parse_release_notes_json(text, out, &first)) {
    set_error(error, "");
    return true;
  }
  // The first attempt also fails for a JSON string, since its root is not an object, so the text
  // is parsed again to learn its kind.
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_discarded() && doc.is_string()) {
    std::string inner;
    if (parse_release_notes_json(doc.get<std::string>(), out, &inner)) {
      set_error(error, "");
      return true;
    }
    // `inner` is empty when the unwrapped document has an empty plain string as title or body; the
    // first attempt's message then stands in.
    set_error(error, inner.empty() ? first : inner);
    return false;
  }
  set_error(error, first);
  return false;
}

bool load_release_notes_file(const std::string& path, ReleaseNotes& out, std::string* error) {
  set_error(error, "");
  out = ReleaseNotes{};
  std::string content;
  std::string read_error;
  bool missing = false;
  if (!read_file_capped(path, kReleaseNotesMaxBytes, content, &read_error, &missing)) {
    if (missing) {
      set_error(error, "Cannot open release notes file: " + path);
    } else {
      set_error(error, read_error);
      Logger::error("ReleaseNotes: cannot read '", path, "': ", read_error);
    }
    return false;
  }
  if (content.empty() || !clean_utf8(content)) {
    set_error(error, "Release notes file is not valid UTF-8.");
    Logger::error("ReleaseNotes: invalid UTF-8 in '", path, "'");
    return false;
  }
  // The parser has already put the reason in `error`; the log line adds which file it was.
  if (!parse_release_notes_json(content, out, error)) {
    Logger::error("ReleaseNotes: JSON parse failed for '", path, "'");
    return false;
  }
  return true;
}

// Without the empty tests, notes without ids would match a build without ids.
bool release_notes_match_build(const ReleaseNotes& notes, const BuildInfo& build) {
  return !notes.version.empty() && !notes.build_id.empty() && notes.version == build.version &&
         notes.build_id == build.build_id;
}

std::string localized_release_note_text(const LocalizedReleaseText& text, UiLanguage language) {
  const UiLanguage resolved = qtui::sanitize_ui_language(static_cast<int>(qtui::ui_language_resolve(language)));
  const std::string* own = nullptr;
  switch (resolved) {
    case UiLanguage::russian: own = &text.ru; break;
    case UiLanguage::french: own = &text.fr; break;
    case UiLanguage::spanish: own = &text.es; break;
    case UiLanguage::chinese: own = &text.zh; break;
    default: break;
  }
  // English and any other language without a case above leave `own` null and go straight to the
  // fallback list.
  if (own != nullptr && !own->empty()) return *own;
  // If French is asked for and only `ru` and `es` are filled, the Spanish text is returned. The
  // result is empty only when all six slots are.
  for (const std::string* slot : {&text.en, &text.default_text, &text.fr, &text.es, &text.zh}) {
    if (!slot->empty()) return *slot;
  }
  return text.ru;
}

}  // namespace qor::gui::runtime
