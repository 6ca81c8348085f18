#include "support/unprivileged.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace qor::test {
namespace {

namespace fs = std::filesystem;

bool is_system_library(const std::string& path) {
  for (const char* prefix : {"/lib/", "/lib64/", "/usr/"}) {
    if (path.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// The shared libraries the loader finds for `program` outside the system's
// folders (the build tree's bin/ above all), as (name searched, path found).
std::vector<std::pair<std::string, std::string>> own_libraries_of(const std::string& program) {
  const ToolResult listed = run_tool({"ldd", program}, {});
  std::vector<std::pair<std::string, std::string>> found;
  std::istringstream lines(listed.out);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t arrow = line.find(" => ");
    if (arrow == std::string::npos) continue;
    std::string name = line.substr(0, arrow);
    name.erase(0, name.find_first_not_of(" \t"));
    std::string path = line.substr(arrow + 4);
    path = path.substr(0, path.find(" ("));
    if (!path.empty() && path.front() == '/' && !is_system_library(path)) found.emplace_back(name, path);
  }
  return found;
}

constexpr fs::perms kReadable =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
constexpr fs::perms kRunnable = kReadable | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;

// A folder below /tmp that the other user may enter but not list, removed
// with what it holds when it goes out of scope.
class ReachableCopyFolder {
 public:
  ReachableCopyFolder() {
    std::string pattern = "/tmp/zelvo_unprivileged_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("test: mkdtemp under /tmp failed");
    path_ = pattern;
    ::chmod(path_.c_str(), 0711);
  }
  ~ReachableCopyFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ReachableCopyFolder(const ReachableCopyFolder&) = delete;
  ReachableCopyFolder& operator=(const ReachableCopyFolder&) = delete;

  const fs::path& path() const { return path_; }

  fs::path copy_in(const fs::path& from, const std::string& name, fs::perms mode) const {
    const fs::path to = path_ / name;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, mode, fs::perm_options::replace);
    return to;
  }
  // As copy_in; nullopt when `from` cannot be copied.
  std::optional<fs::path> try_copy_in(const fs::path& from, const std::string& name, fs::perms mode) const {
    const fs::path to = path_ / name;
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (!error) fs::permissions(to, mode, fs::perm_options::replace, error);
    if (error) return std::nullopt;
    return to;
  }

 private:
  fs::path path_;
};

// The value `name` has in a child started with `env`.
std::optional<std::string> value_in_child(const EnvChanges& env, const std::string& name) {
  std::optional<std::string> value;
  if (const char* inherited = std::getenv(name.c_str())) value = inherited;
  for (const auto& [changed, to] : env) {
    if (changed == name) value = to;
  }
  return value;
}

// The sanitizers' options name their suppressions files by path, in the
// tree, where that user may not read them, and the thread sanitizer ends a
// program whose suppressions it cannot read before its main runs. Each such
// file is copied into the folder and the option names the copy; the other
// options stay as they are.
void carry_sanitizer_files(const ReachableCopyFolder& folder, EnvChanges& env) {
  static const std::string kKey = "suppressions=";
  for (const char* variable : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const std::optional<std::string> options = value_in_child(env, variable);
    if (!options || options->find(kKey) == std::string::npos) continue;
    std::string carried;
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = options->find(':', start);
      std::string option = options->substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (option.rfind(kKey, 0) == 0) {
        const auto copy = folder.try_copy_in(option.substr(kKey.size()), std::string(variable) + ".supp", kReadable);
        if (copy) option = kKey + copy->string();
      }
      carried += (start == 0 ? "" : ":") + option;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    env.emplace_back(variable, carried);
  }
}

}  // namespace

// The program runs from a copy: that user may not be able to enter the tree
// it was built in (a checkout under a home only its owner enters), and then
// neither the program nor the libraries beside it can be reached there.
UnprivilegedRun run_unprivileged(const std::vector<std::string>& argv, const EnvChanges& env,
                                 std::chrono::milliseconds limit) {
  const ReachableCopyFolder folder;
  for (const auto& [name, path] : own_libraries_of(argv.at(0))) folder.copy_in(path, name, kReadable);
  const fs::path program = folder.copy_in(argv.at(0), fs::path(argv.at(0)).filename().string(), kRunnable);

  std::vector<std::string> command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                      program.string()};
  command.insert(command.end(), argv.begin() + 1, argv.end());
  // The copies' own search paths may still name the tree; the copy folder is
  // searched first, and is the working folder, so empty search-path entries
  // (the working folder) are reachable too.
  EnvChanges child_env = env;
  const char* library_path = std::getenv("LD_LIBRARY_PATH");
  child_env.emplace_back("LD_LIBRARY_PATH", folder.path().string() +
                                                (library_path != nullptr && *library_path != '\0'
                                                     ? ":" + std::string(library_path)
                                                     : std::string()));
  carry_sanitizer_files(folder, child_env);
  ChildProcess child(command, child_env, -1, folder.path().string());
  UnprivilegedRun run;
  run.exit_code = child.wait_exit(limit);
  run.output = child.out() + child.err();
  return run;
}

std::optional<UnprivilegedVerdict> run_current_test_unprivileged() {
  if (::geteuid() != 0) return std::nullopt;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // The child makes its own temporary root; the parent's is private to root.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const UnprivilegedRun run = run_unprivileged(
      {self, "--gtest_filter=" + name},
      {{"HOME", "/tmp"}, {"TMPDIR", std::nullopt}, {"ZELVO_CONFIG_HOME", std::nullopt},
       {"ZELVO_CACHE_HOME", std::nullopt}, {"ZELVO_LOG_HOME", std::nullopt}},
      std::chrono::seconds(120));
  // A child that skipped (a test it cannot run as that user) proves nothing.
  return UnprivilegedVerdict{
      run.exit_code == 0 && run.output.find("[  PASSED  ] 1 test") != std::string::npos, run.output};
}

}  // namespace qor::test
