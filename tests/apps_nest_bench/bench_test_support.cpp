#include "bench_test_support.h"

#include "support/png_fixtures.h"
#include "support/temp_dir.h"

#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qor::test {
namespace {

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::filesystem::path program_folder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

ChildRun run_program(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env) {
  const std::filesystem::path exe = program_folder() / program;
  const std::filesystem::path dir = make_temp_dir("child");
  const std::string out_path = (dir / "stdout").string();
  const std::string err_path = (dir / "stderr").string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::vector<std::string> argv_text;
  argv_text.push_back(exe.string());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& extra : env) replaced = replaced || extra.substr(0, extra.find('=')) == name;
    if (!replaced) env_text.push_back(entry);
  }
  env_text.insert(env_text.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("test: cannot start " + exe.string());
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  ChildRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = read_all(out_path);
  run.err = read_all(err_path);
  return run;
}

void write_bench_png(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height, double dpi) {
  PngFixture f;
  f.width = width;
  f.height = height;
  f.color = PngColor::rgba;
  if (dpi > 0.0) {
    const auto ppm = static_cast<std::uint32_t>(std::lround(dpi / 0.0254));
    f.phys = PngPhys{ppm, ppm, 1};
  }
  // An opaque disc on a transparent ground, so the RIP has both ink and white to lay.
  write_png_fixture_streamed(path.string(), f, [&](std::uint32_t y, std::uint8_t* row) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const double u = (x + 0.5) / width - 0.5;
      const double v = (y + 0.5) / height - 0.5;
      const bool inside = u * u + v * v < 0.2;
      row[x * 4 + 0] = static_cast<std::uint8_t>(40 + (x * 7) % 200);
      row[x * 4 + 1] = static_cast<std::uint8_t>(30 + (y * 5) % 200);
      row[x * 4 + 2] = 160;
      row[x * 4 + 3] = inside ? 255 : 0;
    }
  });
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace qor::test
