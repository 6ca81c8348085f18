/*
 * Builds report documents from small requests and text files under the private root and compares
 * the resulting JSON. build_diagnostics_report is tested as a whole, and the steps behind a report
 * are also tested alone: the text prefix, the omitted log tail, the details, the artifact
 * metadata, the path markers and the privacy section. The inputs carry paths, a mail address, a
 * password and broken UTF-8, so the tests look for what must not come out as well as for what
 * must. The last test covers the UI state pairs, which sit in shared storage until they are
 * appended to a request.
 */
#include "diagnostics/diagnostics_report.h"

#include "diagnostics/ui_state_snapshot.h"
#include "diagnostics_fixture.h"

namespace qor::test {
namespace {

using nlohmann::json;

class DiagnosticsReport : public DiagnosticsTest {
 protected:
  void SetUp() override {
    DiagnosticsTest::SetUp();
    start();
  }
  // A second call with the same name replaces the file, so a test has to use one report before it
  // writes the next.
  fs::path write_report(const std::string& text, const char* name = "zelvo_gui_hang_x.txt") {
    const fs::path path = root_ / name;
    write_text_file(path.string(), text);
    return path;
  }
  static std::vector<std::string> keys(const json& object) {
    std::vector<std::string> out;
    // nlohmann::json keeps its members in a sorted map, so the names come out in byte order and
    // not in the order they were added.
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
  }
};

TEST_F(DiagnosticsReport, DocumentHasItsMembersInByteOrderAndTheFixedSections) {
  DiagnosticsReportRequest request;
  request.kind = "hang";
  request.reason = "UI heartbeat stalled for 46000 ms";
  const std::string text = "H\r\n\r\n=== recent log tail ===\nx";
  request.report_path = write_report(text).string();
  request.details = {{"stalled_ms", "46000"}};

  const json report = build_diagnostics_report(request);
  const std::string written = report.dump(2);

  EXPECT_EQ(keys(report),
            (std::vector<std::string>{"app", "artifacts", "created_at_local", "details", "kind", "payload_kind",
                                      "privacy", "privacy_schema_version", "reason", "report_text", "schema_name",
                                      "schema_version", "upload_contract"}));
  // The written text keeps that order too.
  EXPECT_LT(written.find("\"app\""), written.find("\"artifacts\""));
  EXPECT_LT(written.find("\"schema_version\""), written.find("\"upload_contract\""));
  EXPECT_EQ(report["schema_name"], "zelvo.diagnostics.report");
  EXPECT_EQ(report["schema_version"], 2);
  EXPECT_EQ(report["privacy_schema_version"], 2);
  EXPECT_EQ(report["payload_kind"], "diagnostics_manifest");
  EXPECT_EQ(report["kind"], "hang");
  // Only H is left of the input: its CRLF becomes a single newline, and the blank line, the
  // heading and the x after it give way to the notice.
  EXPECT_EQ(report["report_text"], "H\n[recent log tail omitted from automatic diagnostics upload]\n");
  EXPECT_EQ(report["details"], (json{{"stalled_ms", "46000"}}));
  // Nineteen characters is the length of a stamp such as 2026-01-02 03:04:05.
  EXPECT_EQ(report["created_at_local"].get<std::string>().size(), 19u);

  // The whole object is compared, so a statement that is added, dropped or changed fails here too.
  EXPECT_EQ(report["privacy"], (json{{"source_artwork_uploaded", false},
                                     {"dump_uploaded", false},
                                     {"raw_recent_log_tail_uploaded", false},
                                     {"report_text_policy", "log_tail_omitted_by_default"},
                                     {"paths", "redacted"},
                                     {"path_identifier_policy", "omitted"},
                                     {"legacy_stable_path_hashes", "removed"},
                                     {"local_machine_ids", "omitted"},
                                     {"redaction_policy", "support_redactor_v1_privacy_schema_v2"}}));
  const json& contract = report["upload_contract"];
  EXPECT_EQ(keys(contract), (std::vector<std::string>{"action_id", "dump_uploaded", "raw_recent_log_tail_uploaded",
                                                       "redaction_policy", "result", "source_artwork_uploaded",
                                                       "what_uploaded"}));
  EXPECT_EQ(contract["result"], "queued");
  EXPECT_EQ(contract["action_id"], "diagnostics.upload");
  // Plain strings in braces make a JSON array, so the order of these entries is checked as well.
  EXPECT_EQ(contract["what_uploaded"], (json{"diagnostics_manifest", "redacted_report_text", "artifact_metadata",
                                             "sanitized_details", "upload_attempt_evidence"}));

  // Artifact metadata: what kind of file and how big, never its name or folder.
  const json& artifacts = report["artifacts"];
  // The size is that of the file on disk, 30 bytes with its CRLFs and log tail, not that of the
  // shortened report_text.
  EXPECT_EQ(artifacts["report"], (json{{"present", true}, {"extension", ".txt"}, {"size_bytes", text.size()}}));
  EXPECT_EQ(artifacts["dump"], (json{{"present", false}}));
  EXPECT_EQ(artifacts["log"], (json{{"present", true}, {"extension", ".log"}}));
  // The search runs over the serialised document, so a path that slips into any member is caught.
  EXPECT_EQ(written.find(root_.string()), std::string::npos);
  EXPECT_EQ(written.find("zelvo_gui_hang_x"), std::string::npos);

  const json& app = report["app"];
  EXPECT_EQ(app["app_name"], "ZELVO");
  EXPECT_EQ(app["exe"]["present"], true);
  for (const char* key : {"version", "build_id", "channel", "platform", "arch"}) EXPECT_TRUE(app[key].is_string());
}

TEST_F(DiagnosticsReport, KindAndArtifactsOfAMinimalRequest) {
  DiagnosticsReportRequest request;
  request.reason = "x";
  json report = build_diagnostics_report(request);
  EXPECT_EQ(report["kind"], "unknown");
  EXPECT_EQ(report["report_text"], "");
  EXPECT_EQ(report["artifacts"]["report"], (json{{"present", false}}));

  request.kind = "a/b \xC3\xA9";  // only the file name sanitises the kind
  EXPECT_EQ(build_diagnostics_report(request)["kind"], "a/b \xC3\xA9");

  // A path that was given counts as present even when no such file exists. The second argument
  // asks for the size, which is 0 for a missing file; without it size_bytes is left out.
  EXPECT_EQ(diagnostics_artifact_metadata((root_ / "missing.dmp").string(), true),
            (json{{"present", true}, {"extension", ".dmp"}, {"size_bytes", 0}}));
  EXPECT_EQ(diagnostics_artifact_metadata((root_ / "noext").string(), false),
            (json{{"present", true}, {"extension", ""}}));
}

TEST_F(DiagnosticsReport, ReportTextIsAPrefixWithTheLogTailOmittedAndRedacted) {
  // The text is cut at 128 KiB, so 131072 of the 200000 bytes remain.
  EXPECT_EQ(build_redacted_report_text(write_report(std::string(200000, 'a')).string()).size(), 131072u);
  // An empty path and a missing file both give empty text instead of an error, so a report can
  // still be built without its text file.
  EXPECT_EQ(build_redacted_report_text(""), "");
  EXPECT_EQ(build_redacted_report_text((root_ / "missing.txt").string()), "");
  EXPECT_EQ(read_text_prefix(write_report("abc\r\n").string(), 0), "");
  // A limit beyond the end returns the whole file with its CRLF intact; reading the prefix does
  // not touch line ends.
  EXPECT_EQ(read_text_prefix(write_report("abc\r\n").string(), 100), "abc\r\n");

  const struct {
    std::string in, out;
  } cases[] = {
      {"H\r\n\r\n=== recent log tail ===\nx", "H\n[recent log tail omitted from automatic diagnostics upload]\n"},
      {"=== recent log tail ===\nline", "[recent log tail omitted from automatic diagnostics upload]\n"},
      {"no marker\n", "no marker\n"},
  };
  // The cases put the heading after other text, at the very start where nothing is left to keep,
  // and nowhere, where the text has to come through unchanged.
  for (const auto& c : cases) EXPECT_EQ(omit_recent_log_tail(c.in), c.out);

  const std::string redacted = build_redacted_report_text(
      write_report("ZELVO crash report\nexe_path=/home/operator/zelvo/zelvo_gui\nmail=op@example.com\n").string());
  EXPECT_EQ(redacted.find("/home/operator"), std::string::npos);
  EXPECT_EQ(redacted.find("op@example.com"), std::string::npos);
}

// The logger keeps lines as they were logged; a report holding bytes that are
// not UTF-8 must still serialise (strictly) instead of being lost.
TEST_F(DiagnosticsReport, InvalidUtf8InTextReasonAndDetailsIsReplacedNotFatal) {
  DiagnosticsReportRequest request;
  request.kind = "hang";
  // The byte 0xFF never occurs in UTF-8; it has to come out as U+FFFD, the three bytes EF BF BD.
  request.reason = "stalled \xFF";
  // A multi-byte character cut by the 128 KiB prefix, and a stray byte.
  request.report_path = write_report(std::string(131071, 'a') + "\xC3\xA9").string();
  // 0xFE is never valid, and 0xC3 opens a two-byte character that does not follow. The key has to
  // be mended as well as the value, because a strict dump refuses both.
  request.details = {{"key\xFE", "value \xC3"}};
  const json report = build_diagnostics_report(request);
  std::string dumped;
  // Strict handling throws on an invalid byte, so this passes only if the document was mended
  // while it was built.
  ASSERT_NO_THROW(dumped = report.dump(2, ' ', false, json::error_handler_t::strict));
  EXPECT_EQ(report["reason"], "stalled \xEF\xBF\xBD");
  // The 131071 letters and the first byte of the split character fill the prefix. That byte grows
  // into three, so the result has 131074 bytes: the limit holds for what is read, not for the
  // mended text.
  EXPECT_EQ(report["report_text"], std::string(131071, 'a') + "\xEF\xBF\xBD");
  EXPECT_EQ(report["details"], (json{{"key\xEF\xBF\xBD", "value \xEF\xBF\xBD"}}));
}

TEST_F(DiagnosticsReport, DetailsAreSanitisedThroughTheirKeys) {
  DiagnosticsReportRequest request;
  request.details = {{"", "ignored"}, {"same", "1"}, {"same", "2"}, {"password", "hunter2"},
                     {"note", "mail op@example.com"}, {"stalled_ms", "46000"}};
  const json details = build_sanitized_details(request);
  // Six pairs leave four members: the one with the empty key is dropped, and the second "same"
  // replaces the first.
  EXPECT_EQ(details.size(), 4u);
  EXPECT_EQ(details["same"], "2");
  // Nothing in the value itself marks it as secret, so it has to be hidden because of its key; the
  // address in the note is found in the value.
  EXPECT_EQ(details["password"].get<std::string>().find("hunter2"), std::string::npos);
  EXPECT_EQ(details["note"].get<std::string>().find("op@example.com"), std::string::npos);
  EXPECT_EQ(details["stalled_ms"], "46000");
  // An empty key does not change the value here; leaving out such a pair is up to
  // build_sanitized_details.
  EXPECT_EQ(sanitize_detail_value("", "plain"), "plain");
}

TEST_F(DiagnosticsReport, PathIdentifiersAreScrubbedAtAnyDepth) {
  // The hash members sit at the top level, in a nested object and in an object inside an array, so
  // the scrub has to go through all three. Their neighbours keep and x have to survive.
  json doc = json::parse(R"({
    "path_hash": "1", "a": {"filename_hash": "2", "keep": "[redacted-path:ab] [redacted-path:cd]",
    "list": [{"install_dir_hash": "3", "x": 1}, "[redacted-path:zz"]}})");
  scrub_report_path_identifiers(doc);
  EXPECT_EQ(doc, json::parse(R"({"a": {"keep": "[redacted-path] [redacted-path]",
                                       "list": [{"x": 1}, "[redacted-path:zz"]}})"));

  const struct {
    std::string in, out;
  } cases[] = {
      {"[redacted-path:ab] [redacted-path:cd]", "[redacted-path] [redacted-path]"},
      {"x [redacted-path:ab] y [redacted-path:", "x [redacted-path] y [redacted-path:"},
      {"[redacted-path:", "[redacted-path:"},
      {"no markers [redacted-path]", "no markers [redacted-path]"},
  };
  // Without a closing bracket nothing shows where the identifier ends, so such a marker stays as
  // it is. A collapsed marker stays too, so a second pass changes nothing.
  for (const auto& c : cases) EXPECT_EQ(collapse_path_redaction_markers(c.in), c.out);
}

TEST_F(DiagnosticsReport, PrivacyManifestMendsOlderDocuments) {
  // Here privacy is a string, which has to be replaced by an object with the same nine entries the
  // first test lists.
  json doc{{"privacy", "not an object"}, {"privacy_schema_version", 1}};
  diagnostics_privacy_manifest(doc);
  EXPECT_EQ(doc["privacy_schema_version"], 2);
  EXPECT_EQ(doc["privacy"].size(), 9u);
  EXPECT_EQ(doc["privacy"]["dump_uploaded"], false);

  // A flag that is already there keeps its value even where it differs from the default, and an
  // extra member stays, but paths is set to redacted whatever it held.
  json kept{{"privacy", {{"dump_uploaded", true}, {"paths", "raw"}, {"extra", 1}}}};
  diagnostics_privacy_manifest(kept);
  EXPECT_EQ(kept["privacy"]["dump_uploaded"], true);
  EXPECT_EQ(kept["privacy"]["paths"], "redacted");
  EXPECT_EQ(kept["privacy"]["extra"], 1);
}

TEST_F(DiagnosticsReport, SnapshotPairsAreAppendedInStoredOrder) {
  store_ui_state_snapshot_pairs({{"window", "main"}, {"", "dropped"}, {"task", "rip"}});
  DiagnosticsReportRequest request;
  request.details = {{"stalled_ms", "46000"}};
  append_ui_state_snapshot_to_details(request);
  // The stored pairs are shared by the whole process, so they are emptied to keep them out of
  // later tests; the request already has its own copies.
  store_ui_state_snapshot_pairs({});
  // Comparing vectors checks the order too: the request's own detail first, then the stored pairs,
  // without the one whose key is empty.
  EXPECT_EQ(request.details, (std::vector<std::pair<std::string, std::string>>{
                                 {"stalled_ms", "46000"}, {"window", "main"}, {"task", "rip"}}));
}

}  // namespace
}  // namespace qor::test
