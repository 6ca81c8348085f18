// What every target needs in both builds: the private scratch folder, file
// helpers and a quiet logger. Under libFuzzer (Clang) it is set up from
// LLVMFuzzerInitialize; the standalone driver calls prepare_fuzz_process().

#include "driver.h"

#include "core/logger.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace qor::fuzz {
namespace {

namespace fs = std::filesystem;

fs::path g_scratch;

void remove_scratch_at_exit() {
  std::error_code ec;
  if (!g_scratch.empty()) fs::remove_all(g_scratch, ec);  // remove_all does not follow symlinks
}

}  // namespace

void prepare_fuzz_process() {
  if (!g_scratch.empty()) return;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelvo_fuzz_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("fuzz: mkdtemp failed");
  g_scratch = pattern;
  std::atexit(remove_scratch_at_exit);
  for (const char* sub : {"config", "cache", "logs", "seeds"}) fs::create_directories(g_scratch / sub);
  setenv("ZELVO_CONFIG_HOME", (g_scratch / "config").c_str(), 1);
  setenv("ZELVO_CACHE_HOME", (g_scratch / "cache").c_str(), 1);
  setenv("ZELVO_LOG_HOME", (g_scratch / "logs").c_str(), 1);
  // Readers log every refusal; thousands of those lines say nothing here.
  Logger::instance().add_sink([](LogLevel, const std::string&) {});
}

const fs::path& scratch_dir() { return g_scratch; }

std::string write_scratch_file(const std::string& name, const std::uint8_t* data, std::size_t size) {
  const fs::path path = g_scratch / name;
  // A fresh file each time: truncating one that holds data makes ext4 flush it
  // on close, which costs more than all the parsing.
  std::error_code ec;
  fs::remove(path, ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (size > 0) out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) throw std::runtime_error("fuzz: cannot write " + path.string());
  return path.string();
}

Bytes read_file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("fuzz: cannot read " + path.string());
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace qor::fuzz

#ifdef ZELVO_LIBFUZZER
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::prepare_fuzz_process();
  return 0;
}
#endif
