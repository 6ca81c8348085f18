// Shared main for every test executable: runs the suite inside a private temp
// folder so no test touches the user's real configuration, cache or logs.
#include "support/temp_dir.h"

#include <gtest/gtest.h>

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

std::filesystem::path create_root() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelvo_test_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("test: mkdtemp failed");
  return pattern;
}

}  // namespace

const std::filesystem::path& private_temp_root() { return g_root; }

std::filesystem::path make_temp_dir(const char* hint) {
  auto dir = g_root / (std::string(hint) + "_" + std::to_string(g_counter.fetch_add(1)));
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace qor::test

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  testing::InitGoogleTest(&argc, argv);
  qor::test::g_root = qor::test::create_root();
  const auto& root = qor::test::g_root;
  for (const char* sub : {"config", "cache", "logs"}) fs::create_directories(root / sub);
  setenv("ZELVO_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("ZELVO_CACHE_HOME", (root / "cache").c_str(), 1);
  setenv("ZELVO_LOG_HOME", (root / "logs").c_str(), 1);
  int rc = RUN_ALL_TESTS();
  if (!std::getenv("ZELVO_KEEP_TEST_DIR")) {
    std::error_code ec;
    fs::remove_all(root, ec);  // remove_all does not follow symlinks
  }
  return rc;
}
