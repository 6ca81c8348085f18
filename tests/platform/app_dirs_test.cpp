/*
 * Checks how the folders for configuration, cache, temporary files and the program itself are
 * found from the environment and created on disk. Tests that depend on variables set them through
 * ScopedEnv, mostly to paths in a fresh temporary folder. For configuration the order is
 * ZELVO_CONFIG_HOME, an absolute XDG_CONFIG_HOME, .config below HOME, and last a folder in the
 * temporary root, which is flagged as a fallback. The answer is an AppDirResult, whose path can be
 * filled in even when ok is false.
 */
#include "platform/app_dirs.h"

#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace qor {
namespace {

namespace fs = std::filesystem;

using test::ScopedEnv;

// The error text is compared too, so cache and configuration must also fail alike.
void expect_same(const AppDirResult& a, const AppDirResult& b) {
  EXPECT_EQ(a.path, b.path);
  EXPECT_EQ(a.ok, b.ok);
  EXPECT_EQ(a.used_fallback, b.used_fallback);
  EXPECT_EQ(a.error, b.error);
}

TEST(AppDirs, ConfigOverrideIsUsedAndCreated) {
  const fs::path t = test::make_temp_dir("dirs");
  ScopedEnv env;
  env.set("ZELVO_CONFIG_HOME", t.string());
  const AppDirResult r = app_config_dir("ZELVO");
  EXPECT_EQ(r.path, (t / "ZELVO").string());
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.used_fallback);
  EXPECT_EQ(r.error, "");
  EXPECT_TRUE(fs::is_directory(t / "ZELVO"));
}

TEST(AppDirs, EmptyOverrideActsAsUnsetAndXdgIsTheApplicationData) {
  const fs::path t = test::make_temp_dir("dirs");
  ScopedEnv env;
  // An empty override is passed over and not read as the current folder.
  env.set("ZELVO_CONFIG_HOME", "").set("XDG_CONFIG_HOME", (t / "xdg").string());
  AppDirResult r = app_config_dir("ZELVO");
  EXPECT_EQ(r.path, (t / "xdg" / "ZELVO").string());
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.used_fallback);

  // The override is still empty here. A relative XDG path is skipped as well, so the search goes
  // on to HOME, where .config is put in between.
  env.set("XDG_CONFIG_HOME", "relative/ignored").set("HOME", (t / "home").string());
  r = app_config_dir("QOR_RIP");
  EXPECT_EQ(r.path, (t / "home" / ".config" / "QOR_RIP").string());
  EXPECT_TRUE(r.ok);
}

TEST(AppDirs, CacheWithoutOverrideEqualsConfig) {
  const fs::path t = test::make_temp_dir("dirs");
  ScopedEnv env;
  // Unset here and empty below: both must send the cache to the configuration folder.
  env.set("ZELVO_CONFIG_HOME", t.string()).set("ZELVO_CACHE_HOME", std::nullopt);
  expect_same(app_cache_dir("ZELVO"), app_config_dir("ZELVO"));
  env.set("ZELVO_CACHE_HOME", "");
  expect_same(app_cache_dir("ZELVO"), app_config_dir("ZELVO"));

  // ...also when the config directory fails.
  std::ofstream(t / "BLOCK") << "file";
  expect_same(app_cache_dir("BLOCK"), app_config_dir("BLOCK"));

  // ZELVO_CONFIG_HOME is still set, so this path shows that the cache's own override wins.
  env.set("ZELVO_CACHE_HOME", (t / "cache").string());
  const AppDirResult c = app_cache_dir("ZELVO");
  EXPECT_EQ(c.path, (t / "cache" / "ZELVO").string());
  EXPECT_TRUE(c.ok);
}

TEST(AppDirs, RegularFileInThePlaceFails) {
  const fs::path t = test::make_temp_dir("dirs");
  ScopedEnv env;
  env.set("ZELVO_CONFIG_HOME", t.string());
  std::ofstream(t / "ZELVO") << "not a folder";
  const AppDirResult r = app_config_dir("ZELVO");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.path, (t / "ZELVO").string());
  // Only the start is compared, because the reason after the colon is the system's text.
  EXPECT_EQ(r.error.rfind("cannot create directory '" + (t / "ZELVO").string() + "': ", 0), 0u)
      << r.error;
}

TEST(AppDirs, EmptyNamesAreRefused) {
  EXPECT_EQ(app_config_dir("").error, "app_dir_name is empty");
  EXPECT_FALSE(app_config_dir("").ok);
  // A refused name leaves the path empty, so a caller cannot take the parent folder for the
  // answer.
  EXPECT_EQ(app_config_dir("").path, "");
  EXPECT_EQ(app_cache_dir("").error, "app_dir_name is empty");

  const AppDirResult bare = app_config_file_path("", "settings.json");
  // Without a folder the path is the bare file name, but ok stays false, so it must not be used as
  // if it were resolved.
  EXPECT_EQ(bare.path, "settings.json");
  EXPECT_FALSE(bare.ok);
  EXPECT_EQ(bare.error, "app_dir_name is empty");

  const AppDirResult both = app_config_file_path("", "");
  // Both problems are reported, folder name first, so neither hides the other.
  EXPECT_EQ(both.error, "app_dir_name is empty; filename is empty");
}

TEST(AppDirs, ConfigFilePath) {
  const fs::path t = test::make_temp_dir("dirs");
  ScopedEnv env;
  env.set("ZELVO_CONFIG_HOME", t.string());
  AppDirResult r = app_config_file_path("ZELVO", "settings.json");
  EXPECT_EQ(r.path, (t / "ZELVO" / "settings.json").string());
  EXPECT_TRUE(r.ok);
  // The call makes the folder but not the file.
  EXPECT_FALSE(fs::exists(t / "ZELVO" / "settings.json"));

  r = app_config_file_path("ZELVO", "");
  EXPECT_EQ(r.path, (t / "ZELVO").string());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "filename is empty");
}

// Looking a file up in a folder of another name (the former product's) must
// not leave that folder behind when it is not there.
TEST(AppDirs, ExistingConfigFilePathCreatesNothing) {
  const fs::path t = test::make_temp_dir("dirs");
  ScopedEnv env;
  env.set("ZELVO_CONFIG_HOME", t.string());
  // ZELVO_CONFIG_HOME applies to OLD too: the variable's name is fixed, and the argument only
  // names the folder below it.
  AppDirResult r = existing_app_config_file_path("OLD", "settings.json");
  EXPECT_EQ(r.path, (t / "OLD" / "settings.json").string());
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(fs::exists(t / "OLD"));

  fs::create_directories(t / "OLD");
  r = existing_app_config_file_path("OLD", "settings.json");
  EXPECT_EQ(r.path, (t / "OLD" / "settings.json").string());
  // Here ok speaks for the folder only. The file still does not exist, so a caller has to check
  // for it.
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.error, "");

  std::ofstream(t / "FILE") << "not a folder";
  EXPECT_FALSE(existing_app_config_file_path("FILE", "settings.json").ok);
  EXPECT_FALSE(existing_app_config_file_path("", "settings.json").ok);
  EXPECT_FALSE(existing_app_config_file_path("OLD", "").ok);

  // In the shared temporary folder only a real directory of this user counts,
  // and nothing is made there either.
  env.set("ZELVO_CONFIG_HOME", std::nullopt)
      .set("XDG_CONFIG_HOME", std::nullopt)
      .set("HOME", std::nullopt)
      .set("TMPDIR", (t / "tmp").string());
  fs::create_directories(t / "tmp");
  r = existing_app_config_file_path("OLD", "settings.json");
  EXPECT_EQ(r.path, (t / "tmp" / "OLD" / "settings.json").string());
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.used_fallback);
  EXPECT_FALSE(fs::exists(t / "tmp" / "OLD"));
  fs::create_directories(t / "elsewhere");
  fs::create_directory_symlink(t / "elsewhere", t / "tmp" / "PLANTED");
  // The link leads to a real directory, so a check that follows links would accept it; the entry
  // itself has to be examined.
  EXPECT_FALSE(existing_app_config_file_path("PLANTED", "settings.json").ok);
  fs::create_directory(t / "tmp" / "OLD");
  EXPECT_TRUE(existing_app_config_file_path("OLD", "settings.json").ok);
}

TEST(AppDirs, NoApplicationDataFallsBackToPrivateTempFolder) {
  const fs::path t = test::make_temp_dir("dirs");
  ScopedEnv env;
  // With these unset only TMPDIR is left. Its two trailing slashes must be trimmed to give the
  // expected path.
  env.set("ZELVO_CONFIG_HOME", std::nullopt)
      .set("XDG_CONFIG_HOME", std::nullopt)
      .set("HOME", std::nullopt)
      .set("TMPDIR", (t / "tmp").string() + "//");
  const AppDirResult r = app_config_dir("ZELVO");
  EXPECT_EQ(r.path, (t / "tmp" / "ZELVO").string());
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.used_fallback);
  // A fallback that worked still carries an error text, so success has to be read from ok.
  EXPECT_EQ(r.error, "0x80004005");
  // The mask keeps the nine permission bits, which must be 0700: access for the owner alone.
  EXPECT_EQ(fs::status(r.path).permissions() & fs::perms::all, fs::perms::owner_all);

  // A link planted where the fallback folder goes is not followed, not even
  // to change the permissions of the folder it points at.
  fs::create_directories(t / "elsewhere");
  // Sets 0755 explicitly, whatever the umask. It differs from 0700, so a change made through the
  // link would show.
  fs::permissions(t / "elsewhere", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
  fs::create_directory_symlink(t / "elsewhere", t / "tmp" / "PLANTED");
  const AppDirResult planted = app_config_dir("PLANTED");
  EXPECT_FALSE(planted.ok);
  EXPECT_TRUE(planted.used_fallback);
  EXPECT_EQ(fs::status(t / "elsewhere").permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                fs::perms::others_exec);
}

TEST(AppDirs, TempRoot) {
  ScopedEnv env;
  // Trimming leaves nothing here, and the answer is the current folder, not the file system's
  // root.
  env.set("TMPDIR", "///");
  EXPECT_EQ(temp_root_dir("ZELVO"), "./ZELVO");
  env.set("TMPDIR", std::nullopt);
  EXPECT_EQ(temp_root_dir("ZELVO"), "/tmp/ZELVO");
  env.set("TMPDIR", "/var/tmp/");
  EXPECT_EQ(temp_root_dir("ZELVO"), "/var/tmp/ZELVO");
}

TEST(AppDirs, ProgramDirIsTheTestExecutablesFolder) {
  const AppDirResult r = program_dir();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.error.empty());
  // Relies on Linux's /proc, and the next check on the build placing test programs in a folder
  // named bin.
  EXPECT_EQ(fs::path(r.path), fs::canonical("/proc/self/exe").parent_path());
  EXPECT_EQ(fs::path(r.path).filename(), "bin");
}

TEST(AppDirs, EnsureDirectoryAndResultCodeText) {
  const fs::path t = test::make_temp_dir("dirs");
  std::string error;
  EXPECT_TRUE(ensure_directory((t / "x" / "y").string(), &error));
  // A folder that already exists counts as success, so the call can be repeated.
  EXPECT_TRUE(ensure_directory((t / "x" / "y").string(), &error));
  std::ofstream(t / "f") << "";
  EXPECT_FALSE(ensure_directory((t / "f" / "sub").string(), &error));
  EXPECT_EQ(error.rfind("cannot create directory '", 0), 0u);
  EXPECT_FALSE(ensure_directory((t / "f").string()));

  EXPECT_EQ(hresult_text(0x80070005u), "0x80070005");
  // Letters are in upper case and there is no zero padding: 0x1a gives 0x1A and 0 gives 0x0.
  EXPECT_EQ(hresult_text(0x8000ffffu), "0x8000FFFF");
  EXPECT_EQ(hresult_text(0), "0x0");
  EXPECT_EQ(hresult_text(0x1a), "0x1A");

  // Creates the folder and keeps the earlier error although it succeeds; on failure the new error
  // is appended after it.
  const AppDirResult m = make_app_dir_result((t / "m").string(), true, "earlier");
  EXPECT_TRUE(m.ok);
  EXPECT_TRUE(m.used_fallback);
  EXPECT_EQ(m.error, "earlier");
  const AppDirResult bad = make_app_dir_result((t / "f").string(), false, "earlier");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error.rfind("earlier; cannot create directory '", 0), 0u) << bad.error;
}

}  // namespace
}  // namespace qor
