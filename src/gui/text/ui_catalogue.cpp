#include "gui/text/ui_catalogue.h"

#include "core/text_encoding.h"
#include "gui/text/ui_text_id.h"
#include "platform/app_dirs.h"
#include "platform/json_file_io.h"

#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace qor::qtui {
namespace {

struct UiCatalogue {
  bool loaded = false;  // the load was attempted, whatever came of it
  std::unordered_map<std::string, std::string> key_texts;
  std::unordered_map<std::string, std::string> inline_texts;
};

constexpr std::array<UiLanguage, 5> kFileLanguages = {UiLanguage::english, UiLanguage::russian,
                                                      UiLanguage::french, UiLanguage::spanish,
                                                      UiLanguage::chinese};

std::mutex& catalogue_mutex() {
  static std::mutex mutex;
  return mutex;
}

// All five come into being together on the first request for any of them.
std::array<UiCatalogue, 5>& catalogues() {
  static std::array<UiCatalogue, 5> all;
  return all;
}

std::size_t catalogue_slot(UiLanguage language) {
  const int value = static_cast<int>(language);
  return value >= 2 && value <= 5 ? static_cast<std::size_t>(value - 1) : 0;
}

UiCatalogue& ui_catalogue_state(UiLanguage language) { return catalogues()[catalogue_slot(language)]; }

const std::unordered_set<std::string>& ui_text_key_index() {
  static const std::unordered_set<std::string> index = [] {
    std::unordered_set<std::string> names;
    for (int i = 0; i < kUiTextIdCount; ++i) {
      names.emplace(ui_text_key_name(static_cast<UiTextId>(i)));
    }
    return names;
  }();
  return index;
}

bool acceptable_text(const std::string& text) { return is_valid_utf8(text) && !looks_like_mojibake(text); }

// Parses a whole language file, or returns a discarded value when any part of
// it is suspect: one damaged text usually means the whole file was saved
// through the wrong code page.
nlohmann::json parse_language_file(std::string bytes) {
  if (bytes.empty() || !acceptable_text(bytes)) return nlohmann::json::value_t::discarded;
  // A NUL ends the parser's input early and hides whatever follows it from
  // the checks above; no JSON text contains one.
  if (bytes.find('\0') != std::string::npos) return nlohmann::json::value_t::discarded;
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
  nlohmann::json root = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false,
                                              /*ignore_comments=*/false);
  if (!root.is_object()) return nlohmann::json::value_t::discarded;
  return root;
}

void fill_catalogue(UiCatalogue& catalogue, const nlohmann::json& root) {
  const auto inline_member = root.find("InlineUiText");
  if (inline_member != root.end() && inline_member->is_object()) {
    for (const auto& [name, value] : inline_member->items()) {
      if (!value.is_string() || name.empty()) continue;
      const std::string& text = value.get_ref<const std::string&>();
      if (text.empty() || !acceptable_text(name) || !acceptable_text(text)) continue;
      catalogue.inline_texts[name] = text;
    }
  }
  const auto& keys = ui_text_key_index();
  for (const auto& [name, value] : root.items()) {
    if (!value.is_string() || keys.count(name) == 0) continue;
    const std::string& text = value.get_ref<const std::string&>();
    if (text.empty() || !acceptable_text(text)) continue;
    catalogue.key_texts[name] = text;
  }
}

void ui_catalogue_load(UiLanguage language) {
  const std::lock_guard<std::mutex> lock(catalogue_mutex());
  UiCatalogue& catalogue = ui_catalogue_state(language);
  if (catalogue.loaded) return;
  // Marked first: a file that is missing or rejected is not tried again.
  catalogue.loaded = true;
  catalogue.key_texts.clear();
  catalogue.inline_texts.clear();

  const std::string folder = ui_lang_dir();
  if (folder.empty()) return;
  const std::string token = ui_language_code(kFileLanguages[catalogue_slot(language)]);
  const std::string path = (std::filesystem::path(folder) / (token + ".json")).string();
  std::string bytes;
  if (!read_file_capped(path, 0, bytes)) return;
  const nlohmann::json root = parse_language_file(std::move(bytes));
  if (root.is_discarded()) return;
  fill_catalogue(catalogue, root);
}

const std::string* find_text(const std::unordered_map<std::string, std::string>& map,
                             const std::string& name) {
  const auto it = map.find(name);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

std::string ui_lang_dir() {
  const std::string override_dir = get_environment_utf8("QOR_UI_LANG_DIR");
  if (!override_dir.empty()) return override_dir;
  const AppDirResult program = program_dir();
  if (!program.ok) return {};
  return (std::filesystem::path(program.path) / "lang").string();
}

// The maps are written only inside the load, under the mutex that the load
// takes again on every lookup, so reading them afterwards needs no lock.
const std::string* ui_catalogue_text_by_key(UiLanguage language, const std::string& key_name) {
  ui_catalogue_load(language);
  return find_text(ui_catalogue_state(language).key_texts, key_name);
}

const std::string* ui_catalogue_text_by_source(UiLanguage language, const std::string& source) {
  ui_catalogue_load(language);
  return find_text(ui_catalogue_state(language).inline_texts, source);
}

void ui_catalogue_reset_for_tests() {
  const std::lock_guard<std::mutex> lock(catalogue_mutex());
  for (UiCatalogue& catalogue : catalogues()) {
    catalogue.loaded = false;
    catalogue.key_texts.clear();
    catalogue.inline_texts.clear();
  }
}

}  // namespace qor::qtui
