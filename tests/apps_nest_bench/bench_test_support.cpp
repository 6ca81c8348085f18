/*
 * Starts programs from the test's own folder as child processes and draws the PNG designs they
 * read. The StartedProgram constructor spawns the child with its output and error going to two
 * files, and finish() waits for it and reads both back. Files instead of pipes mean a child with
 * much to say cannot block on a full pipe, and its output can be read while it runs. The process
 * id is the shared state: positive while there is a child to reap, -1 otherwise, and the
 * destructor and signal() go by it.
 */
#include "bench_test_support.h"

#include "support/png_fixtures.h"
#include "support/temp_dir.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qor::test {
namespace {

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// On Linux this link names the running executable, so the result does not depend on the working
// directory.
std::filesystem::path program_folder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

StartedProgram::StartedProgram(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& env) {
  const std::filesystem::path exe = program_folder() / program;
  const std::filesystem::path dir = make_temp_dir("child");
  out_path_ = dir / "stdout";
  err_path_ = dir / "stderr";
  const std::string out_path = out_path_.string();
  const std::string err_path = err_path_.string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::vector<std::string> argv_text;
  argv_text.push_back(exe.string());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into argv_text, so they are collected only once it is complete; a later
  // push_back could move the strings.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // Names are compared up to the first '='. An extra "HOME=/x" drops the inherited HOME entry
    // here and is itself appended after the loop.
    for (const std::string& extra : env) replaced = replaced || extra.substr(0, extra.find('=')) == name;
    if (!replaced) env_text.push_back(entry);
  }
  env_text.insert(env_text.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The program gets the default stop signals and an empty mask, whatever
  // this process inherited (a test runner started in the background ignores
  // SIGINT).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // posix_spawn ignores the two signal sets unless these flags ask for them.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  // posix_spawn returns the error number and does not search PATH. Attributes and file actions are
  // released before the result is checked, so the throw below leaks neither.
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("test: cannot start " + exe.string());
  pid_ = pid;
}

StartedProgram::~StartedProgram() {
  // The guard matters: kill() with -1 would signal every process this user may signal, not one
  // child.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string StartedProgram::out_so_far() const { return read_all(out_path_); }

void StartedProgram::signal(int signo) const {
  if (pid_ > 0) ::kill(pid_, signo);
}

ChildRun StartedProgram::finish() {
  ChildRun run;
  // A second call finds no child and returns the defaults: exit code -1 and empty texts.
  if (pid_ <= 0) return run;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) break;
  }
  // Once reaped, the id may be reused by the system, so it is forgotten before anything else can
  // signal it.
  pid_ = -1;
  // A child ended by SIGTERM (15) reports 143, as a shell would.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = read_all(out_path_);
  run.err = read_all(err_path_);
  return run;
}

ChildRun run_program(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env) {
  return StartedProgram(program, args, env).finish();
}

void write_bench_png(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height, double dpi) {
  PngFixture f;
  f.width = width;
  f.height = height;
  f.color = PngColor::rgba;
  if (dpi > 0.0) {
    // pHYs counts whole pixels per metre: 300 / 0.0254 = 11811.02, stored as 11811.
    const auto ppm = static_cast<std::uint32_t>(std::lround(dpi / 0.0254));
    f.phys = PngPhys{ppm, ppm, 1};
  }
  // An opaque disc on a transparent ground, so the RIP has both ink and white to lay.
  write_png_fixture_streamed(path.string(), f, [&](std::uint32_t y, std::uint8_t* row) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const double u = (x + 0.5) / width - 0.5;
      const double v = (y + 0.5) / height - 0.5;
      // u and v run from -0.5 to 0.5 across the image, so the radius is sqrt(0.2), about 0.447,
      // and the edges stay transparent. On a 150 x 120 image the shape is an ellipse of about 67
      // by 54 pixels in half-axes.
      const bool inside = u * u + v * v < 0.2;
      // The remainder is at most 199, so red stays within 40 to 239 and green within 30 to 229,
      // and neither overflows its byte.
      row[x * 4 + 0] = static_cast<std::uint8_t>(40 + (x * 7) % 200);
      row[x * 4 + 1] = static_cast<std::uint8_t>(30 + (y * 5) % 200);
      row[x * 4 + 2] = 160;
      row[x * 4 + 3] = inside ? 255 : 0;
    }
  });
}

// A final newline adds no empty last line, so back() is the last line printed; blank lines in
// between are kept.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace qor::test
