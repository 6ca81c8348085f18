// The private folder a test process runs in, shared by the plain and the Qt
// test mains.
#include "support/temp_dir.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

namespace qor::test {
namespace {

std::filesystem::path g_root;
std::atomic<unsigned> g_counter{0};

}  // namespace

const std::filesystem::path& private_temp_root() { return g_root; }

std::filesystem::path make_temp_dir(const char* hint) {
  auto dir = g_root / (std::string(hint) + "_" + std::to_string(g_counter.fetch_add(1)));
  std::filesystem::create_directories(dir);
  return dir;
}

void enter_private_temp_root() {
  namespace fs = std::filesystem;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelvo_test_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("test: mkdtemp failed");
  g_root = pattern;
  for (const char* sub : {"config", "cache", "logs"}) fs::create_directories(g_root / sub);
  setenv("ZELVO_CONFIG_HOME", (g_root / "config").c_str(), 1);
  setenv("ZELVO_CACHE_HOME", (g_root / "cache").c_str(), 1);
  setenv("ZELVO_LOG_HOME", (g_root / "logs").c_str(), 1);
  // The program's own temporary folders (the TCP output, downloads, work
  // folders of child programs) land inside the root too, and go with it.
  fs::create_directories(g_root / "tmp");
  setenv("TMPDIR", (g_root / "tmp").c_str(), 1);
  // The build ships language files beside the test programs; a test sees
  // them, or any other language file, only when it points the catalogue there.
  fs::create_directories(g_root / "lang");
  setenv("QOR_UI_LANG_DIR", (g_root / "lang").c_str(), 1);
}

void leave_private_temp_root() {
  if (std::getenv("ZELVO_KEEP_TEST_DIR")) return;
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);  // remove_all does not follow symlinks
}

}  // namespace qor::test
