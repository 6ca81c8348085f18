// The real zelvo_updater doing an update against a loopback HTTPS server: it
// runs from a helper folder outside the installation it updates, trusts the
// server through the update_trust.json beside it, and stops at the apply's
// signature check (the packages here carry no signed payload manifest)
// without touching the installation.

#include "updater_flow_fixture.h"

namespace qor::test {
namespace {

using namespace updater_program;

// Everything up to the apply: the trace in order, the private workspace,
// the extracted modes, the failure report and the untouched installation.
TEST_F(UpdaterFlowProgram, DownloadsVerifiesAndExtractsThenStopsBeforeTheApply) {
  const std::string package = good_package();
  serve("/pkg/zelvo.zip", package);
  // Kept to prove at the end that the installed program was not replaced.
  const std::string gui_before = read_text(install_ / "zelvo_gui");
  // An upper-case digest still matches.
  std::string digest = sha256_of(package);
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The query is sent to the server, but the trace and the report checked below must show the URL
  // without it.
  const ToolResult r = run(request_args(url("/pkg/zelvo.zip?token=secret"), "", digest));

  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_NE(r.err.find(kApplyStop), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Cannot copy download link to clipboard.\n\nhttps://"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Extracting update package... \xE2\x80\x94 Unpacking files into a temporary staging folder. (100%)"),
            std::string::npos)
      << r.err;
  const std::vector<std::string> order = {"updater_run_start", "download_start",  "checksum_verify",
                                          "download_selected", "extract_start",   "extract_ok",
                                          "apply_start",       "apply_fail"};
  // Keeps just the stages named in the order list and folds neighbouring repeats, so the two
  // checksum_verify lines count once. A repeat further on, such as a second download_start after
  // the checksum, would still break the comparison.
  std::vector<std::string> seen;
  for (const std::string& stage : stages()) {
    if (std::find(order.begin(), order.end(), stage) != order.end() && (seen.empty() || seen.back() != stage)) {
      seen.push_back(stage);
    }
  }
  EXPECT_EQ(seen, order);
  const auto start = events("updater_run_start");
  // Has to be an ASSERT, since the next lines index the first element.
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0]["download_url"], url("/pkg/zelvo.zip"));
  // Trace values are written as strings, numbers and flags included.
  EXPECT_EQ(start[0]["pid"], "0");
  EXPECT_EQ(start[0]["require_signed_payload_binaries"], "1");
  EXPECT_EQ(events("download_selected").at(0)["selected_url"], url("/pkg/zelvo.zip"));
  const auto checks = events("checksum_verify");
  // One attempt writes two lines, start and ok. With no fallback given, a third would mean that
  // the package was checked again.
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0]["phase"], "start");
  EXPECT_EQ(checks[0]["origin_role"], "primary");
  EXPECT_EQ(checks[1]["phase"], "ok");

  // The workspace is a private folder of the case's temporary folder.
  const fs::path stage = events("extract_start").at(0)["stage_dir"].get<std::string>();
  const fs::path workspace = stage.parent_path();
  EXPECT_EQ(workspace.parent_path(), root_ / "tmp");
  // Searching backwards from position 0 can match just at the start, so this is a test for the
  // prefix.
  EXPECT_EQ(workspace.filename().string().rfind("zelvo_updater_", 0), 0u);
  // Nobody but the owner may enter, so other users cannot reach the unpacked files before they are
  // applied.
  EXPECT_EQ(mode_of(workspace), 0700u);
  EXPECT_EQ(mode_of(stage / "zelvo_gui"), 0755u);
  EXPECT_EQ(mode_of(stage / "readme.txt"), 0644u);
  // The package is flat, so its root is the stage itself and not a folder inside it.
  EXPECT_EQ(events("extract_ok").at(0)["payload_root"], stage.string());

  EXPECT_EQ(read_text(install_ / "zelvo_gui"), gui_before);
  EXPECT_FALSE(fs::exists(install_ / "readme.txt"));
  const auto reports = pending_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports.begin()->first.rfind("zelvo_updater_error_", 0), 0u);
  const json& report = reports.begin()->second;
  // The report names the step that failed, here the apply and not the download or the extraction
  // before it.
  EXPECT_EQ(report["details"]["stage"], "apply") << report.dump();
  EXPECT_EQ(report["details"]["download_url"], url("/pkg/zelvo.zip"));
}

TEST_F(UpdaterFlowProgram, MissingDigestIsReportedAsValidationFailure) {
  // Spelled out by hand because request_args adds a --sha256 each time, and its absence is the
  // point here.
  const ToolResult r = run({"--pid=1", "--download-url=" + url("/p.zip"), "--target-dir=" + install_.string(),
                            "--restart-exe=" + (install_ / "zelvo_gui").string()});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("Update payload is incomplete."), std::string::npos) << r.err;
  // The refusal comes before the first trace line, yet a report is still left behind.
  EXPECT_TRUE(stages().empty());
  const auto reports = pending_reports();
  ASSERT_EQ(reports.size(), 1u);
  const std::string& name = reports.begin()->first;
  EXPECT_EQ(name.rfind("zelvo_updater_error_", 0), 0u) << name;
  // The ending "_0.json" is seven characters long.
  EXPECT_EQ(name.substr(name.size() - 7), "_0.json") << name;
  const json& report = reports.begin()->second;
  EXPECT_EQ(report["details"]["stage"], "validate") << report.dump();
  // The JSON object hands out its keys in alphabetical order, so the expected list is sorted too.
  // It is compared as a whole: an added key fails the test, and fallback_download_url is there
  // although no fallback was given.
  std::vector<std::string> keys;
  for (const auto& item : report["details"].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"download_url", "fallback_download_url", "restart_exe", "stage",
                                            "target_dir", "trace_log_path"}));
  EXPECT_NE(report.dump().find("Update payload is incomplete."), std::string::npos) << report.dump();
}

// One download attempt and its expected end. The primary and the mirror are two paths on the same
// server, so a single trusted origin is enough.
struct DownloadCase {
  const char* name;
  const char* primary_path;      // served by `primary`
  int primary_status;            // 0: not served at all (a refused port)
  // The server sends an empty ZIP while the request keeps the digest of the good package.
  bool primary_wrong_digest;
  bool fallback;                 // a good package on the mirror
  // Passes the primary's own URL as the fallback.
  bool fallback_is_primary;
  const char* failure;           // expected text on standard error; null: the flow reaches the apply
  // Checked for presence, not for order or completeness.
  std::vector<const char*> expected_stages;  // must appear
  // Counts what reached the loopback server, so it is 0 for the refused port.
  std::size_t primary_requests;
};

// A 503, a refused connection or a wrong digest moves on to the mirror, while a 404 ends the
// update even though a good mirror is on offer. Each case exits with 2, because a successful
// download still stops at the apply; the error text tells the two ends apart.
TEST_F(UpdaterFlowProgram, PrimaryThenMirrorRule) {
  const std::string package = good_package();
  const std::string digest = sha256_of(package);
  const std::vector<DownloadCase> cases = {
      {"404 is final", "/a.zip", 404, false, true, false,
       "Update download failed: Update download HTTP status 404", {"download_primary_fail"}, 1},
      {"503 tries the mirror", "/b.zip", 503, false, true, false, nullptr,
       {"download_primary_fail", "download_fallback_ok", "download_selected"}, 1},
      {"refused connection tries the mirror", "/c.zip", 0, false, true, false, nullptr,
       {"download_primary_fail", "download_fallback_ok"}, 0},
      {"wrong digest tries the mirror", "/d.zip", 200, true, true, false, nullptr,
       {"checksum_primary_fail", "download_fallback_ok"}, 1},
      {"wrong digest without mirror", "/e.zip", 200, true, false, false,
       "Update checksum validation failed: Downloaded package checksum mismatch.", {}, 1},
      {"mirror equal to primary is never tried", "/f.zip", 503, false, false, true,
       "Update download failed: Update download HTTP status 503", {"download_primary_fail"}, 1},
  };
  for (const DownloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The trace log and the reports live here; without this, stages() would also return those of
    // earlier cases.
    fs::remove_all(root_ / "config");
    std::string primary = url(c.primary_path);
    // Declared outside the branch so that it still exists while the updater tries to connect to
    // its port.
    RefusedPort refused;
    if (c.primary_status == 0) {
      primary = "https://127.0.0.1:" + std::to_string(refused.port()) + c.primary_path;
    } else {
      serve(c.primary_path, c.primary_wrong_digest ? zip_text(ZipFixture{}) : package, c.primary_status);
    }
    std::string fallback;
    if (c.fallback) {
      // Each case has a path of its own because the server's request list is not reset between
      // cases. For "/b.zip" the mirror is "/mirror/b.zip".
      serve(std::string("/mirror") + c.primary_path, package);
      fallback = url(std::string("/mirror") + c.primary_path);
    }
    if (c.fallback_is_primary) fallback = primary;
    const ToolResult r = run(request_args(primary, fallback, digest));
    EXPECT_EQ(r.exit_code, 2);
    // Reaching the apply also proves that the package which came from the mirror passed its digest
    // check.
    EXPECT_NE(r.err.find(c.failure != nullptr ? c.failure : kApplyStop), std::string::npos) << r.err;
    const std::vector<std::string> seen = stages();
    for (const char* stage : c.expected_stages) {
      EXPECT_NE(std::find(seen.begin(), seen.end(), stage), seen.end()) << stage;
    }
    EXPECT_EQ(requests_for(c.primary_path), c.primary_requests);
    const bool mirror_used = std::find(seen.begin(), seen.end(), "download_fallback_ok") != seen.end();
    // One request if the mirror was used and none otherwise, which catches a needless fetch after
    // the 404. For a mirror equal to the primary, the count of one primary request above shows
    // that it was not asked twice.
    EXPECT_EQ(requests_for(std::string("/mirror") + c.primary_path), mirror_used ? 1u : 0u);
    if (mirror_used) {
      bool mirror_start = false;
      // The primary's attempt writes a download_start as well, so it is enough that one of the
      // events carries the fallback's role.
      for (const json& e : events("download_start")) mirror_start |= e.value("origin_role", "") == "rf_fallback";
      EXPECT_TRUE(mirror_start);
    }
    if (c.primary_wrong_digest && c.fallback) {
      EXPECT_NE(r.err.find("Primary package failed verification. \xE2\x80\x94 Trying RF fallback download. (0%)"),
                std::string::npos)
          << r.err;
    }
  }
}

TEST_F(UpdaterFlowProgram, PackageFormatAndLayoutFailures) {
  // Each folder holds a part of the program, so neither can serve as the single wrapper folder.
  ZipFixture two_folders;
  two_folders.entries.push_back(zip_unix_entry("a/zelvo_gui", "x", 0100755));
  two_folders.entries.push_back(zip_unix_entry("b/zelvo_updater", "x", 0100755));
  ZipFixture link;
  // The mode makes this entry a symbolic link, with its content as the target.
  link.entries.push_back(zip_unix_entry("zelvo_gui", "/bin/sh", 0120777));
  struct Case {
    const char* path;
    std::string body;
    const char* failure;
  };
  const Case cases[] = {
      {"/p.bin", "not a zip at all", "Unsupported update package format. Only .zip packages are supported."},
      {"/two.zip", zip_text(two_folders),
       "Update package contract validation failed: Update package layout mismatch. Required files are missing: "
       "zelvo_gui, libzelvo_gui_app.so, zelvo_updater. Supported layout is either flat ZIP root or a single "
       "top-level wrapper folder containing those files."},
      {"/link.zip", zip_text(link), "Cannot extract update package: ZIP entry is not a regular file: zelvo_gui"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    fs::remove_all(root_ / "config");
    serve(c.path, c.body);
    // The digest is taken from the very body that is served, so the checksum passes and the
    // failure comes from a later step: the format, the extraction or the layout.
    const ToolResult r = run(request_args(url(c.path), "", sha256_of(c.body)));
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find(c.failure), std::string::npos) << r.err;
    // None of these packages may get as far as the apply.
    EXPECT_TRUE(events("apply_start").empty());
  }
  // A name without ".zip" is fine when the file is a ZIP.
  fs::remove_all(root_ / "config");
  const std::string package = good_package();
  serve("/download", package);
  // Neither the path nor the query ends in .zip, so reaching the apply shows that the content was
  // what counted.
  const ToolResult r = run(request_args(url("/download?id=7"), "", sha256_of(package)));
  EXPECT_NE(r.err.find(kApplyStop), std::string::npos) << r.err;
}

TEST_F(UpdaterFlowProgram, FromInsideTheInstallationACopyOutsideDoesTheWork) {
  // The 404 gives the copy a quick and final end, so it neither tries a mirror nor reaches the
  // apply.
  serve("/gone.zip", "", 404);
  // The digest merely has the right form, 64 hex digits; nothing is downloaded that it could be
  // compared with.
  const ToolResult r =
      run(request_args(url("/gone.zip"), "", std::string(64, 'a')), install_ / "zelvo_updater");
  // This is the exit code of the program started inside the installation, which hands the work
  // over and succeeds whatever becomes of the update.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto relaunch = events("relaunch_installed_helper_from_target_root");
  ASSERT_EQ(relaunch.size(), 1u);
  EXPECT_EQ(relaunch[0]["installed_helper"], (install_ / "zelvo_updater").string());
  // The copy runs on its own and ends at the download.
  EXPECT_TRUE(wait_until([this] { return !events("download_primary_fail").empty(); }, 30s)) << r.err;
  const auto start = events("updater_run_start");
  // Both processes write to the same log, so a single start means that the first one handed over
  // without beginning a run of its own.
  EXPECT_EQ(start.size(), 1u);
}

TEST_F(UpdaterFlowProgram, ArchiveCopyTargetAsksForTheInstaller) {
  // Takes away the file that marks an installation, which leaves a plain unpacked copy of the
  // program.
  fs::remove(install_ / "zelvo_installation.json");
  const ToolResult r = run(request_args(url("/x.zip"), "", std::string(64, 'a')));
  // Differs from the 2 of a failed update, so a caller can tell that the installer is needed.
  EXPECT_EQ(r.exit_code, 18) << r.err;
  EXPECT_NE(r.err.find("Download and run the current ZELVO installer from:\n"), std::string::npos) << r.err;
  // No download was tried: even the start of the run is missing from the trace, and just the
  // report tells of the refusal.
  EXPECT_TRUE(stages().empty());
  const auto reports = pending_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports.begin()->second["details"]["stage"], "archive_installer_migration_required");
}

TEST_F(UpdaterFlowProgram, APackageManagedCopyIsNeverUpdatedInPlace) {
  // Replaces the empty object from SetUp; the installed_by value is what sets this copy apart from
  // one that may be updated.
  write_text(install_ / "zelvo_installation.json",
             R"({"schema_version": 1, "installed_by": "dpkg", "version": "1.0.0"})");
  // The package can be fetched, so the missing download_primary_ok below is not caused by the
  // server's 503 for unknown paths.
  serve("/x.zip", good_package());
  const ToolResult r = run(request_args(url("/x.zip"), "", std::string(64, 'a')));
  EXPECT_EQ(r.exit_code, 2) << r.err;
  // The text sends the user to the Debian package, and the report files the refusal under a stage
  // of its own.
  EXPECT_NE(r.err.find("installed by its Debian package: updates come with the package"), std::string::npos)
      << r.err;
  EXPECT_TRUE(events("download_primary_ok").empty());
  EXPECT_TRUE(events("apply_start").empty());
  const auto reports = pending_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports.begin()->second["details"]["stage"], "package_managed_copy");
}

}  // namespace
}  // namespace qor::test
