// The language files shipped beside the program: each one is accepted whole
// by the catalogue, covers every key, and keeps what the program and the
// operator rely on in its English text (placeholders, mnemonics, file names).

#include "core/text_encoding.h"
#include "gui/text/builtin_texts.h"
#include "gui/text/ui_catalogue.h"
#include "gui/text/ui_text.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qor::qtui {
namespace {

namespace fs = std::filesystem;

struct ShippedLanguage {
  UiLanguage language;
  const char* file;
};

constexpr ShippedLanguage kShippedLanguages[] = {
    {UiLanguage::english, "en.json"}, {UiLanguage::russian, "ru.json"}, {UiLanguage::french, "fr.json"},
    {UiLanguage::spanish, "es.json"}, {UiLanguage::chinese, "zh.json"},
};

fs::path shipped_lang_source_dir() { return fs::path(ZELVO_SOURCE_DIR) / "src" / "gui" / "text" / "lang"; }

std::string shipped_lang_read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names "en.json" must leave alone: the catalogue never asks it for them.
bool shipped_lang_is_language_name(UiTextId id) {
  switch (id) {
    case UiTextId::LanguageSystem:
    case UiTextId::LanguageEnglish:
    case UiTextId::LanguageRussian:
    case UiTextId::LanguageFrench:
    case UiTextId::LanguageSpanish:
    case UiTextId::LanguageChinese: return true;
    default: return false;
  }
}

bool shipped_lang_expects_key(UiLanguage language, UiTextId id) {
  return !(language == UiLanguage::english && shipped_lang_is_language_name(id));
}

// Placeholders the callers fill in: "{count}" and "%1" forms, as a sorted list
// so that a dropped or duplicated one shows.
std::vector<std::string> shipped_lang_placeholders(const std::string& text) {
  std::vector<std::string> found;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      const std::size_t close = text.find('}', i);
      if (close != std::string::npos) {
        found.push_back(text.substr(i, close - i + 1));
        i = close;
      }
    } else if (text[i] == '%' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
      std::size_t end = i + 1;
      while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
      found.push_back(text.substr(i, end - i));
      i = end - 1;
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Qt reads "&x" as the mnemonic of x and "&&" as one literal ampersand; a
// translation needs as many of each as its English text.
std::pair<int, int> shipped_lang_ampersands(const std::string& text) {
  int mnemonics = 0;
  int literals = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (i + 1 < text.size() && text[i + 1] == '&') {
      ++literals;
      ++i;
    } else {
      ++mnemonics;
    }
  }
  return {mnemonics, literals};
}

// Words of the English text that name files, folders or fields of a file
// ("libpdfium.so", "download_url/sha256", "/usr/share/doc/<package>/copyright"):
// the operator looks for them as written, so they are never translated.
std::vector<std::string> shipped_lang_file_tokens(const std::string& text) {
  std::vector<std::string> tokens;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    while (!word.empty() && std::string_view("(").find(word.front()) != std::string_view::npos) word.erase(0, 1);
    while (!word.empty() && std::string_view(".,;:)").find(word.back()) != std::string_view::npos) word.pop_back();
    bool file_like = !word.empty() && word.front() == '/';
    for (std::size_t i = 1; !file_like && i + 1 < word.size(); ++i) {
      const auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
      file_like = (word[i] == '_' || word[i] == '.') && alnum(word[i - 1]) && alnum(word[i + 1]);
    }
    if (file_like) tokens.push_back(word);
  }
  return tokens;
}

// Every way a translation can break the program or mislead the operator
// about a file, checked against the English text it stands for.
void expect_keeps_what_english_has(const std::string& english, const std::string& translated,
                                   const std::string& where) {
  EXPECT_EQ(shipped_lang_placeholders(translated), shipped_lang_placeholders(english))
      << where << ": placeholders of \"" << english << "\" in \"" << translated << "\"";
  EXPECT_EQ(shipped_lang_ampersands(translated), shipped_lang_ampersands(english))
      << where << ": (mnemonic, literal) ampersands of \"" << english << "\" in \"" << translated << "\"";
  for (const std::string& token : shipped_lang_file_tokens(english)) {
    EXPECT_NE(translated.find(token), std::string::npos) << where << ": \"" << token << "\" missing in \"" << translated << "\"";
  }
}

TEST(ShippedLanguageFileChecks, HelpersSeeWhatTheyAreFor) {
  EXPECT_EQ(shipped_lang_placeholders("Reading files {done} of {total}, %2 then %10"),
            (std::vector<std::string>{"%10", "%2", "{done}", "{total}"}));
  EXPECT_EQ(shipped_lang_ampersands("Layout && &Margins & more"), std::make_pair(2, 1));
  EXPECT_EQ(shipped_lang_file_tokens("incomplete (download_url/sha256 missing). See /usr/share/doc/<package>/copyright; "
                                     "libpdfium.so, Ready. C/C++ IP/host"),
            (std::vector<std::string>{"download_url/sha256", "/usr/share/doc/<package>/copyright", "libpdfium.so"}));
}

// The file is plain data a translator edits: strict JSON, UTF-8, nothing the
// catalogue would throw away (one damaged text makes it ignore the whole file),
// and no member it would ignore, such as a misspelt key.
TEST(ShippedLanguageFiles, EachIsAStrictJsonObjectOfKeyTextsAndInlineTexts) {
  std::set<std::string> key_names;
  for (int i = 0; i < kUiTextIdCount; ++i) key_names.emplace(ui_text_key_name(static_cast<UiTextId>(i)));

  for (const ShippedLanguage& shipped : kShippedLanguages) [&] {
    SCOPED_TRACE(shipped.file);
    const std::string bytes = shipped_lang_read_bytes(shipped_lang_source_dir() / shipped.file);
    ASSERT_FALSE(bytes.empty());
    EXPECT_TRUE(is_valid_utf8(bytes));
    EXPECT_FALSE(looks_like_mojibake(bytes));
    EXPECT_NE(bytes.rfind("\xEF\xBB\xBF", 0), 0u) << "byte-order mark";
    const nlohmann::json root = nlohmann::json::parse(bytes, nullptr, false, /*ignore_comments=*/false);
    ASSERT_TRUE(root.is_object());

    for (const auto& [name, value] : root.items()) {
      if (name == "InlineUiText") continue;
      EXPECT_EQ(key_names.count(name), 1u) << "not a key: " << name;
      EXPECT_TRUE(value.is_string() && !value.get<std::string>().empty()) << name;
    }
    const auto inline_texts = root.find("InlineUiText");
    ASSERT_NE(inline_texts, root.end());
    ASSERT_TRUE(inline_texts->is_object());
    for (const auto& [source, value] : inline_texts->items()) {
      EXPECT_FALSE(source.empty());
      EXPECT_TRUE(value.is_string() && !value.get<std::string>().empty()) << source;
    }
  }();
}

class ShippedLanguageFilesTest : public ::testing::Test {
 protected:
  ShippedLanguageFilesTest() {
    env_.set("QOR_UI_LANG_DIR", shipped_lang_source_dir().string());
    ui_catalogue_reset_for_tests();
  }
  ~ShippedLanguageFilesTest() override { ui_catalogue_reset_for_tests(); }

  static nlohmann::json root_of(const ShippedLanguage& shipped) {
    return nlohmann::json::parse(shipped_lang_read_bytes(shipped_lang_source_dir() / shipped.file), nullptr, false);
  }

 private:
  test::ScopedEnv env_;
};

// Read through the catalogue itself: a file it rejected, or a key it does not
// know, would show here as the built-in text instead of the file's.
TEST_F(ShippedLanguageFilesTest, EveryKeyIsAnsweredFromTheLanguageFile) {
  for (const ShippedLanguage& shipped : kShippedLanguages) [&] {
    SCOPED_TRACE(shipped.file);
    const nlohmann::json root = root_of(shipped);
    ASSERT_TRUE(root.is_object());
    for (int i = 0; i < kUiTextIdCount; ++i) {
      const auto id = static_cast<UiTextId>(i);
      const std::string name(ui_text_key_name(id));
      const auto member = root.find(name);
      if (!shipped_lang_expects_key(shipped.language, id)) {
        EXPECT_EQ(member, root.end()) << name << " is never read from " << shipped.file;
        continue;
      }
      ASSERT_NE(member, root.end()) << name;
      EXPECT_EQ(ui_text(id, shipped.language), member->get<std::string>()) << name;
    }
    for (const auto& [source, value] : root["InlineUiText"].items()) {
      EXPECT_EQ(ui_translate_source_text(source, shipped.language), value.get<std::string>()) << source;
    }
  }();
}

TEST_F(ShippedLanguageFilesTest, EveryTextKeepsThePlaceholdersMnemonicsAndFileNamesOfItsEnglishText) {
  for (const ShippedLanguage& shipped : kShippedLanguages) [&] {
    const nlohmann::json root = root_of(shipped);
    ASSERT_TRUE(root.is_object()) << shipped.file;
    for (int i = 0; i < kUiTextIdCount; ++i) {
      const auto id = static_cast<UiTextId>(i);
      if (!shipped_lang_expects_key(shipped.language, id)) continue;
      expect_keeps_what_english_has(std::string(builtin_english_text(id)), ui_text(id, shipped.language),
                                    std::string(shipped.file) + " " + std::string(ui_text_key_name(id)));
    }
    for (const auto& [source, value] : root["InlineUiText"].items()) {
      expect_keeps_what_english_has(source, value.get<std::string>(),
                                    std::string(shipped.file) + " InlineUiText");
    }
  }();
}

// A text the program words only through the files (a chooser's title, a
// status line with a file name) is English in a language whose file lacks it,
// and the program's own second wording covers only some texts in Russian:
// every translated file words the same inline texts, so a text added to one
// and forgotten in another shows here, whichever file it was added to.
TEST_F(ShippedLanguageFilesTest, TranslatedFilesWordTheSameInlineTexts) {
  const auto sources_of = [](const char* file) {
    std::set<std::string> sources;
    const nlohmann::json root = root_of(ShippedLanguage{UiLanguage::english, file});
    for (const auto& [source, value] : root["InlineUiText"].items()) sources.insert(source);
    return sources;
  };
  const char* const translated[] = {"ru.json", "fr.json", "es.json", "zh.json"};
  std::set<std::string> all;
  for (const char* file : translated) {
    const std::set<std::string> sources = sources_of(file);
    EXPECT_FALSE(sources.empty()) << file;
    all.insert(sources.begin(), sources.end());
  }
  for (const char* file : translated) {
    const std::set<std::string> sources = sources_of(file);
    std::vector<std::string> missing;
    std::set_difference(all.begin(), all.end(), sources.begin(), sources.end(), std::back_inserter(missing));
    EXPECT_TRUE(missing.empty()) << file << " lacks " << missing.size() << " inline text(s) another file words, first \""
                                 << (missing.empty() ? std::string() : missing.front()) << "\"";
  }
}

// The English file restates the built-in table, so editing it is the way to
// reword the English interface; it must not drift from the table unnoticed.
TEST_F(ShippedLanguageFilesTest, EnglishFileSaysWhatTheBuiltInTableSays) {
  for (int i = 0; i < kUiTextIdCount; ++i) {
    const auto id = static_cast<UiTextId>(i);
    EXPECT_EQ(ui_text(id, UiLanguage::english), builtin_english_text(id)) << ui_text_key_name(id);
  }
}

// A translated language reads its own words: a text equal to the English one
// is a forgotten row unless it is a name, code or word that language shares.
TEST_F(ShippedLanguageFilesTest, TranslatedFilesDifferFromEnglishExceptForSharedWords) {
  // Names and codes no language translates.
  const std::set<std::string> everywhere = {"i3200", "XP600", "ZELVO", "Build ID"};
  // Words these languages write as English does.
  const std::set<std::pair<UiLanguage, std::string>> same_word = {
      {UiLanguage::russian, "OK"},           {UiLanguage::russian, "&Hot Folder..."},
      {UiLanguage::french, "OK"},            {UiLanguage::french, "&Hot Folder..."},
      {UiLanguage::french, "Production"},    {UiLanguage::french, "Copies"},
      {UiLanguage::french, "Version"},       {UiLanguage::spanish, "&Color"},
      {UiLanguage::spanish, "&Hot Folder..."}, {UiLanguage::spanish, "IP/host:"},
      {UiLanguage::spanish, "Zoom: "},
  };
  for (const ShippedLanguage& shipped : kShippedLanguages) {
    if (shipped.language == UiLanguage::english) continue;
    SCOPED_TRACE(shipped.file);
    for (int i = 0; i < kUiTextIdCount; ++i) {
      const auto id = static_cast<UiTextId>(i);
      const std::string english(builtin_english_text(id));
      if (everywhere.count(english) != 0 || same_word.count({shipped.language, english}) != 0) continue;
      EXPECT_NE(ui_text(id, shipped.language), english) << ui_text_key_name(id);
    }
  }
}

// The trade's English words that each translation writes in its own words
// (Russian's "нест", French "imbrication", Spanish "montaje", Chinese "拼版";
// a program's "build", a memory "dump"), so none of them is left standing in
// a text of another language.
TEST_F(ShippedLanguageFilesTest, TranslatedFilesLeaveNoEnglishTradeWord) {
  const std::vector<std::string> english_words = {"nest", "nests", "nesting", "build", "builds", "dump"};
  const auto whole_words_of = [](const std::string& text) {
    std::set<std::string> words;
    std::string word;
    for (const char c : text + " ") {
      // A name such as "build_id" is one token, not the word "build".
      if (std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_') {
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      } else if (!word.empty()) {
        words.insert(word);
        word.clear();
      }
    }
    return words;
  };
  for (const ShippedLanguage& shipped : kShippedLanguages) [&] {
    if (shipped.language == UiLanguage::english) return;
    const nlohmann::json root = root_of(shipped);
    ASSERT_TRUE(root.is_object()) << shipped.file;
    std::vector<std::pair<std::string, std::string>> texts;
    for (const auto& [name, value] : root.items()) {
      if (value.is_string()) texts.emplace_back(name, value.get<std::string>());
    }
    for (const auto& [source, value] : root["InlineUiText"].items()) texts.emplace_back(source, value.get<std::string>());
    for (const auto& [where, text] : texts) {
      const std::set<std::string> words = whole_words_of(text);
      for (const std::string& english : english_words) {
        EXPECT_EQ(words.count(english), 0u) << shipped.file << " " << where << ": \"" << text << "\"";
      }
    }
  }();
}

// The Russian file starts from the built-in Russian table: where the table
// has a text, the file says the same, so the interface reads alike whether
// or not the file is installed.
TEST_F(ShippedLanguageFilesTest, RussianFileAgreesWithTheBuiltInRussianTable) {
  for (int i = 0; i < kUiTextIdCount; ++i) {
    const auto id = static_cast<UiTextId>(i);
    const std::string_view builtin = builtin_russian_text(id);
    if (builtin.empty()) continue;
    EXPECT_EQ(ui_text(id, UiLanguage::russian), builtin) << ui_text_key_name(id);
  }
}

}  // namespace
}  // namespace qor::qtui
