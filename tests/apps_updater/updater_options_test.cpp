/*
 * Checks how the updater reads its command line, picks and starts the program to run after an
 * update, and reports trouble when it has only a console. The parsing tests work on argument lists
 * in memory, while the restart and dialog tests build small temporary folders. The dialog tests
 * also change PATH, which decides the clipboard tools that can be found, and DISPLAY. As those
 * variables belong to the whole process, each test sets what it needs before its first call.
 * Dialog text is read back by capturing stderr around each call.
 */
#include "apps/updater/internal/updater_options.h"
#include "apps/updater/internal/updater_dialogs.h"
#include "apps/updater/internal/updater_restart.h"

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qor::updater {
namespace {

namespace fs = std::filesystem;

TEST(UpdaterOptions, ValuesFollowTheParsingRules) {
  struct Case {
    std::vector<std::string> args;
    std::uint32_t pid;
    bool flag;
    std::string download_url;
  };
  // Numbers are read up to the first non-digit, so "12abc" gives 12 and "abc" gives 0. A name must
  // match from the first character, in the same case and with its "=". The last value wins, as 7
  // then 9 gives 9, but an empty value is skipped: a flag set to 1 stays true after an empty one
  // and turns false after 0. Flag words are trimmed and compared without case.
  const std::vector<Case> cases = {
      {{"--pid=12abc"}, 12, false, ""},
      {{"--pid=abc"}, 0, false, ""},
      {{"--pid=7", "--pid=9"}, 9, false, ""},
      {{"x--pid=5", "--PID=6", "--pid"}, 0, false, ""},
      {{"--require-signed-payload-binaries= Yes "}, 0, true, ""},
      {{"--require-signed-payload-binaries=ON"}, 0, true, ""},
      {{"--require-signed-payload-binaries=1", "--require-signed-payload-binaries=0"}, 0, false, ""},
      {{"--require-signed-payload-binaries=1", "--require-signed-payload-binaries="}, 0, true, ""},
      {{"--download-url=", "--download-url=https://a/x.zip"}, 0, false, "https://a/x.zip"},
      {{"--download-url=https://a/1.zip", "--download-url=https://a/2.zip", "--download-url="}, 0, false,
       "https://a/2.zip"},
      {{"", "--print-app-version-json=1", "--download-url=u"}, 0, false, "u"},
  };
  for (const Case& c : cases) {
    const update::UpdaterLaunchRequest r = parse_updater_options(c.args);
    // The trace names a case by its first argument, so no case may have an empty list.
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(r.pid, c.pid);
    EXPECT_EQ(r.require_signed_payload_binaries, c.flag);
    EXPECT_EQ(r.download_url, c.download_url);
  }
}

TEST(UpdaterOptions, EveryFieldAndRepeatedPayloadFilesInOrder) {
  const update::UpdaterLaunchRequest r = parse_updater_options(
      {"--fallback-download-url=https://m/p.zip", "--sha256=ab", "--target-dir=/opt/z", "--restart-exe=/opt/z/zelvo_gui",
       "--restart-args=-x", "--required-payload-file=b", "--required-payload-file=a", "--required-payload-file=b"});
  EXPECT_EQ(r.fallback_download_url, "https://m/p.zip");
  EXPECT_EQ(r.sha256, "ab");
  EXPECT_EQ(r.target_dir, "/opt/z");
  EXPECT_EQ(r.restart_exe, "/opt/z/zelvo_gui");
  EXPECT_EQ(r.restart_args, "-x");
  // Unlike the single-value options, this one collects: order is kept, and "b" given twice stays
  // twice.
  EXPECT_EQ(r.required_payload_files, (std::vector<std::string>{"b", "a", "b"}));
  // The option appears in the middle of the argument here, so it must not match; the name is
  // passed without its "=".
  EXPECT_EQ(option_value_after_prefix("a--sha256=x", "--sha256"), "");
  // The report switch counts only as a bare argument, at any position; with "=" behind it, it is
  // ignored.
  EXPECT_TRUE(wants_version_report({"--pid=1", "--print-app-version-json"}));
  EXPECT_FALSE(wants_version_report({"--print-app-version-json=", "x"}));
}

TEST(UpdaterRestart, LegacyNamesResolveToPlainFilesOnly) {
  const fs::path dir = test::make_temp_dir("restart");
  test::write_text(dir / "zelvo_gui", "x");
  // The link points at a real file, so accepting it would take a check that follows links; the
  // resolver has to look at the link itself.
  fs::create_symlink(dir / "zelvo_gui", dir / "zelvo");
  const std::string t = dir.string();
  // The old name is matched without regard to case and swapped for the new one inside the target
  // folder, not in the old path's folder.
  EXPECT_EQ(resolve_restart_executable("/old/QOR_RIP_GUI", t), (dir / "zelvo_gui").string());
  EXPECT_EQ(resolve_restart_executable("/old/qor_rip", t), "/old/qor_rip");  // a link does not count
  EXPECT_EQ(resolve_restart_executable("/old/other", t), "/old/other");
  // With the replacement gone, the old path comes back unchanged, although nothing exists there
  // either; a missing program is reported later, by the restart.
  fs::remove(dir / "zelvo_gui");
  EXPECT_EQ(resolve_restart_executable("/old/qor_rip_gui", t), "/old/qor_rip_gui");

  std::string error;
  EXPECT_FALSE(restart_application("", "", error));
  EXPECT_EQ(error, "Invalid executable path.");
  EXPECT_FALSE(restart_application((dir / "missing").string(), "", error));
  EXPECT_EQ(error, "Cannot restart application after update.");
  // Only a path with a space is quoted, and empty arguments leave no trailing space.
  EXPECT_EQ(restart_command_line("/a b/zelvo_gui", ""), "\"/a b/zelvo_gui\"");
  EXPECT_EQ(restart_command_line("/a/zelvo_gui", "--show-update-status"), "/a/zelvo_gui --show-update-status");
}

TEST(UpdaterDialogs, ConsoleAnswersNoAndFallsBackToTheWarningWithoutClipboardTools) {
  const fs::path empty_bin = test::make_temp_dir("nobin");
  test::ScopedEnv env;
  // An empty folder as the whole search path means no clipboard tool can be found, even on a
  // machine that has one.
  env.set("PATH", empty_bin.string());
  env.set("DISPLAY", std::nullopt);
  // An empty address falls back to a built-in page, which the failure dialog below must then show.
  const std::string page = installer_download_page_url("");
  ASSERT_FALSE(page.empty());

  testing::internal::CaptureStderr();
  show_update_failure_dialog("");
  std::string err = testing::internal::GetCapturedStderr();
  // An empty detail is replaced by a stock sentence, so the user never sees a blank gap.
  EXPECT_NE(err.find("Automatic update failed during apply stage.\n\nNo additional error details.\n\n"),
            std::string::npos)
      << err;
  // The address is printed after the warning, so it can still be copied by hand when the clipboard
  // fails.
  EXPECT_NE(err.find("Cannot copy download link to clipboard.\n\n" + page), std::string::npos) << err;

  testing::internal::CaptureStderr();
  show_installer_migration_dialog("https://example.invalid/get");
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Download and run the current ZELVO installer from:\nhttps://example.invalid/get"),
            std::string::npos);
  EXPECT_NE(err.find("Cannot copy download link to clipboard.\n\nhttps://example.invalid/get"), std::string::npos);

  testing::internal::CaptureStderr();
  // These two bytes are not valid UTF-8, and the message must still come out with its readable
  // text.
  show_updater_failed_message(std::string("\xff\xfe"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Updater failed."), std::string::npos);
  EXPECT_FALSE(shell_open(""));
  EXPECT_FALSE(copy_text_to_clipboard("x"));
}

TEST(UpdaterDialogs, ClipboardToolGetsTheTextAndItsExitCodeCounts) {
  const fs::path bin = test::make_temp_dir("clipbin");
  const fs::path record = bin / "record";
  // The fake tool first writes its arguments and a newline, then appends its standard input, so
  // one file shows both how it was called and what it was given.
  test::write_text(bin / "xsel", "#!/bin/sh\necho \"$@\" > '" + record.string() + "'\ncat >> '" + record.string() +
                                     "'\nexit 0\n");
  fs::permissions(bin / "xsel", fs::perms::owner_all);
  test::ScopedEnv env;
  // The fake's folder comes first so that it hides an installed xsel; the system folders stay
  // because the script needs cat.
  env.set("PATH", bin.string() + ":/usr/bin:/bin");
  // Putting the fake first cannot hide xclip, which has another name and is tried before xsel.
  if (fs::exists("/usr/bin/xclip") || fs::exists("/bin/xclip")) GTEST_SKIP() << "xclip installed, would be chosen";
  EXPECT_TRUE(copy_text_to_clipboard("https://x/y"));
  EXPECT_EQ(test::read_text(record), "--clipboard --input\nhttps://x/y");
  // This version still reads all its input, so the failure comes from the exit code and not from a
  // broken pipe.
  test::write_text(bin / "xsel", "#!/bin/sh\ncat >/dev/null\nexit 1\n");
  EXPECT_FALSE(copy_text_to_clipboard("https://x/y"));
}

}  // namespace
}  // namespace qor::updater
