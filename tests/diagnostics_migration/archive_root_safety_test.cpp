// Which old archive folders may go to the trash, judged on real folders.
#include "diagnostics/migration/archive_root_safety.h"
#include "support/migration_tree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qor {
namespace {

namespace fs = std::filesystem;
using test::MigrationTree;
using test::write_text;

// Creates and returns base/l1/.../lN, so the result lies exactly `levels` folders below `base`.
fs::path nested(fs::path base, int levels) {
  for (int i = 1; i <= levels; ++i) base /= "l" + std::to_string(i);
  fs::create_directories(base);
  return base;
}

// A mounted file system below the top level, when the machine has one.
fs::path deeper_mount_point() {
  // A folder on another device than its parent is a mount point, so the first candidate whose
  // st_dev differs is returned, or an empty path if none does. The candidates all lie at least two
  // levels deep, so the top-level rule cannot be what classifies them.
  for (const char* candidate : {"/dev/shm", "/dev/pts", "/dev/mqueue", "/sys/fs/cgroup", "/proc/sys/fs/binfmt_misc"}) {
    struct stat self {};
    struct stat above {};
    const fs::path p(candidate);
    if (::stat(p.c_str(), &self) == 0 && ::stat(p.parent_path().c_str(), &above) == 0 &&
        self.st_dev != above.st_dev) {
      return p;
    }
  }
  return {};
}

TEST(ArchiveRootSafety, RefusesRootsUserFoldersAndFoldersWithoutAProgram) {
  MigrationTree tree;
  const fs::path old_folder = tree.home / "Downloads" / "old";
  write_text(old_folder / "qor_rip", "program");
  // With a program file inside, the configuration folder can only be refused for being protected,
  // not for lacking a program.
  write_text(tree.config / "zelvo", "a marker in the configuration folder");
  const fs::path folder_marker = tree.home / "Downloads" / "projects";
  // The name matches a program but it is a folder, which must not count as a marker.
  fs::create_directories(folder_marker / "zelvo_gui");
  const fs::path exe_marker = tree.home / "Downloads" / "windows_copy";
  write_text(exe_marker / "zelvo_gui.exe", "program");
  const fs::path linked = tree.root / "link_to_old";
  // The two links lead to an acceptable and to a protected folder. Opposite answers show that the
  // target decides, not the place of the link.
  fs::create_directory_symlink(old_folder, linked);
  const fs::path linked_downloads = tree.root / "link_to_downloads";
  fs::create_directory_symlink(tree.home / "Downloads", linked_downloads);
  const fs::path unnamed = tree.home / "Downloads" / "plain";
  fs::create_directories(unnamed);

  const struct {
    const char* name;
    fs::path path;
    bool accepted;
  } cases[] = {
      {"root", "/", false},
      {"top level", "/home", false},
      {"home", tree.home, false},
      {"downloads", tree.home / "Downloads", false},
      {"downloads written with dots", tree.home / "Downloads" / "old" / ".." / ".", false},
      {"configuration folder with a marker", tree.config, false},
      {"data home", tree.data_home, false},
      {"missing", tree.home / "Downloads" / "absent", false},
      {"marker only as a folder", folder_marker, false},
      {"no marker", unnamed, false},
      {"program file inside downloads", old_folder, true},
      {"windows program file", exe_marker, true},
      {"link judged by its target", linked, true},
      {"link to downloads", linked_downloads, false},
      {"system folder", "/usr", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(probe_archive_install_folder(c.path, tree.config, {}), c.accepted);
  }
}

// Pins the limit of the upward search from both sides: a ".git" 15 levels up is found, one 16
// levels up is not.
TEST(ArchiveRootSafety, SearchesVersionControlFifteenFoldersUp) {
  MigrationTree tree;
  const fs::path checkout = tree.home / "src" / "checkout";
  fs::create_directories(checkout / ".git");
  const fs::path fifteen = nested(checkout, 15);
  const fs::path sixteen = nested(checkout / "deeper", 15);  // checkout/deeper/l1..l15: 16 levels
  // Both folders get a program file, so the different answers of the probe come from the version
  // control check alone.
  write_text(fifteen / "qor_rip", "program");
  write_text(sixteen / "qor_rip", "program");
  EXPECT_TRUE(is_inside_git_tree(fifteen));
  EXPECT_FALSE(probe_archive_install_folder(fifteen, tree.config, {}));
  EXPECT_FALSE(is_inside_git_tree(sixteen));
  EXPECT_TRUE(probe_archive_install_folder(sixteen, tree.config, {}));
  // A ".git" file (a linked worktree) counts too.
  const fs::path worktree = tree.home / "wt" / "tree";
  // The ".git" file lies in the parent of the folder tested, so it also has to be found by going
  // up.
  write_text(tree.home / "wt" / ".git", "gitdir: elsewhere");
  fs::create_directories(worktree);
  EXPECT_TRUE(is_inside_git_tree(worktree));
}

TEST(ArchiveRootSafety, MountPointsAndTopLevelFoldersAreRoots) {
  MigrationTree tree;
  EXPECT_TRUE(is_root_or_top_level_folder("/"));
  EXPECT_TRUE(is_root_or_top_level_folder("/tmp"));
  // An empty path counts as a root, so an unset folder is refused.
  EXPECT_TRUE(is_root_or_top_level_folder(""));
  EXPECT_FALSE(is_root_or_top_level_folder(tree.home / "Downloads"));
  const fs::path mount = deeper_mount_point();
  // Skipping leaves the test here, so the checks that need no mount point stand above it.
  if (mount.empty()) GTEST_SKIP() << "no mount point below the top level on this machine";
  EXPECT_TRUE(is_root_or_top_level_folder(mount));
  EXPECT_FALSE(probe_archive_install_folder(mount, tree.config, {}));
}

TEST(ArchiveRootSafety, ProtectedRootsFollowTheUserDirsFile) {
  MigrationTree tree;
  // One entry is given relative to $HOME and one as an absolute path, so both forms have to be
  // resolved.
  write_text(tree.home / ".config" / "user-dirs.dirs",
             "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
             "XDG_DOWNLOAD_DIR=\"/srv/shared/downloads\"\n");
  const auto roots = protected_roots();
  ASSERT_GE(roots.size(), 3u);
  // The order is fixed as home, downloads, desktop, although the file names the desktop first.
  EXPECT_EQ(roots[0], tree.home);
  EXPECT_EQ(roots[1], fs::path("/srv/shared/downloads"));
  EXPECT_EQ(roots[2], tree.home / "Bureau");
  EXPECT_TRUE(is_protected_user_or_system_root(tree.home / "Bureau", {}, {}));
  // Protected without being named in the file.
  EXPECT_TRUE(is_protected_user_or_system_root(tree.home / ".cache", {}, {}));
  EXPECT_TRUE(is_protected_user_or_system_root("/usr/local/", {}, {}));
  // Only the root itself is protected; a folder below it may still be accepted.
  EXPECT_FALSE(is_protected_user_or_system_root(tree.home / "Bureau" / "old", {}, {}));
  // The folder passed as third argument is protected too, and is normalized first:
  // "<archive>/x/.." becomes the archive folder.
  EXPECT_TRUE(is_protected_user_or_system_root(tree.archive, {}, tree.archive.string() + "/x/.."));
}

TEST(ArchiveRootSafety, ComparesNormalizedPaths) {
  MigrationTree tree;
  EXPECT_EQ(normalize_path_for_compare(""), fs::path());
  // "a/./b/../c/" loses its dot parts and trailing slash and becomes "a/c".
  EXPECT_EQ(normalize_path_for_compare(tree.home / "a" / "." / "b" / ".." / "c" / ""), tree.home / "a" / "c");
  EXPECT_TRUE(paths_equal_normalized(tree.home.string() + "//Downloads/../Downloads/", tree.home / "Downloads"));
  EXPECT_FALSE(paths_equal_normalized(tree.home / "downloads", tree.home / "Downloads"));  // case counts
  // Two empty paths are not equal, so an unset folder never matches another unset one.
  EXPECT_FALSE(paths_equal_normalized("", ""));
}

}  // namespace
}  // namespace qor
