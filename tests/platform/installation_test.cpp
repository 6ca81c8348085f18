/*
 * Checks how a copy of the program is sorted into installer, archive or unknown, and what follows
 * from that. read_installation_markers gathers signals from the folder of the executable, and
 * classify_installation turns them into a kind and a reason without needing the paths to exist. So
 * the rule tests use made-up paths, while the marker tests build real folders. The order of the
 * rules matters, because several signals can hold at once and the earlier rule gives the reason.
 */
#include "platform/installation.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qor {
namespace {

namespace fs = std::filesystem;

// Sets just the two paths; the markers keep their defaults, so the path rules are what decides.
InstallationSignals at(const std::string& exe, const std::string& local = "") {
  InstallationSignals s;
  s.executable_path = exe;
  s.local_app_data = local;
  return s;
}

// Also holds the kind to its consequences: an archive copy must migrate and may not be used
// productively, while installer and unknown copies are free of both limits.
void expect_kind(const InstallationInfo& info, InstallKind kind, const std::string& reason) {
  EXPECT_EQ(info.kind, kind) << info.reason;
  EXPECT_EQ(info.reason, reason);
  EXPECT_EQ(info.migration_required, kind == InstallKind::archive);
  EXPECT_EQ(info.productive_use_allowed, kind != InstallKind::archive);
}

TEST(Installation, RulesInOrder) {
  const std::string local = "/home/ann/.local/share";
  const std::string std_dir = local + "/Programs/ZELVO";
  expect_kind(classify_installation(at(std_dir + "/zelvo_gui", local)), InstallKind::installer,
              "standard per-user installer directory");
  // The trailing slashes must not matter when the local folder is compared with the executable's
  // path.
  expect_kind(classify_installation(at(std_dir + "/zelvo_gui", "/home/ann/.local/share//")),
              InstallKind::installer, "standard per-user installer directory");
  // Without a local folder rule 3 never holds.
  expect_kind(classify_installation(at(std_dir + "/tool")), InstallKind::unknown,
              "path does not match installer or archive signals");

  // The signals are set together and then cleared from the strongest down. The install marker
  // beats the archive marker, then the uninstaller beats it, and the archive marker decides only
  // once both are gone.
  InstallationSignals s = at("/opt/z/zelvo_gui");
  s.has_install_marker = true;
  s.has_archive_migration_marker = true;
  expect_kind(classify_installation(s), InstallKind::installer, "install marker present");
  s.has_install_marker = false;
  s.has_uninstaller = true;
  expect_kind(classify_installation(s), InstallKind::installer, "installer uninstaller present");
  s.has_uninstaller = false;
  expect_kind(classify_installation(s), InstallKind::archive, "archive migration marker present");

  // File names are compared without regard to case, so ZELVO_GUI counts as zelvo_gui even on a
  // case-sensitive file system.
  expect_kind(classify_installation(at("/opt/z/ZELVO_GUI")), InstallKind::archive,
              "product executable outside installer directory");
  expect_kind(classify_installation(at("/opt/z/QOR_RIP")), InstallKind::archive,
              "legacy archive executable name");
  expect_kind(classify_installation(at("/opt/z/other")), InstallKind::unknown,
              "path does not match installer or archive signals");
  // A relative path gives no folder at all, so nothing is resolved against the current directory.
  EXPECT_EQ(classify_installation(at("relative/zelvo_gui")).executable_dir, "");

  s = at("/src/tree/build/bin/zelvo_gui");
  // The same file name would make this an archive copy; the developer tree rule has to come first
  // so that local builds are not told to migrate.
  s.developer_tree_root = "/src/tree";
  expect_kind(classify_installation(s), InstallKind::unknown, "developer tree or local build output");
  s.developer_tree_root = "/src/tr";  // a prefix that is no folder of the path
  expect_kind(classify_installation(s), InstallKind::archive,
              "product executable outside installer directory");
}

TEST(Installation, MarkersAndDeveloperTreeOnDisk) {
  const fs::path root = test::make_temp_dir("inst");
  const fs::path bin = root / "a" / "b" / "bin";
  fs::create_directories(bin);
  const std::string exe = (bin / "zelvo_gui").string();
  InstallationSignals s = read_installation_markers(exe);
  EXPECT_FALSE(s.has_install_marker);

  fs::create_directory(bin / "zelvo_installation.json");  // a folder is no marker
  // An empty file is enough: the uninstaller is recognised by its name, not by its content.
  std::ofstream(bin / "unins000") << "";
  s = read_installation_markers(exe);
  EXPECT_FALSE(s.has_install_marker);
  EXPECT_TRUE(s.has_uninstaller);
  EXPECT_FALSE(s.has_archive_migration_marker);
  fs::remove(bin / "unins000");

  // Only ".git" above: the file-name rules decide.
  fs::create_directory(root / "a" / ".git");
  s = read_installation_markers(exe);
  EXPECT_EQ(s.developer_tree_root, "");
  // ".git" and CMakeLists.txt together mark the tree. The search climbs from bin through b to a,
  // so the markers need not lie beside the program.
  std::ofstream(root / "a" / "CMakeLists.txt") << "";
  s = read_installation_markers(exe);
  // The temp folder may be reached through a symbolic link, so both sides are compared in resolved
  // form.
  EXPECT_EQ(fs::path(s.developer_tree_root), fs::canonical(root / "a"));
  s.developer_tree_root = fs::canonical(root / "a").string();
  // Both paths get the same resolved spelling, because the tree rule compares them as given and a
  // link in one of them would hide the match.
  s.executable_path = (fs::canonical(bin) / "zelvo_gui").string();
  expect_kind(classify_installation(s), InstallKind::unknown, "developer tree or local build output");
}

// A copy installed by the Debian package says so in its marker; a copy in a
// system prefix, or one the package manager installed, never writes beside
// its programs.
TEST(Installation, PackageManagedCopiesAndSystemFolders) {
  const fs::path bin = test::make_temp_dir("pkg") / "lib" / "zelvo";
  fs::create_directories(bin);
  const std::string exe = (bin / "zelvo_gui").string();
  // The marker text and what must be read from it. An installed_by that is not a string, or text
  // that does not parse, yields an empty installer name; "dpkg" is the one value here that makes
  // the copy package managed.
  struct Row {
    const char* marker;  // nullptr: no marker file
    const char* installed_by;
    bool package_managed;
  };
  const Row rows[] = {
      {nullptr, "", false},
      {R"({"schema_version":1,"installed_by":"cmake --install"})", "cmake --install", false},
      {R"({"schema_version":1,"installed_by":"dpkg"})", "dpkg", true},
      {R"({"installed_by":7})", "", false},
      {"{\"installed_by\":\"dp", "", false},  // cut short: still a marker, of nobody
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.marker ? row.marker : "(no marker)");
    // Takes away the previous row's marker; removing a file that is not there is no error, so the
    // first row passes too.
    fs::remove(bin / "zelvo_installation.json");
    // The stream is a temporary and closes at the end of the statement, so the marker is complete
    // on disk before it is read.
    if (row.marker) std::ofstream(bin / "zelvo_installation.json") << row.marker;
    const InstallationSignals s = read_installation_markers(exe);
    EXPECT_EQ(s.installed_by, row.installed_by);
    EXPECT_EQ(classify_installation(s).package_managed, row.package_managed);
    // The temp folder is no system folder, so the marker alone decides here. The folder table
    // below covers the other reason to refuse.
    EXPECT_EQ(writes_beside_programs_allowed(bin.string()), !row.package_managed);
  }

  // Whole path components count, after ".." is resolved: "/usr" itself is a system folder, "/usrx"
  // is not, and "/usr/../home/ann/zelvo" is really under /home. Relative and empty paths never
  // match.
  const std::pair<const char*, bool> folders[] = {
      {"/usr/lib/zelvo", true}, {"/usr/local/lib/zelvo", true}, {"/opt/zelvo", true}, {"/usr", true},
      {"/usr/../home/ann/zelvo", false}, {"/usrx/lib/zelvo", false}, {"/home/ann/.local/lib/zelvo", false},
      {"relative/usr", false}, {"", false},
  };
  for (const auto& [folder, system] : folders) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(is_system_program_folder(folder), system);
    if (system) {
      EXPECT_FALSE(writes_beside_programs_allowed(folder));
    }
  }
}

TEST(Installation, TextsAndNames) {
  EXPECT_STREQ(install_kind_name(static_cast<InstallKind>(7)), "unknown");
  EXPECT_STREQ(install_kind_name(InstallKind::archive), "archive");
  EXPECT_TRUE(is_archive_install(InstallKind::archive));
  EXPECT_FALSE(is_archive_install(InstallKind::installer));
  // Backslashes become slashes and trailing separators go, except that a lone "/" stays, since
  // stripping it would leave nothing.
  EXPECT_EQ(comparable_path_text("C:\\A\\B\\\\"), "C:/A/B");
  EXPECT_EQ(comparable_path_text("/"), "/");
  // Dots are resolved before the last part is cut: "/x/./y/../z/prog" becomes "/x/z/prog", whose
  // parent is "/x/z".
  EXPECT_EQ(comparable_parent_dir("/x/./y/../z/prog"), "/x/z");
  EXPECT_EQ(lowercase_file_name("/A/Zelvo_GUI"), "zelvo_gui");
  EXPECT_EQ(lowercase_file_name(""), "");
  const std::string notice = installer_migration_notice_text();
  // Six line breaks and none at the end make seven lines, blank ones included.
  EXPECT_EQ(std::count(notice.begin(), notice.end(), '\n'), 6);
  EXPECT_NE(notice.back(), '\n');
  EXPECT_EQ(notice.rfind("ZELVO now uses the standard installer.\n\nTo continue", 0), 0u);

  // The test program itself lives in this developer tree.
  const InstallationInfo self = detect_installation();
  EXPECT_EQ(self.kind, InstallKind::unknown);
  EXPECT_FALSE(self.executable_dir.empty());
}

}  // namespace
}  // namespace qor
