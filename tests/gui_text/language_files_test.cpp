// Language files: what they may override, what makes one be ignored, and the
// order in which the sources answer.

#include "gui/text/ui_catalogue.h"
#include "gui/text/ui_text.h"
#include "gui_text/language_folder.h"
#include "platform/app_dirs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace qor::qtui {
namespace {

namespace fs = std::filesystem;
using test::LanguageFolderTest;

// The tests put small JSON files into the fixture's private folder, ask ui_text or
// ui_translate_source_text for an answer, and tell from the wording which source gave it. Wordings
// in the files therefore differ from the built-in ones. A file's content, absence or rejection is
// remembered after the first lookup that needs it, so files are written before that lookup. A test
// that must see a later change calls ui_catalogue_reset_for_tests first. The last test repeats the
// first lookups from several threads at once.
constexpr auto kEnglish = UiLanguage::english;
constexpr auto kRussian = UiLanguage::russian;
constexpr auto kFrench = UiLanguage::french;

// Binary mode keeps line endings as they are on disk, which a byte comparison needs. A file that
// cannot be opened reads as an empty string, not as an error.
std::string lang_file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(LanguageFolderTest, EnglishFileOverridesTextsButNeverLanguageNames) {
  write_file("en.json", R"({"LanguageRussian":"Russisch","LanguageFrench":"Franzoesisch","StatusReady":"Done."})");
  EXPECT_EQ(ui_text(UiTextId::LanguageRussian, kEnglish), "Russian");
  EXPECT_EQ(ui_language_display_name(UiLanguage::french, kEnglish), "French");
  EXPECT_EQ(ui_text(UiTextId::StatusReady, kEnglish), "Done.");
  // Russian: no ru.json and no built-in Russian text, so "en.json" answers,
  // except for the language names.
  EXPECT_EQ(ui_text(UiTextId::StatusReady, kRussian), "Done.");
  // "Franzoesisch" would show here if the Russian fallback to "en.json" did not leave out language
  // names.
  EXPECT_EQ(ui_text(UiTextId::LanguageFrench, kRussian), "French");
  // This text does have a built-in Russian wording, so the lookup ends before "en.json".
  EXPECT_EQ(ui_text(UiTextId::CommonCancel, kRussian), "Отмена");
}

TEST_F(LanguageFolderTest, EachLanguageFallsBackInItsOwnOrder) {
  // MenuColor stands in all three files, while MenuFile and StatusReady stand only in "en.json".
  // The German wording makes it plain when "en.json" has answered.
  write_file("en.json", R"({"MenuFile":"&Datei","MenuColor":"&Farbe","StatusReady":"Fertig."})");
  write_file("fr.json", R"({"MenuColor":"&Couleur"})");
  write_file("ru.json", R"({"MenuColor":"&Краска"})");

  // French: own file, then straight to the built-in English table.
  EXPECT_EQ(ui_text(UiTextId::MenuColor, kFrench), "&Couleur");
  // "&Datei" must not reach a French interface: "en.json" is no part of the French order.
  EXPECT_EQ(ui_text(UiTextId::MenuFile, kFrench), "&File");
  EXPECT_EQ(ui_text(UiTextId::StatusReady, kFrench), "Ready.");
  // Russian: own file, built-in Russian, "en.json", built-in English.
  EXPECT_EQ(ui_text(UiTextId::MenuColor, kRussian), "&Краска");
  // "en.json" has "&Datei" for this key, but the built-in Russian text ranks before it.
  EXPECT_EQ(ui_text(UiTextId::MenuFile, kRussian), "&Файл");
  EXPECT_EQ(ui_text(UiTextId::StatusReady, kRussian), "Fertig.");
  // Neither the files nor the built-in Russian table word this text, so all four steps are walked
  // to the end.
  EXPECT_EQ(ui_text(UiTextId::RipOutputEmpty, kRussian), "No RIP outputs yet.");
  // English: "en.json", then the built-in table.
  EXPECT_EQ(ui_text(UiTextId::MenuFile, kEnglish), "&Datei");
  EXPECT_EQ(ui_text(UiTextId::MenuHelp, kEnglish), "&Help");
}

// The bytes are a std::string because one case holds a NUL, where a C string would end early.
struct RejectedFile {
  const char* what;
  std::string bytes;
};

// One damaged part makes the whole file count as absent.
TEST_F(LanguageFolderTest, DamagedFilesAreIgnoredAsAWhole) {
  // "&Ф" differs from the built-in "&Файл", so a file that was accepted even in part would give
  // itself away.
  const std::string valid_member = R"("MenuFile":"&Ф")";
  // The hex escapes sit in ordinary literals between the raw ones, since a raw string would keep
  // the backslash as text. Most cases carry the valid member next to the damage, so ignoring only
  // the damaged part would not pass.
  const RejectedFile cases[] = {
      {"empty file", ""},
      {"double-encoded letter in an unused member", "{" + valid_member + R"(,"Unused":"x)" "\xC3\x90" R"("})"},
      {"double-encoded letter in a member name", "{" + valid_member + R"(,"A)" "\xC3\x83" R"(":"x"})"},
      {"replacement character", "{" + valid_member + R"(,"Unused":")" "\xEF\xBF\xBD" R"("})"},
      {"byte-order mark encoded twice", "\xC3\xAF\xC2\xBB\xC2\xBF{" + valid_member + "}"},
      {"invalid UTF-8", "{" + valid_member + R"(,"Unused":")" "\xFF" R"("})"},
      {"cut UTF-8 sequence", "{" + valid_member + R"(,"Unused":")" "\xD0" R"("})"},
      {"root array", "[{" + valid_member + "}]"},
      {"root string", R"("&Ф")"},
      {"not JSON", "MenuFile=&Ф"},
      {"trailing comma", "{" + valid_member + ",}"},
      {"comment", "// Russian\n{" + valid_member + "}"},
      {"text after the object", "{" + valid_member + "} {}"},
      {"NUL after the object", "{" + valid_member + "}" + std::string(1, '\0') + "garbage"},
  };
  for (const RejectedFile& c : cases) {
    // Without this reset, the result remembered from the first case would answer for the later
    // ones, and their bytes would never be read.
    ui_catalogue_reset_for_tests();
    write_file("ru.json", c.bytes);
    EXPECT_EQ(ui_text(UiTextId::MenuFile, kRussian), "&Файл") << c.what;
  }
  // The same member in a sound file does load.
  ui_catalogue_reset_for_tests();
  // This is the control: it shows that the cases above failed through their damage and not through
  // the member they share.
  write_file("ru.json", "{" + valid_member + "}");
  EXPECT_EQ(ui_text(UiTextId::MenuFile, kRussian), "&Ф");
}

TEST_F(LanguageFolderTest, LeadingByteOrderMarkIsSkipped) {
  // One real mark at the start is accepted, unlike the twice-encoded mark among the damaged files.
  write_file("en.json", "\xEF\xBB\xBF" R"({"StatusReady":"Done."})");
  EXPECT_EQ(ui_text(UiTextId::StatusReady, kEnglish), "Done.");
}

// Members that cannot be used are skipped one by one; the rest of the file
// still loads.
TEST_F(LanguageFolderTest, UnusableMembersChangeNothing) {
  write_file("en.json", R"({
    "StatusReady": "",
    "MenuFile": 7,
    "MenuColor": {"text": "&Farbe"},
    "MenuHelp": ["&Hilfe"],
    "MenuPrinter": null,
    "MenuWorkflow": true,
    "CommonClose": "\u00d0 Close",
    "statusready": "lower case is another name",
    "NotAKey": "Ignored",
    "InlineUiText": "not an object",
    "CommonOk": "Okay"
  })");
  EXPECT_EQ(ui_text(UiTextId::StatusReady, kEnglish), "Ready.");
  EXPECT_EQ(ui_text(UiTextId::MenuFile, kEnglish), "&File");
  EXPECT_EQ(ui_text(UiTextId::MenuColor, kEnglish), "&Color");
  EXPECT_EQ(ui_text(UiTextId::MenuHelp, kEnglish), "&Help");
  EXPECT_EQ(ui_text(UiTextId::MenuPrinter, kEnglish), "&Printer");
  EXPECT_EQ(ui_text(UiTextId::MenuWorkflow, kEnglish), "&Workflow");
  EXPECT_EQ(ui_text(UiTextId::CommonClose, kEnglish), "Close");
  EXPECT_EQ(ui_text(UiTextId::CommonOk, kEnglish), "Okay");
  // A string in place of the InlineUiText object adds no translations, and the source comes back
  // unchanged.
  EXPECT_EQ(ui_translate_source_text("not an object", kEnglish), "not an object");
}

TEST_F(LanguageFolderTest, InlineTextsTranslateEnglishSources) {
  write_file("fr.json", R"({"InlineUiText":{
    "Save": "Enregistrer",
    "Empty": "",
    "": "nameless",
    "Number": 3,
    "Broken": "\u00c2 cass\u00e9",
    "StatusReady": "Pr\u00eat."
  }})");
  // "Save" is in both files and "Load" only here, so the lookups below show which file is asked
  // first.
  write_file("en.json", R"({"InlineUiText":{"Load":"Load file","Save":"Store"}})");

  EXPECT_EQ(ui_translate_source_text("Save", kFrench), "Enregistrer");
  // The member with an empty name is not used: an empty source stays empty and does not become
  // "nameless".
  EXPECT_EQ(ui_translate_source_text("", kFrench), "");
  // An empty translation counts as none, so the label does not turn blank.
  EXPECT_EQ(ui_translate_source_text("Empty", kFrench), "Empty");
  EXPECT_EQ(ui_translate_source_text("Number", kFrench), "Number");
  EXPECT_EQ(ui_translate_source_text("Broken", kFrench), "Broken");
  // Not in fr.json: "en.json" may still word the English source.
  EXPECT_EQ(ui_translate_source_text("Load", kFrench), "Load file");
  EXPECT_EQ(ui_translate_source_text("Unknown text", kFrench), "Unknown text");
  EXPECT_EQ(ui_translate_source_text("Save", kEnglish), "Store");
  // Inline members are source texts, never keys.
  EXPECT_EQ(ui_text(UiTextId::StatusReady, kFrench), "Ready.");
  // The same word finds the inline entry when it is asked as a source text, so the two kinds of
  // lookup do not mix.
  EXPECT_EQ(ui_translate_source_text("StatusReady", kFrench), "Prêt.");
}

TEST_F(LanguageFolderTest, WithoutFilesInlineLookupsReturnTheSource) {
  EXPECT_EQ(ui_translate_source_text("Save", kFrench), "Save");
  EXPECT_EQ(ui_translate_source_text("Load", kRussian), "Load");
  EXPECT_EQ(ui_translate_source_text("", kEnglish), "");
}

// A file is read once: later edits, and a file that appears later, change
// nothing until the process starts again.
TEST_F(LanguageFolderTest, EachFileIsReadOncePerProcess) {
  write_file("en.json", R"({"StatusReady":"Done."})");
  EXPECT_EQ(ui_text(UiTextId::StatusReady, kEnglish), "Done.");
  // This lookup finds no fr.json, and that absence is remembered just like a loaded file.
  EXPECT_EQ(ui_text(UiTextId::MenuFile, kFrench), "&File");

  write_file("en.json", R"({"StatusReady":"Changed."})");
  write_file("fr.json", R"({"MenuFile":"&Fichier"})");
  EXPECT_EQ(ui_text(UiTextId::StatusReady, kEnglish), "Done.");
  EXPECT_EQ(ui_text(UiTextId::MenuFile, kFrench), "&File");

  // The reset stands in for a new process: both the edited and the added file count from here on.
  ui_catalogue_reset_for_tests();
  EXPECT_EQ(ui_text(UiTextId::StatusReady, kEnglish), "Changed.");
  EXPECT_EQ(ui_text(UiTextId::MenuFile, kFrench), "&Fichier");
}

TEST_F(LanguageFolderTest, RejectedFileIsNotRetried) {
  // An empty array is valid JSON, but its root is not an object, so the file is rejected.
  write_file("ru.json", "[]");
  EXPECT_EQ(ui_text(UiTextId::MenuFile, kRussian), "&Файл");
  write_file("ru.json", R"({"MenuFile":"&Ф"})");
  EXPECT_EQ(ui_text(UiTextId::MenuFile, kRussian), "&Файл");
}

TEST_F(LanguageFolderTest, FolderComesFromTheVariableOrBesideTheProgram) {
  EXPECT_EQ(ui_lang_dir(), folder().string());

  const AppDirResult program = program_dir();
  ASSERT_TRUE(program.ok) << program.error;
  const fs::path beside = fs::path(program.path) / "lang";
  // An empty variable means the same as an unset one: both lead to the folder beside the program.
  env().set("QOR_UI_LANG_DIR", "");
  EXPECT_EQ(ui_lang_dir(), beside.string());
  env().set("QOR_UI_LANG_DIR", std::nullopt);
  EXPECT_EQ(ui_lang_dir(), beside.string());

  // The build puts the shipped files there; with the variable unset the
  // catalogue reads them, and they are the committed ones, byte for byte.
  const fs::path committed = fs::path(ZELVO_SOURCE_DIR) / "src" / "gui" / "text" / "lang";
  for (const char* name : {"en.json", "ru.json", "fr.json", "es.json", "zh.json"}) {
    // Stop here if the file is missing, because the byte comparison would see only an empty
    // string.
    ASSERT_TRUE(fs::is_regular_file(beside / name)) << beside / name;
    EXPECT_EQ(lang_file_bytes(beside / name), lang_file_bytes(committed / name)) << name << " beside the program is stale";
  }
  const nlohmann::json chinese = nlohmann::json::parse(lang_file_bytes(beside / "zh.json"));
  // The object is const, and reading a missing key from it with [] is undefined behaviour, so the
  // key is checked first.
  ASSERT_TRUE(chinese.contains("MenuFile"));
  // This is the first text lookup of the test, so nothing from the fixture's folder has been
  // remembered.
  EXPECT_EQ(ui_text(UiTextId::MenuFile, UiLanguage::chinese), chinese["MenuFile"].get<std::string>());
  EXPECT_NE(ui_text(UiTextId::MenuFile, UiLanguage::chinese), "&File");
}

// Threads asking texts while the first loads are still running see exactly
// what one thread sees.
TEST_F(LanguageFolderTest, ConcurrentFirstRequestsAgreeWithOneThread) {
  write_file("en.json", R"({"StatusReady":"Done.","InlineUiText":{"Save":"Store"}})");
  write_file("ru.json", R"({"StatusRipBusy":"Занято.","InlineUiText":{"Save":"Сохранить"}})");

  struct Ask {
    UiTextId id;
    UiLanguage language;
  };
  std::vector<Ask> asks;
  // Every seventh id (0, 7, 14 and so on) gives a sample of the table in both languages.
  for (int i = 0; i < kUiTextIdCount; i += 7) {
    asks.push_back({static_cast<UiTextId>(i), kRussian});
    asks.push_back({static_cast<UiTextId>(i), kEnglish});
  }
  // The stride may miss the two texts that the files word, so they are added by hand. In Russian,
  // StatusReady comes from "en.json" and StatusRipBusy from "ru.json".
  asks.push_back({UiTextId::StatusReady, kRussian});
  asks.push_back({UiTextId::StatusRipBusy, kRussian});
  const auto answer_all = [&asks] {
    std::vector<std::string> answers;
    for (const Ask& a : asks) answers.push_back(ui_text(a.id, a.language));
    answers.push_back(ui_translate_source_text("Save", kRussian));
    answers.push_back(ui_translate_source_text("Save", kEnglish));
    return answers;
  };
  const std::vector<std::string> expected = answer_all();
  // The inline answers are pushed last, Russian before English, so the Russian one is at size() -
  // 2. The check proves that the expected answers really come from the files.
  ASSERT_EQ(expected[expected.size() - 2], "Сохранить");

  // Forget the single-threaded loads, or the threads would find everything already read.
  ui_catalogue_reset_for_tests();
  constexpr int kThreads = 8;
  // Each thread waits until all eight have arrived, so that their first lookups overlap.
  std::latch start(kThreads);
  // The outer vector has its full size before the threads start. Each thread writes only its own
  // element, so no lock is needed.
  std::vector<std::vector<std::string>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      seen[static_cast<std::size_t>(t)] = answer_all();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[static_cast<std::size_t>(t)], expected) << "thread " << t;
}

}  // namespace
}  // namespace qor::qtui
