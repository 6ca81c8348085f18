/*
 * Covers the path from a launch request to a running updater: validate checks the request, the
 * installed updater is found beside the restart program and copied into a new private folder under
 * TMPDIR, a trace event is written, and the copy is started in a session of its own. Tests build a
 * real installation folder, alter the request or the files and compare error texts. Copy failures
 * are simulated through an injected copier and sleep function, and the launch test runs a shell
 * script that records how it was started.
 */
#include "update/updater_launch.h"
#include "update/updater_staging.h"

#include "support/hotfolder_fixtures.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/update_trace_lines.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace qor::update {
namespace {

namespace fs = std::filesystem;

const std::string kDigest(64, 'a');
// The .invalid top-level domain is reserved and does not resolve, so this URL cannot reach a real
// server.
constexpr const char* kUrl = "https://download.zelvo.invalid/zelvo-2.0.0.zip";

// The temporary stream is closed before chmod runs, so the mode is set on a finished file and does
// not depend on the umask. An existing file is overwritten, which tests use to change a file's
// content.
void write_file_mode(const fs::path& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

// "qor_updater_launch_<digits>_<this pid>_<6 characters>"
bool has_staging_name(const fs::path& path) {
  // Example with pid 42: in qor_updater_launch_12_42_abcdef the prefix is 19 characters and
  // digits_end is 21. The part _42_ must follow there, and the length must be 21 + 4 + 6 = 31. The
  // last six characters may be anything.
  const std::string name = path.filename().string();
  const std::string prefix = "qor_updater_launch_";
  const std::string pid_part = "_" + std::to_string(::getpid()) + "_";
  if (name.rfind(prefix, 0) != 0) return false;
  const std::size_t digits_end = name.find('_', prefix.size());
  if (digits_end == std::string::npos || digits_end == prefix.size()) return false;
  for (std::size_t i = prefix.size(); i < digits_end; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return name.compare(digits_end, pid_part.size(), pid_part) == 0 &&
         name.size() == digits_end + pid_part.size() + 6;
}

// lstat looks at a link itself rather than its target. The mask keeps the permission bits with
// setuid, setgid and sticky, and drops the file type.
mode_t mode_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// An installation folder holding the main program.
struct Install {
  fs::path dir = test::make_temp_dir("install");
  Install() { write_file_mode(dir / "zelvo_gui", "program", 0755); }
  // A request that validates as it stands, for tests to alter. It sets no fallback URL, restart
  // arguments or required files.
  UpdaterLaunchRequest request() const {
    UpdaterLaunchRequest r;
    r.pid = 4242;
    r.download_url = kUrl;
    r.sha256 = kDigest;
    r.target_dir = dir.string();
    r.restart_exe = (dir / "zelvo_gui").string();
    return r;
  }
};

// Folds both outcomes into one string so that a table can hold either valid or the expected
// message.
std::string refusal(const UpdaterLaunchRequest& request) {
  std::string error;
  return request.validate(&error) ? "valid" : error;
}

TEST(UpdaterLaunchRequest, ValidationRulesInOrder) {
  const Install install;
  fs::create_directories(install.dir / "bin");
  // This file exists so that the subfolder row fails for its place and not for a missing file.
  write_file_mode(install.dir / "bin" / "zelvo_gui", "program");
  const fs::path link = install.dir.parent_path() / (install.dir.filename().string() + "_link");
  fs::create_directory_symlink(install.dir, link);

  struct Row {
    const char* name;
    std::function<void(UpdaterLaunchRequest&)> change;
    std::string expected;
  };
  const std::string dir = install.dir.string();
  // Some rows show which rule comes first: with restart arguments and no digest, the missing
  // digest is reported. A target of // counts as the root. A restart path through a link passes
  // because its folder is the same one, so the comparison is not of plain text. The digest is
  // trimmed and may be upper-case.
  const std::vector<Row> rows = {
      {"as made", [](UpdaterLaunchRequest&) {}, "valid"},
      {"pid 0", [](UpdaterLaunchRequest& r) { r.pid = 0; }, "valid"},
      {"args and no digest", [](UpdaterLaunchRequest& r) { r.restart_args = "x", r.sha256.clear(); },
       "Update payload is incomplete."},
      {"no url", [](UpdaterLaunchRequest& r) { r.download_url.clear(); }, "Update payload is incomplete."},
      {"args", [](UpdaterLaunchRequest& r) { r.restart_args = "x"; }, "Updater restart arguments are not supported."},
      {"relative target", [](UpdaterLaunchRequest& r) { r.target_dir = "install"; },
       "Update target directory must be an absolute path."},
      {"relative restart", [](UpdaterLaunchRequest& r) { r.restart_exe = "zelvo_gui"; },
       "Restart executable path must be absolute."},
      {"root", [](UpdaterLaunchRequest& r) { r.target_dir = "/"; },
       "Update target directory cannot be a filesystem root."},
      {"double root", [](UpdaterLaunchRequest& r) { r.target_dir = "//"; },
       "Update target directory cannot be a filesystem root."},
      {"updater as restart", [&](UpdaterLaunchRequest& r) { r.restart_exe = dir + "/zelvo_updater"; },
       "Restart executable must be zelvo_gui, zelvo, qor_rip_gui, or qor_rip."},
      {"windows name", [&](UpdaterLaunchRequest& r) { r.restart_exe = dir + "/zelvo_gui.exe"; },
       "Restart executable must be zelvo_gui, zelvo, qor_rip_gui, or qor_rip."},
      // Capitals pass the name rule and then meet the missing file.
      {"capitals", [&](UpdaterLaunchRequest& r) { r.restart_exe = dir + "/ZELVO_GUI"; },
       "Restart executable must exist and be a regular file."},
      {"missing target", [&](UpdaterLaunchRequest& r) { r.target_dir = dir + "/gone"; },
       "Update target directory must exist and be a directory."},
      {"subfolder", [&](UpdaterLaunchRequest& r) { r.restart_exe = dir + "/bin/zelvo_gui"; },
       "Restart executable must be directly inside the update target directory."},
      {"through a link", [&](UpdaterLaunchRequest& r) { r.restart_exe = (link / "zelvo_gui").string(); }, "valid"},
      {"trailing slash", [&](UpdaterLaunchRequest& r) { r.target_dir = dir + "/"; }, "valid"},
      {"http", [](UpdaterLaunchRequest& r) { r.download_url = "http://download.zelvo.invalid/p.zip"; },
       "Update URL must use HTTPS"},
      {"fallback http", [](UpdaterLaunchRequest& r) { r.fallback_download_url = "http://mirror.zelvo.invalid/p"; },
       "Update URL must use HTTPS"},
      {"fallback on the mirror", [](UpdaterLaunchRequest& r) { r.fallback_download_url = "https://mirror.zelvo.invalid/p"; },
       "valid"},
      {"digest with spaces", [](UpdaterLaunchRequest& r) { r.sha256 = "  " + std::string(64, 'F') + "\n"; }, "valid"},
      {"63 digits", [](UpdaterLaunchRequest& r) { r.sha256 = std::string(63, 'a'); },
       "Update SHA-256 must be a 64-character hex string."},
      {"65 digits", [](UpdaterLaunchRequest& r) { r.sha256 = std::string(65, 'a'); },
       "Update SHA-256 must be a 64-character hex string."},
      {"not hex", [](UpdaterLaunchRequest& r) { r.sha256 = std::string(63, 'a') + "g"; },
       "Update SHA-256 must be a 64-character hex string."},
      {"required files", [](UpdaterLaunchRequest& r) { r.required_payload_files = {"zelvo_gui", "zelvo_updater"}; },
       "valid"},
      {"bad required file", [](UpdaterLaunchRequest& r) { r.required_payload_files = {"a b"}; },
       "Update package required file name is unsafe: a b"},
  };
  for (const Row& row : rows) {
    UpdaterLaunchRequest request = install.request();
    row.change(request);
    EXPECT_EQ(refusal(request), row.expected) << row.name;
  }
  // A host outside the allowed download hosts is the validator's refusal.
  UpdaterLaunchRequest foreign = install.request();
  foreign.download_url = "https://elsewhere.example/p.zip";
  EXPECT_NE(refusal(foreign), "valid");
  EXPECT_FALSE(foreign.validate());
}

TEST(UpdaterLaunchRequest, RequiredFileNames) {
  struct Row {
    std::vector<std::string> names;
    std::string expected;
  };
  // 64 names is the largest list that passes; one more is refused.
  std::vector<std::string> many(64);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = "f" + std::to_string(i);
  std::vector<std::string> too_many = many;
  too_many.push_back("extra");
  // An empty list is refused here, yet a request without required files validates, so the request
  // check applies this rule to non-empty lists. The length limit is 128 characters. Names
  // differing in letter case alone are duplicates, and the message quotes the second spelling.
  const std::vector<Row> rows = {
      {{}, "Update package required file contract is empty or too large."},
      {many, "valid"},
      {too_many, "Update package required file contract is empty or too large."},
      {{std::string(128, 'n')}, "valid"},
      {{std::string(129, 'n')}, "Update package required file name is unsafe: " + std::string(129, 'n')},
      {{"a..b", "x-y_z.1"}, "valid"},
      {{"."}, "Update package required file name is unsafe: ."},
      {{".."}, "Update package required file name is unsafe: .."},
      {{"a/b"}, "Update package required file name is unsafe: a/b"},
      {{"a\\b"}, "Update package required file name is unsafe: a\\b"},
      {{"a:b"}, "Update package required file name is unsafe: a:b"},
      {{"\xc3\xa9"}, "Update package required file name is unsafe: \xc3\xa9"},
      {{"Zelvo_gui", "zelvo_GUI"}, "Update package required file name is duplicated: zelvo_GUI"},
  };
  for (const Row& row : rows) {
    std::string error;
    EXPECT_EQ(validate_required_payload_files(row.names, &error) ? "valid" : error, row.expected)
        << (row.names.empty() ? "(empty)" : row.names.front());
  }
}

TEST(UpdaterLaunchRequest, QuotingAndCommandLine) {
  const std::pair<std::u16string, std::u16string> quotes[] = {
      {u"", u"\"\""},
      {u"C:\\plain\\path\\", u"C:\\plain\\path\\"},
      {u"C:\\a b\\", u"\"C:\\a b\\\\\""},
      {u"a\\\"b", u"\"a\\\\\\\"b\""},
      {u"tab\there", u"\"tab\there\""},
      {u"line\nbreak", u"line\nbreak"},
  };
  for (const auto& [in, out] : quotes) EXPECT_EQ(quote_command_line_argument(in), out);

  UpdaterLaunchRequest r;
  r.pid = 7;
  r.download_url = kUrl;
  // The leading space shows that the builder passes the digest on untrimmed, and it is what forces
  // the quotes in the expected line.
  r.sha256 = " " + kDigest;
  r.target_dir = "/opt/zelvo rip";
  r.restart_exe = "/opt/zelvo rip/zelvo_gui";
  EXPECT_EQ(build_updater_command_line("/tmp/q/qor_updater", r),
            u"/tmp/q/qor_updater --pid=7 --download-url=https://download.zelvo.invalid/zelvo-2.0.0.zip "
            u"--sha256=\" " + std::u16string(64, u'a') + u"\" --target-dir=\"/opt/zelvo rip\" "
            u"--restart-exe=\"/opt/zelvo rip/zelvo_gui\"");

  r.fallback_download_url = "https://mirror.zelvo.invalid/p.zip";
  // validate refuses restart arguments, but the builder writes them, so building a command line
  // does not check the request.
  r.restart_args = "--x";
  r.required_payload_files = {"zelvo_gui", "zelvo_updater"};
  r.require_signed_payload_binaries = true;
  const std::vector<std::string> expected = {
      "--pid=7",
      std::string("--download-url=") + kUrl,
      "--fallback-download-url=https://mirror.zelvo.invalid/p.zip",
      "--sha256= " + kDigest,
      "--target-dir=/opt/zelvo rip",
      "--restart-exe=/opt/zelvo rip/zelvo_gui",
      "--restart-args=--x",
      "--required-payload-file=zelvo_gui",
      "--required-payload-file=zelvo_updater",
      "--require-signed-payload-binaries=1",
  };
  // List entries carry no quotes even where a value has spaces; quoting belongs to the
  // single-string form.
  EXPECT_EQ(build_updater_arguments(r), expected);
  const std::u16string line = build_updater_command_line("u", r);
  EXPECT_NE(line.find(u" --require-signed-payload-binaries=1"), std::u16string::npos);
  EXPECT_EQ(line.back(), u'1') << "no trailing space";
}

TEST(UpdaterStagingCopy, RetriesLocksAndDescribesFailures) {
  std::vector<std::chrono::milliseconds> pauses;
  CopyFileOptions options;
  // Pauses are recorded instead of slept, so the test does not wait.
  options.sleep = [&](std::chrono::milliseconds ms) { pauses.push_back(ms); };
  int calls = 0;
  // The copier returns 0 or an errno value. Here three calls fail and the fourth succeeds, which
  // gives three pauses of 200 ms; no pause follows the success.
  options.copier = [&](const std::string&, const std::string&, mode_t) { return ++calls <= 3 ? EBUSY : 0; };
  std::string error = "untouched";
  EXPECT_TRUE(copy_file_with_retries("/s", "/t", "helper runtime DLL staging copy failed", &error, options));
  EXPECT_EQ(error, "untouched");
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(200)));

  calls = 0;
  // A lock that does not clear is given up after 8 attempts. The comma expression counts the call
  // and returns the error.
  options.copier = [&](const std::string&, const std::string&, mode_t) { return ++calls, EBUSY; };
  EXPECT_FALSE(copy_file_with_retries("/s", "/t", "helper runtime DLL staging copy failed", &error, options));
  EXPECT_EQ(calls, 8);
  EXPECT_EQ(error,
            "helper runtime DLL staging copy failed: source='/s', target='/t', reason=lock, code=16, "
            "message='Device or resource busy', attempts=8");

  // Errors that may pass, such as a lock or a denied permission, are tried 8 times. A missing path
  // or a full disk is unlikely to change within a short wait and is tried once.
  for (const auto& [code, reason, tried] : std::vector<std::tuple<int, std::string, int>>{
           {EACCES, "permission_or_lock", 8}, {EPERM, "permission_or_lock", 8}, {ETXTBSY, "lock", 8},
           {ENOTDIR, "missing_path", 1}, {ENOSPC, "filesystem_error", 1}}) {
    calls = 0;
    // A structured binding cannot be captured by a lambda in C++17, hence the plain copy.
    const int injected = code;
    options.copier = [&](const std::string&, const std::string&, mode_t) { return ++calls, injected; };
    EXPECT_FALSE(copy_file_with_retries("/s", "/t", "l", &error, options));
    EXPECT_EQ(calls, tried) << code;
    EXPECT_NE(error.find("reason=" + reason + ", code=" + std::to_string(code) + ", message='"), std::string::npos)
        << error;
  }

  // The real copier: a missing source is one attempt and no attempts part.
  const fs::path dir = test::make_temp_dir("copy");
  const std::string missing = (dir / "missing").string();
  const std::string target = (dir / "t").string();
  EXPECT_FALSE(copy_file_with_retries(missing, target, "helper staging copy failed", &error));
  EXPECT_EQ(error, "helper staging copy failed: source='" + missing + "', target='" + target +
                       "', reason=missing_path, code=2, message='No such file or directory'");
  EXPECT_EQ(describe_copy_failure("l", "", "", 2, 1), "l: reason=missing_path, code=2, message='No such file or directory'");

  // The target's mode is the one asked for, whatever the umask.
  write_file_mode(dir / "s", "bytes");
  // With a umask of 0 the system takes no bits away, so 0600 and 0700 below must come from the
  // copy itself. The old mask is put back before the checks because it belongs to the whole
  // process.
  const mode_t old_mask = ::umask(0);
  CopyFileOptions exec;
  exec.mode = 0700;
  EXPECT_TRUE(copy_file_with_retries((dir / "s").string(), target, "l", &error));
  EXPECT_TRUE(copy_file_with_retries((dir / "s").string(), (dir / "x").string(), "l", &error, exec));
  ::umask(old_mask);
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(mode_of(dir / "x"), 0700u);
  EXPECT_EQ(test::read_whole_file(target), "bytes");
}

// Gives each test a temporary folder of its own, which keeps the creation and cleanup of staging
// folders away from the real one.
class UpdaterStaging : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("TMPDIR", tmp_.string()); }
  fs::path tmp_ = test::make_temp_dir("tmp");
  test::ScopedEnv env_;
};

TEST_F(UpdaterStaging, NewFolderIsPrivateAndNeverReused) {
  const std::string first = create_updater_launch_dir();
  const std::string second = create_updater_launch_dir();
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second);
  EXPECT_TRUE(has_staging_name(first)) << first;
  // The name checker itself must refuse a folder of another process, here pid 1.
  EXPECT_FALSE(has_staging_name(tmp_ / "qor_updater_launch_12_1_abcdef"));
  EXPECT_EQ(fs::path(first).parent_path(), tmp_);
  EXPECT_EQ(mode_of(first), 0700u);

  env_.set("TMPDIR", (tmp_ / "missing").string());
  // A missing temporary folder gives an empty string, which staging turns into an error message of
  // its own.
  EXPECT_EQ(create_updater_launch_dir(), "");
}

TEST_F(UpdaterStaging, RemovesOnlyOldRealFoldersOfTheUser) {
  const std::int64_t now = std::time(nullptr);
  // The time is set last because creating entries in a folder updates its modification time. A
  // negative age puts it in the future.
  const auto folder = [&](const std::string& name, std::int64_t age_days) {
    fs::create_directories(tmp_ / name / "inner");
    write_file_mode(tmp_ / name / "inner" / "file", "x");
    test::set_file_mtime((tmp_ / name).string(), now - age_days * 86400);
    return tmp_ / name;
  };
  // 8 days is old enough to go and 6 is not, so the limit lies between them; a time in the future
  // counts as not old.
  const fs::path old_dir = folder("qor_updater_launch_1_2_aaaaaa", 8);
  const fs::path young = folder("qor_updater_launch_3_4_bbbbbb", 6);
  const fs::path future = folder("qor_updater_launch_5_6_cccccc", -3);
  const fs::path other = folder("other_launch_folder", 30);
  write_file_mode(tmp_ / "qor_updater_launch_file", "x");
  test::set_file_mtime((tmp_ / "qor_updater_launch_file").string(), now - 30 * 86400);
  // A link with the prefix to an old folder: neither the link nor its target go.
  const fs::path target = folder("link_target", 30);
  fs::create_directory_symlink(target, tmp_ / "qor_updater_launch_link");
  // Inside a stale folder, a link to a folder outside is removed as a link.
  const fs::path outside = folder("outside", 30);
  fs::create_directory_symlink(outside, old_dir / "to_outside");
  // Adding the link refreshed the folder's modification time; without this it would look new and
  // be kept.
  test::set_file_mtime(old_dir.string(), now - 8 * 86400);

  remove_stale_updater_launch_dirs();
  EXPECT_FALSE(fs::exists(old_dir));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(future));
  EXPECT_TRUE(fs::exists(other / "inner" / "file"));
  EXPECT_TRUE(fs::exists(tmp_ / "qor_updater_launch_file"));
  EXPECT_TRUE(fs::is_symlink(tmp_ / "qor_updater_launch_link"));
  EXPECT_TRUE(fs::exists(target / "inner" / "file"));
  EXPECT_TRUE(fs::exists(outside / "inner" / "file"));
}

TEST_F(UpdaterStaging, LocatesTheInstalledUpdater) {
  const Install install;
  const fs::path restart = install.dir / "zelvo_gui";
  fs::path found;
  std::string error;
  EXPECT_FALSE(locate_installed_updater_helper(restart, found, &error));
  EXPECT_EQ(error, "Updater helper must be named zelvo_updater or qor_updater.");
  write_file_mode(install.dir / "Zelvo_Updater", "x");
  EXPECT_FALSE(locate_installed_updater_helper(restart, found, &error)) << "letter case counts";

  write_file_mode(install.dir / "qor_updater", "x");
  ASSERT_TRUE(locate_installed_updater_helper(restart, found, &error)) << error;
  EXPECT_EQ(found, install.dir / "qor_updater");
  write_file_mode(install.dir / "zelvo_updater", "x");
  // When both names exist, zelvo_updater wins.
  ASSERT_TRUE(locate_installed_updater_helper(restart, found, &error));
  EXPECT_EQ(found, install.dir / "zelvo_updater");

  // The updater cannot be its own restart program.
  EXPECT_FALSE(locate_installed_updater_helper(install.dir / "zelvo_updater", found, &error));
  EXPECT_EQ(error, "Restart executable path is invalid.");
  fs::remove(install.dir / "zelvo_updater");
  fs::remove(install.dir / "qor_updater");
  // A folder with the right name is found but refused, which gives a different message from no
  // match.
  fs::create_directory(install.dir / "qor_updater");
  EXPECT_FALSE(locate_installed_updater_helper(restart, found, &error));
  EXPECT_EQ(error, "Updater helper must exist and be a regular file.");
}

TEST_F(UpdaterStaging, StagesTheUpdaterWithItsTrustRecord) {
  const Install install;
  const fs::path updater = install.dir / "zelvo_updater";
  write_file_mode(updater, "updater", 0755);
  std::string staged;
  std::string dir;
  // The old entry shows that the list is cleared on a call that copies no side file.
  std::vector<std::string> copied = {"stale"};
  std::string error;
  ASSERT_TRUE(stage_isolated_updater_helper(updater, staged, dir, &copied, &error)) << error;
  // The staged copy is called qor_updater although the installed file is zelvo_updater, and its
  // mode is 0700 although the source has 0755.
  EXPECT_EQ(staged, dir + "/qor_updater");
  EXPECT_TRUE(copied.empty());
  EXPECT_EQ(mode_of(staged), 0700u);
  EXPECT_EQ(test::read_whole_file(staged), "updater");

  write_file_mode(install.dir / "update_trust.json", R"({"tls_ca_file": "update_ca.pem"})", 0644);
  write_file_mode(install.dir / "update_ca.pem", "ca", 0644);
  ASSERT_TRUE(stage_isolated_updater_helper(updater, staged, dir, &copied, &error)) << error;
  // A relative tls_ca_file names a file beside the trust record and is copied along with it. The
  // copies are 0600 although the sources are 0644.
  EXPECT_EQ(copied, (std::vector<std::string>{"update_trust.json", "update_ca.pem"}));
  EXPECT_EQ(mode_of(fs::path(dir) / "update_trust.json"), 0600u);
  EXPECT_EQ(mode_of(fs::path(dir) / "update_ca.pem"), 0600u);

  // An absolute CA path needs no copy; a linked trust file is not a trust file.
  write_file_mode(install.dir / "update_trust.json", R"({"tls_ca_file": "/etc/ssl/ca.pem"})");
  ASSERT_TRUE(stage_isolated_updater_helper(updater, staged, dir, &copied, &error));
  EXPECT_EQ(copied, std::vector<std::string>{"update_trust.json"});
  fs::rename(install.dir / "update_trust.json", install.dir / "real.json");
  fs::create_symlink(install.dir / "real.json", install.dir / "update_trust.json");
  // Staging still succeeds when the trust record is a link; the link is just not copied.
  ASSERT_TRUE(stage_isolated_updater_helper(updater, staged, dir, &copied, &error));
  EXPECT_TRUE(copied.empty());

  EXPECT_FALSE(stage_isolated_updater_helper(install.dir / "missing", staged, dir, &copied, &error));
  EXPECT_EQ(error, "Updater helper is missing: " + (install.dir / "missing").string());
  // A failure clears the output paths, which held those of the last successful call.
  EXPECT_TRUE(staged.empty());
  EXPECT_TRUE(dir.empty());

  env_.set("TMPDIR", (tmp_ / "missing").string());
  EXPECT_FALSE(stage_isolated_updater_helper(updater, staged, dir, &copied, &error));
  EXPECT_EQ(error, "Cannot create temporary updater helper directory.");
}

// The stand-in updater records its arguments, session, group and folder.
std::string stand_in_updater(const fs::path& out) {
  // The script writes its records first and renames .args to .done last. The test waits for .done,
  // so by then the other files are complete.
  return "#!/bin/sh\n"
         "o='" + out.string() + "'\n"
         "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$o.args\"\n"
         "ps -o sid=,pgid= -p $$ > \"$o.ids\"\n"
         "echo $$ > \"$o.pid\"\n"
         "pwd > \"$o.cwd\"\n"
         "mv \"$o.args\" \"$o.done\"\n";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(UpdaterStaging, LaunchStartsTheStagedCopyDetached) {
  const Install install;
  // The records lie outside the installation and staging folders, so the script finds them by the
  // absolute path written into it.
  const fs::path out = test::make_temp_dir("launched") / "record";
  write_file_mode(install.dir / "zelvo_updater", stand_in_updater(out), 0755);
  write_file_mode(install.dir / "update_trust.json", "{}");
  UpdaterLaunchRequest request = install.request();
  request.fallback_download_url = "https://mirror.zelvo.invalid/zelvo-2.0.0.zip";
  request.required_payload_files = {"zelvo_gui", "zelvo_updater"};
  request.require_signed_payload_binaries = true;
  // Starts from an empty trace so that the count of events below is exact. remove does not fail on
  // a missing file.
  fs::remove(update_trace_log_path());

  std::string error;
  ASSERT_TRUE(request.launch(&error)) << error;
  // A successful launch does not mean that the updater has finished, so the test polls for its
  // last file.
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(out.string() + ".done"); }));

  const std::string dir = test::read_whole_file(out.string() + ".cwd").substr(0, std::string::npos);
  // The folder comes from the script's own pwd, so it also shows that the updater starts inside
  // its staging folder.
  const fs::path staging = lines_of(dir).at(0);
  const std::vector<std::string> expected = {
      "--pid=4242",
      std::string("--download-url=") + kUrl,
      "--fallback-download-url=https://mirror.zelvo.invalid/zelvo-2.0.0.zip",
      "--sha256=" + kDigest,
      "--target-dir=" + install.dir.string(),
      "--restart-exe=" + (install.dir / "zelvo_gui").string(),
      "--required-payload-file=zelvo_gui",
      "--required-payload-file=zelvo_updater",
      "--require-signed-payload-binaries=1",
  };
  EXPECT_EQ(lines_of(test::read_whole_file(out.string() + ".done")), expected);

  // Its own session (and so its own group): both ids are its pid.
  const std::string pid = lines_of(test::read_whole_file(out.string() + ".pid")).at(0);
  std::istringstream ids(test::read_whole_file(out.string() + ".ids"));
  std::string sid;
  std::string pgid;
  ids >> sid >> pgid;
  EXPECT_EQ(sid, pid);
  EXPECT_EQ(pgid, pid);
  EXPECT_NE(sid, std::to_string(::getsid(0)));

  EXPECT_EQ(staging.parent_path(), tmp_);
  EXPECT_TRUE(has_staging_name(staging)) << staging;
  EXPECT_EQ(mode_of(staging), 0700u);
  EXPECT_TRUE(fs::is_regular_file(staging / "qor_updater"));
  EXPECT_TRUE(fs::is_regular_file(staging / "update_trust.json"));

  const auto events = test::update_trace_events("launch_isolated_updater_helper");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["installed_helper"], (install.dir / "zelvo_updater").string());
  EXPECT_EQ(events[0]["isolated_helper"], (staging / "qor_updater").string());
  EXPECT_EQ(events[0]["runtime_dir"], staging.string());
  // Counts the copied side files: the trust record alone, since {} names no CA file.
  EXPECT_EQ(events[0]["copied_runtime_dlls"], "1");
}

TEST_F(UpdaterStaging, FailedStartIsReportedAfterTheTraceEvent) {
  const Install install;
  // Neither a script nor a program: the start itself fails.
  write_file_mode(install.dir / "zelvo_updater", "not a program", 0755);
  fs::remove(update_trace_log_path());
  std::string error;
  EXPECT_FALSE(install.request().launch(&error));
  const auto events = test::update_trace_events("launch_isolated_updater_helper");
  // The event is written before the start is tried, so a failed start still leaves one, and the
  // paths in it match those in the error.
  ASSERT_EQ(events.size(), 1u);
  const std::string staged = events[0]["isolated_helper"];
  const std::string dir = events[0]["runtime_dir"];
  EXPECT_EQ(error, "Cannot launch isolated updater helper process: helper='" + staged + "', runtime_dir='" + dir + "'.");

  // Validation comes before anything is staged.
  UpdaterLaunchRequest bad = install.request();
  bad.sha256 = "short";
  EXPECT_FALSE(bad.launch(&error));
  EXPECT_EQ(error, "Update SHA-256 must be a 64-character hex string.");
  // Still one event: the refused request did not reach the trace.
  EXPECT_EQ(test::update_trace_events("launch_isolated_updater_helper").size(), 1u);
}

}  // namespace
}  // namespace qor::update
