/*
 * Checks the release-notes reader and the update texts as one chain, from JSON text to what the
 * update dialog shows. The first tests feed documents and files to the parsers and compare exact
 * error texts, so a reworded message breaks them. The next ones fix the language fallback order
 * and the wording for each guard state. The last ones run a canned check answer through an
 * UpdateManager and read the resulting view model. The guard has to be evaluated before that model
 * is made, or the model reports that nothing was checked.
 */
#include "gui/runtime/update/release_notes.h"
#include "gui/runtime/update/update_texts.h"
#include "gui/text/ui_catalogue.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace qor::gui::runtime {
namespace {

using qtui::UiLanguage;

// An accepted document that with() alters one member at a time. Its version 2.4.0 and build 77 are
// repeated in the file test's BuildInfo, so they must change together.
const char* const kValid = R"({"schema_version":1,"version":"2.4.0","build_id":"77","title":"T","body":"B"})";

// A valid document with one member replaced by `value` (JSON text).
std::string with(const std::string& key, const std::string& value) {
  nlohmann::json doc = nlohmann::json::parse(kValid);
  // The value is parsed as well, so its JSON type matters: "2" for version stores a number and
  // leads to the missing reason, while a quoted empty string leads to the non-empty reason.
  doc[key] = nlohmann::json::parse(value);
  return doc.dump();
}

TEST(ReleaseNotesParse, RefusesWithTheFirstMatchingReason) {
  // 0xC3 opens a two-byte UTF-8 sequence, but the next byte is a quote, so the sequence is broken.
  const std::string bad_utf8 = "{\"title\":\"\xC3\"}";
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "Release notes JSON is not valid UTF-8."},
      {bad_utf8, "Release notes JSON is not valid UTF-8."},
      {std::string(1048577, ' '), "Release notes JSON is not valid UTF-8."},
      {"{", "Cannot parse release notes JSON."},
      {"[1]", "Missing or invalid release-notes schema_version."},
      {with("schema_version", "1.0"), "Missing or invalid release-notes schema_version."},
      {with("schema_version", "\"1\""), "Missing or invalid release-notes schema_version."},
      {with("schema_version", "0"), "Unsupported release-notes schema_version."},
      {with("schema_version", "-99999999999"), "Unsupported release-notes schema_version."},
      {with("version", "2"), "Missing release-notes version."},
      {with("build_id", "null"), "Missing release-notes build_id."},
      {with("version", "\"\""), "Release-notes version/build_id must be non-empty."},
      {R"({"schema_version":1,"version":"2","build_id":"7","body":"B"})", "Missing required release-notes field: title"},
      {with("title", R"({"de":"x"})"), "Release-notes field 'title' does not contain any non-empty text."},
      {with("title", R"({"en":"","ru":7})"), "Release-notes field 'title' does not contain any non-empty text."},
      {with("body", "3"), "Release-notes field 'body' must be either string or object with language keys."},
      // The document's bytes are clean; the escaped texts decode to a double encoding.
      {R"({"schema_version":1,"version":"2","build_id":"7","title":{"en":"ok","fr":"\u00c3\u00a9t"},"body":"B"})",
       "Release-notes field 'title' key 'fr' contains invalid UTF-8 text."},
      {R"({"schema_version":1,"version":"2","build_id":"7","title":"T","body":"\u00c3\u00a9"})",
       "Release-notes field 'body' contains invalid UTF-8 text."},
      {"{\"title\":\"\u00c3\u00a9\"}", "Release notes JSON is not valid UTF-8."},
      // An empty plain text fails without saying why.
      {with("title", "\"\""), ""},
  };
  for (const auto& c : cases) {
    // Only the first 80 bytes are traced, which keeps the megabyte of spaces out of a failure
    // report.
    SCOPED_TRACE(c.text.substr(0, 80));
    ReleaseNotes notes;
    // Both outputs start with leftovers, so a parser that returned without touching them is
    // caught, even in the row where the expected error is empty.
    notes.version = "stale";
    std::string error = "stale";
    EXPECT_FALSE(parse_release_notes_json(c.text, notes, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_NE(notes.version, "stale");  // reset first
  }
}

TEST(ReleaseNotesParse, ReadsPlainAndKeyedTextsAndDocumentsInsideAString) {
  // Schema version 3 is accepted, so 1 is not the upper limit. The plain title lands in
  // default_text, while the number under zh is skipped and leaves that slot empty instead of
  // failing the document.
  const std::string doc =
      R"({"schema_version":3,"version":"2.4.0","build_id":"77","extra":1,"title":"Notes","body":{"en":"E","ru":"Р","de":"ignored","zh":5}})";
  // The second round wraps the document as a JSON string, with its quotes escaped, and must give
  // the same result.
  for (const std::string& text : {doc, nlohmann::json(doc).dump()}) {
    ReleaseNotes notes;
    std::string error = "stale";
    ASSERT_TRUE(parse_release_notes_text(text, notes, &error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(notes.schema_version, 3);
    EXPECT_EQ(notes.title.default_text, "Notes");
    EXPECT_EQ(notes.body.en, "E");
    EXPECT_EQ(notes.body.ru, "Р");
    EXPECT_EQ(notes.body.zh, "");
  }
  // Only the text form unwraps a string; a string holding a bad document
  // reports the inner reason.
  ReleaseNotes notes;
  std::string error;
  // The root is a string here, not an object, so there is no schema_version to find.
  EXPECT_FALSE(parse_release_notes_json(nlohmann::json(doc).dump(), notes, &error));
  EXPECT_EQ(error, "Missing or invalid release-notes schema_version.");
  EXPECT_FALSE(parse_release_notes_text(nlohmann::json(with("schema_version", "0")).dump(), notes, &error));
  EXPECT_EQ(error, "Unsupported release-notes schema_version.");
  // Prose is not JSON at all, so it fails before any member is looked at. The dialog can still
  // show such text as it stands, as ReleaseNotesOfTheOffer checks.
  EXPECT_FALSE(parse_release_notes_text("plain prose", notes, &error));
  EXPECT_EQ(error, "Cannot parse release notes JSON.");
}

TEST(ReleaseNotesFile, MissingTooLargeEmptyAndBrokenFiles) {
  const auto dir = test::make_temp_dir("notes");
  const std::string missing = (dir / "release_notes.json").string();
  // The capture has to exist before the first load, because the message counts below start from
  // here.
  test::LogCapture log;
  ReleaseNotes notes;
  std::string error;
  EXPECT_FALSE(load_release_notes_file(missing, notes, &error));
  EXPECT_EQ(error, "Cannot open release notes file: " + missing);
  // A missing file is reported to the caller only; the failures that follow are logged too.
  EXPECT_TRUE(log.messages().empty());

  const auto big = dir / "big.json";
  test::write_text(big, std::string(1048577, ' '));
  EXPECT_FALSE(load_release_notes_file(big.string(), notes, &error));
  // rfind with position 0 is a starts-with test, which leaves the figures after the bracket open.
  EXPECT_EQ(error.rfind("File exceeds size cap (", 0), 0u) << error;
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0].rfind("ReleaseNotes: cannot read '" + big.string() + "': File exceeds size cap (", 0),
            0u);

  const auto empty = dir / "empty.json";
  test::write_text(empty, "");
  EXPECT_FALSE(load_release_notes_file(empty.string(), notes, &error));
  // An empty file counts as invalid UTF-8, as empty text does in the parser, but with the loader's
  // own wording.
  EXPECT_EQ(error, "Release notes file is not valid UTF-8.");
  EXPECT_EQ(log.messages().back(), "ReleaseNotes: invalid UTF-8 in '" + empty.string() + "'");

  const auto broken = dir / "broken.json";
  test::write_text(broken, with("schema_version", "0"));
  EXPECT_FALSE(load_release_notes_file(broken.string(), notes, &error));
  // The caller gets the parser's inner reason, while the log line names just the file.
  EXPECT_EQ(error, "Unsupported release-notes schema_version.");
  EXPECT_EQ(log.messages().back(), "ReleaseNotes: JSON parse failed for '" + broken.string() + "'");

  const auto good = dir / "good.json";
  test::write_text(good, kValid);
  ASSERT_TRUE(load_release_notes_file(good.string(), notes, &error));
  // Success clears the reason that the broken file left in the same string.
  EXPECT_EQ(error, "");
  BuildInfo build{"2.4.0", "77", "stable", "linux", "x64"};
  EXPECT_TRUE(release_notes_match_build(notes, build));
  // The version still agrees, but build 78 against 77 is enough to refuse the notes.
  build.build_id = "78";
  EXPECT_FALSE(release_notes_match_build(notes, build));
  // Both sides are blank and therefore equal, yet blanks must not count as a match.
  EXPECT_FALSE(release_notes_match_build(ReleaseNotes{}, BuildInfo{}));
}

TEST(ReleaseNotesText, PicksTheLanguagesSlotThenTheEnglishOrder) {
  LocalizedReleaseText only_ru;
  only_ru.ru = "ru";
  LocalizedReleaseText en_default;
  en_default.default_text = "default";
  en_default.en = "en";
  LocalizedReleaseText default_fr;
  default_fr.default_text = "default";
  default_fr.fr = "fr";
  // The requested language's own slot wins, then English, then the default text, and other
  // languages come last. So en_default gives "en" for Spanish, default_fr gives "default" for
  // Russian, and only_ru gives "ru" even for English. The value 42 has no slot and takes the same
  // fallback.
  const struct {
    const LocalizedReleaseText* text;
    UiLanguage language;
    const char* expected;
  } cases[] = {
      {&only_ru, UiLanguage::french, "ru"},     {&only_ru, UiLanguage::english, "ru"},
      {&en_default, UiLanguage::spanish, "en"}, {&default_fr, UiLanguage::french, "fr"},
      {&default_fr, UiLanguage::english, "default"}, {&default_fr, static_cast<UiLanguage>(42), "default"},
      {&default_fr, UiLanguage::russian, "default"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(localized_release_note_text(*c.text, c.language), c.expected) << static_cast<int>(c.language);
  }
}

// Leaves the check part at its defaults; a test that needs an error, a version or a package fills
// in guard.check itself.
UpdateGuardResult guard_of(UpdateGuardState state, bool newer_build = false) {
  UpdateGuardResult guard;
  guard.state = state;
  guard.decision.newer_build_of_same_version = newer_build;
  return guard;
}

TEST(UpdateTexts, StatusAndPolicyOfEachState) {
  using S = UpdateGuardState;
  // The newer-build flag changes the status line only; the policy stays the same with and without
  // it. A state outside the named ones, here 9, reads like allowed.
  const struct {
    UpdateGuardResult guard;
    const char* status;
    const char* policy;
  } cases[] = {
      {guard_of(S::optional_update_available, true), "A newer build of this version is available.",
       "Optional update available"},
      {guard_of(S::optional_update_available), "An update is available.", "Optional update available"},
      {guard_of(S::mandatory_update_required, true), "A newer build of this version is required.",
       "Mandatory update (RIP blocked)"},
      {guard_of(S::mandatory_update_required), "A mandatory update is required before RIP.",
       "Mandatory update (RIP blocked)"},
      {guard_of(S::check_unavailable), "Update check unavailable (non-blocking).",
       "Check unavailable (using current version)"},
      {guard_of(S::allowed), "No update available.", "Up to date"},
      {guard_of(static_cast<S>(9)), "No update available.", "Up to date"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update_guard_status_text(c.guard, UiLanguage::english), c.status);
    EXPECT_EQ(update_availability_text(c.guard, UiLanguage::english), c.policy);
  }
  EXPECT_EQ(version_build_text("2.4.0", "77", UiLanguage::english), "2.4.0 (build 77)");
  // Each blank part gets its own placeholder, so the text has no gap.
  EXPECT_EQ(version_build_text("", "", UiLanguage::english), "<unknown> (build <none>)");
}

// The update dialog's details in the other languages leave no English:
// the build's word and a check's known failure read in the language.
TEST(UpdateTexts, TheBuildAndAKnownCheckFailureReadInTheLanguage) {
  qor::test::ScopedEnv env;
  // The variable is set before the reset, so that texts looked up afterwards come from the source
  // tree's language files.
  env.set("QOR_UI_LANG_DIR", (std::filesystem::path(ZELVO_SOURCE_DIR) / "src/gui/text/lang").string());
  qtui::ui_catalogue_reset_for_tests();
  struct Case {
    UiLanguage language;
    const char* version_line;
    const char* failure;
  };
  const Case cases[] = {
      {UiLanguage::english, "2.4.0 (build 77)", "no update service is configured"},
      {UiLanguage::russian, "2.4.0 (сборка 77)", "служба обновлений не настроена"},
      {UiLanguage::french, "2.4.0 (compilation 77)", "aucun service de mise à jour n'est configuré"},
      {UiLanguage::spanish, "2.4.0 (compilación 77)", "no hay ningún servicio de actualizaciones configurado"},
      {UiLanguage::chinese, "2.4.0 (构建 77)", "未配置更新服务"},
  };
  const BuildInfo build{"2.3.0", "12", "stable", "linux", "x64"};
  UpdateGuardResult failed = guard_of(UpdateGuardState::check_unavailable);
  // The failure is recognised by its wording, so this sentence must equal the known one letter for
  // letter to be translated.
  failed.check.error = "no update service is configured";
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.language));
    EXPECT_EQ(version_build_text("2.4.0", "77", c.language), c.version_line);
    const std::string details = build_whats_new_text(build, failed, c.language);
    EXPECT_NE(details.find(c.failure), std::string::npos) << details;
    // English is left out because its own text contains both phrases. The search covers the whole
    // details, so the Current line is checked as well as the Latest one.
    if (c.language != UiLanguage::english) {
      EXPECT_EQ(details.find("build"), std::string::npos) << details;
      EXPECT_EQ(details.find("no update service"), std::string::npos) << details;
    }
  }
  // Reset once more, so that later tests do not go on with the catalogue loaded here.
  qtui::ui_catalogue_reset_for_tests();
}

TEST(UpdateTexts, DetailsFollowTheCheck) {
  const BuildInfo build{"2.3.0", "12", "stable", "linux", "x64"};
  // Without a guard result there are just two lines, parted by CRLF and with none at the end.
  EXPECT_EQ(build_whats_new_text(build, std::nullopt, UiLanguage::english),
            "Current: 2.3.0 (build 12)\r\nLast check: not started.");

  UpdateGuardResult failed = guard_of(UpdateGuardState::check_unavailable);
  // A failed check without an error text still gets a Check error line with a stock reason, and
  // the blank version and build show as placeholders.
  EXPECT_EQ(build_whats_new_text(build, failed, UiLanguage::english),
            "Current: 2.3.0 (build 12)\r\nLatest: <unknown> (build <none>)\r\n"
            "Policy: Check unavailable (using current version)\r\nStatus: Update check unavailable (non-blocking).\r\n"
            "Check error: <unknown> transport/parse error");
  failed.check.error = "TLS handshake failed";
  EXPECT_NE(build_whats_new_text(build, failed, UiLanguage::english).find("\r\nCheck error: TLS handshake failed"),
            std::string::npos);

  UpdateGuardResult offered = guard_of(UpdateGuardState::optional_update_available, true);
  offered.check.check_ok = true;
  offered.check.latest_version = "2.3.0";
  offered.check.latest_build_id = "13";
  // Returns everything from the status line to the end, which can be several lines.
  const auto last_line = [&](const UpdateGuardResult& g) {
    const std::string text = build_whats_new_text(build, g, UiLanguage::english);
    return text.substr(text.find("Status: "));
  };
  // The status line is cut off together with its two-character CRLF, and the rest is compared
  // whole. That also shows that the rebuild note is still absent, although the newer-build flag is
  // already set.
  EXPECT_EQ(last_line(offered).substr(last_line(offered).find("\r\n") + 2),
            "Payload metadata: no update package needed.");
  // Announcing an update moves the payload from not needed to incomplete; it takes the URL and the
  // hash as well to make it ready.
  offered.check.update_available = true;
  EXPECT_NE(last_line(offered).find("\r\nPayload metadata: incomplete (download_url/sha256 missing)."),
            std::string::npos);
  offered.check.download_url = "https://download.zelvo.invalid/p.zip";
  // 64 characters, the length of a SHA-256 hash in hex.
  offered.check.sha256 = std::string(64, 'a');
  // The note belongs to an offer of the same version with a newer build: 2.3.0 on both sides,
  // build 13 against 12.
  EXPECT_NE(last_line(offered).find(
                "\r\nPayload metadata: ready.\r\nNote: same-version rebuild; newer build_id is required."),
            std::string::npos);
}

class UpdateViewModel : public ::testing::Test {
 protected:
  UpdateViewModel() {
    // Starts from the built-in trust and then fixes the origins and the base URL, so the expected
    // server text does not depend on how the program was configured.
    trust_ = net::builtin_update_trust();
    trust_.trusted_origins = {"https://primary.example", "https://mirror.example:8443"};
    trust_.configured_base_url.clear();
  }
  UpdateManager manager_with(const update::UpdateCheckResult& answer) {
    // The answer is captured by value, so the checker stays usable after the caller's temporary is
    // gone. The guard is evaluated before returning because the view model reads its stored
    // result.
    UpdateManager manager([answer](const update::UpdateCheckRequest&) { return answer; });
    manager.evaluate_update_guard();
    return manager;
  }
  // A complete mandatory offer: with both the URL and the hash set, can_update_now is true until a
  // test clears one of them.
  static update::UpdateCheckResult offer(std::string notes) {
    update::UpdateCheckResult check;
    check.check_ok = true;
    check.update_available = true;
    check.mandatory = true;
    check.latest_version = "99.0.0";
    check.latest_build_id = "900";
    check.download_url = "https://download.zelvo.invalid/p.zip";
    check.sha256 = std::string(64, 'b');
    check.release_notes = std::move(notes);
    return check;
  }
  net::UpdateTrust trust_;
};

TEST_F(UpdateViewModel, BeforeAnyCheck) {
  // The guard is deliberately left unevaluated, which is the state under test.
  UpdateManager manager([](const update::UpdateCheckRequest&) { return update::UpdateCheckResult{}; });
  const UpdateDialogViewModel model = make_update_dialog_view_model(manager, trust_, UiLanguage::english);
  // The first origin is the server and the second is its fallback; with one origin, as at the end
  // of this test, the bracket disappears.
  EXPECT_EQ(model.server, "https://primary.example (fallback: https://mirror.example:8443)");
  // Compared with the manager's own build, not with literals, so a version change does not break
  // the test. The details check skips the first line for the same reason.
  EXPECT_EQ(model.current_version, manager.build().version);
  EXPECT_EQ(model.current_build, manager.build().build_id);
  EXPECT_EQ(model.latest_version, "<not checked>");
  EXPECT_EQ(model.latest_build, "<not checked>");
  EXPECT_EQ(model.policy, "Not checked");
  EXPECT_EQ(model.details.substr(model.details.find("\r\n") + 2), "Last check: not started.");
  EXPECT_TRUE(model.release_notes.empty());
  EXPECT_FALSE(model.update_available);
  EXPECT_FALSE(model.can_update_now);

  net::UpdateTrust single = trust_;
  single.trusted_origins = {"https://primary.example"};
  EXPECT_EQ(make_update_dialog_view_model(manager, single, UiLanguage::english).server, "https://primary.example");
}

TEST_F(UpdateViewModel, ReleaseNotesOfTheOffer) {
  const std::string doc = R"({"schema_version":1,"version":"99.0.0","build_id":"900","title":{"en":"Big","ru":"Большое"},"body":{"en":"Faster RIP","ru":"Быстрее"}})";
  // A parsed document shows title, blank line and body in the requested language, also when it
  // arrives wrapped in a JSON string. Prose is shown unchanged, with its leading spaces and final
  // newline. Text that opens with a brace or bracket but is no valid document gives the fallback
  // sentence, so raw JSON never reaches the user in these rows; blank text gives the fallback too.
  const struct {
    std::string notes;
    UiLanguage language;
    const char* shown;
  } cases[] = {
      {doc, UiLanguage::english, "Big\r\n\r\nFaster RIP"},
      {nlohmann::json(doc).dump(), UiLanguage::russian, "Большое\r\n\r\nБыстрее"},
      {"  Plain prose notes.\n", UiLanguage::english, "  Plain prose notes.\n"},
      {"{not a document", UiLanguage::english, "Release notes are not available for this build."},
      {"[1,2]", UiLanguage::english, "Release notes are not available for this build."},
      {"   ", UiLanguage::english, "Release notes are not available for this build."},
      {"", UiLanguage::english, "Release notes are not available for this build."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notes);
    const UpdateManager manager = manager_with(offer(c.notes));
    const UpdateDialogViewModel model = make_update_dialog_view_model(manager, trust_, c.language);
    EXPECT_EQ(model.release_notes, c.shown);
    EXPECT_TRUE(model.update_available);
    EXPECT_TRUE(model.can_update_now);
  }
  const UpdateManager manager = manager_with(offer(doc));
  const UpdateDialogViewModel model = make_update_dialog_view_model(manager, trust_, UiLanguage::english);
  EXPECT_EQ(model.latest_version, "99.0.0");
  EXPECT_EQ(model.latest_build, "900");
  EXPECT_EQ(model.policy, "Mandatory update (RIP blocked)");

  // A document that does not parse shows the fallback; no package disables the action.
  update::UpdateCheckResult broken = offer(R"({"schema_version":1,"version":"9","build_id":"9","title":{"de":"x"},"body":"b"})");
  // Only the hash is removed and the URL stays, so one missing part is enough to disable the
  // action.
  broken.sha256.clear();
  // The manager is a temporary that ends with this statement, so the model must not refer back to
  // it.
  const UpdateDialogViewModel bare = make_update_dialog_view_model(manager_with(broken), trust_, UiLanguage::english);
  EXPECT_EQ(bare.release_notes, "Release notes are not available for this build.");
  EXPECT_FALSE(bare.can_update_now);

  update::UpdateCheckResult none;
  none.check_ok = true;
  // Notes are supplied although no update is offered, to show that they are dropped: the field is
  // empty, without even the fallback sentence.
  none.release_notes = doc;
  const UpdateDialogViewModel current = make_update_dialog_view_model(manager_with(none), trust_, UiLanguage::english);
  EXPECT_TRUE(current.release_notes.empty());
  // A finished check that named no version gives the unknown and none placeholders, which differ
  // from the "not checked" ones shown before any check.
  EXPECT_EQ(current.latest_version, "<unknown>");
  EXPECT_EQ(current.latest_build, "<none>");
  EXPECT_EQ(current.policy, "Up to date");
}

}  // namespace
}  // namespace qor::gui::runtime
