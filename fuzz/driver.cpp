/*
 * Runs a fuzz target without libFuzzer: main gathers seeds and regression inputs into a pool,
 * passes each one unchanged to LLVMFuzzerTestOneInput, then runs mutations of pool entries. Other
 * modes run just the named input files, or write the seeds out as files. While an input runs,
 * globals point at its bytes, so that a signal handler or the sanitizer's death callback can save
 * it as a crash file. The crash path therefore has to be filled in before the handlers are
 * installed, and both before the first input runs.
 */
#include "driver.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#if defined(__has_include)
#if __has_include(<sanitizer/common_interface_defs.h>) && defined(ZELVO_SANITIZED)
#include <sanitizer/common_interface_defs.h>
// Defined only in a sanitized build that has the header. It decides in main whether the sanitizer
// or our own signal handler calls save_current_input.
#define ZELVO_FUZZ_DEATH_CALLBACK 1
#endif
#endif

namespace qor::fuzz {
namespace {

namespace fs = std::filesystem;

// The input being run, kept so a crash can leave it behind as a file.
const std::uint8_t* g_current = nullptr;
// Pointer and size borrow the vector passed to run_one, so they are valid only during that call.
std::size_t g_current_size = 0;
// A fixed buffer, so the crash path needs no allocation while the process is dying. An empty
// string means that nothing is saved.
char g_crash_path[4096] = {};

// Runs inside a signal handler, where the heap or a stream may be in a broken state, so it keeps
// to plain system calls and strlen.
void save_current_input() {
  if (g_current == nullptr || g_crash_path[0] == '\0') return;
  const int fd = ::open(g_crash_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  // A write may take fewer bytes than asked, so the loop goes on from where the last one stopped
  // and gives up on an error.
  while (done < g_current_size) {
    const ssize_t n = ::write(fd, g_current + done, g_current_size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  static const char note[] = "fuzz: crashing input written to ";
  [[maybe_unused]] ssize_t w = ::write(2, note, sizeof note - 1);
  w = ::write(2, g_crash_path, std::strlen(g_crash_path));
  w = ::write(2, "\n", 1);
}

// After saving, the default action is restored and the signal raised again, so the process still
// dies of the original signal and its parent sees that. Without the restore the handler would be
// entered again.
[[maybe_unused]] void on_fatal_signal(int sig) {
  save_current_input();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// The globals are set before the target runs and cleared after it returns, so a later crash in the
// driver itself does not save an input that had already passed.
void run_one(const Bytes& input) {
  g_current = input.data();
  g_current_size = input.size();
  LLVMFuzzerTestOneInput(input.data(), input.size());
  g_current = nullptr;
  g_current_size = 0;
}

// Values that sit on the edges readers get wrong: sign bits, all ones, zero,
// one past small limits.
constexpr std::array<std::uint32_t, 14> kInteresting = {
    0u, 1u, 2u, 0x7fu, 0x80u, 0xffu, 0x100u, 0x7fffu, 0x8000u, 0xffffu,
    0x10000u, 0x7fffffffu, 0x80000000u, 0xffffffffu};

// Makes new inputs from the pool with one random generator. The same build, seed and pool order
// give the same sequence, so a failing run can be repeated.
class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : rng_(seed) {}

  // Copies one pool entry and applies one to four steps to the copy, leaving the pool as it was.
  // The pool must not be empty, since index 0 would then be out of range; main checks this first.
  Bytes mutate(const std::vector<Bytes>& pool) {
    Bytes out = pool[below(pool.size())];
    // Half the time only bytes change, never the length: offset-based formats
    // (TIFF directories, PSD sections) keep their layout and get further.
    const bool in_place = below(2) == 0;
    const std::size_t steps = 1 + below(4);
    for (std::size_t s = 0; s < steps; ++s) step(out, pool, in_place);
    // Splices and duplicated runs can grow the input, and a pool entry may already be longer, so
    // the result is cut to 65,536 bytes.
    if (out.size() > kMaxInput) out.resize(kMaxInput);
    return out;
  }

 private:
  static constexpr std::size_t kMaxInput = 1u << 16;

  // Gives 0 to n - 1, and 0 when n is 0. The slight bias of the remainder does not matter here.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }

  // Writes the low width bytes of v and drops those that would fall past the end, so the length
  // never changes. For 0x8000 in two bytes, big endian stores 80 00 and little endian 00 80.
  void put_int(Bytes& b, std::size_t at, std::uint32_t v, std::size_t width, bool big_endian) {
    for (std::size_t k = 0; k < width && at + k < b.size(); ++k) {
      const std::size_t shift = 8 * (big_endian ? width - 1 - k : k);
      b[at + k] = static_cast<std::uint8_t>(v >> shift);
    }
  }

  void step(Bytes& b, const std::vector<Bytes>& pool, bool in_place) {
    if (in_place && b.empty()) return;
    // In-place steps draw from cases 1 to 4, which keep the length. Otherwise all eight are open,
    // except that an empty input can only be spliced into, as the other cases need a byte to work
    // on. The integer case holds two numbers and so comes up twice as often as a bit flip.
    switch (in_place ? 1 + below(4) : below(b.empty() ? 1 : 8)) {
      case 0: {  // splice: a piece of another input over or into this one
        const Bytes& other = pool[below(pool.size())];
        if (other.empty()) return;
        // The piece stays inside the other input: with 10 bytes and a start of 8, the length is 1
        // or 2. The insert position may equal the size of this input, which appends.
        const std::size_t from = below(other.size());
        const std::size_t len = 1 + below(std::min<std::size_t>(other.size() - from, 64));
        const std::size_t at = below(b.size() + 1);
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), other.begin() + static_cast<std::ptrdiff_t>(from),
                 other.begin() + static_cast<std::ptrdiff_t>(from + len));
        return;
      }
      case 1:
        b[below(b.size())] ^= static_cast<std::uint8_t>(1u << below(8));
        return;
      case 2:
        b[below(b.size())] = static_cast<std::uint8_t>(rng_());
        return;
      case 3:
      case 4: {  // an interesting integer, 1, 2 or 4 bytes, either byte order
        static constexpr std::array<std::size_t, 3> widths = {1, 2, 4};
        put_int(b, below(b.size()), kInteresting[below(kInteresting.size())], widths[below(3)], below(2) == 0);
        return;
      }
      case 5:  // truncation
        // The new size is below the old one, so at least one byte goes, and the input may end up
        // empty.
        b.resize(below(b.size()));
        return;
      case 6: {  // erase a run
        const std::size_t at = below(b.size());
        const std::size_t len = 1 + below(std::min<std::size_t>(b.size() - at, 32));
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + len));
        return;
      }
      default: {  // duplicate a run in place
        const std::size_t at = below(b.size());
        const std::size_t len = 1 + below(std::min<std::size_t>(b.size() - at, 32));
        // The run is copied out first, because inserting a vector's own range into itself is not
        // allowed: the insert may move the elements being read.
        const Bytes run(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + len));
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), run.begin(), run.end());
        return;
      }
    }
  }

  std::mt19937_64 rng_;
};

// Directory order is unspecified, and mutations pick pool entries by index, so sorting keeps a
// seed repeatable. A path that is not a folder, such as the empty default, gives an empty list.
std::vector<fs::path> sorted_files(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return files;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// The whole text has to be a number: "12x", "-1", "+5" and an empty string are refused, as is a
// value too large for 64 bits.
bool parse_count(std::string_view text, std::uint64_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

int usage(const char* argv0) {
  std::cerr << "usage: " << argv0
            << " [--iterations N] [--seed N] [--regressions DIR] [--crash-dir DIR] [--write-seeds DIR] [INPUT...]\n"
               "  INPUT files are run alone (reproducing a crash); without them the seeds,\n"
               "  the regression inputs and N mutations of them are run. --write-seeds only\n"
               "  writes the seeds as files (a starting corpus for libFuzzer).\n";
  return 2;
}

}  // namespace

}  // namespace qor::fuzz

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace qor::fuzz;
  std::uint64_t iterations = 2000;
  std::uint64_t seed = 1;
  fs::path regressions;
  fs::path crash_dir = fs::current_path();
  fs::path write_seeds;
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option given last without its value matches none of the named branches, and falls through
    // to the one for a leading dash, which prints the usage.
    const bool has_value = i + 1 < argc;
    if (arg == "--iterations" && has_value) {
      if (!parse_count(argv[++i], iterations)) return usage(argv[0]);
    } else if (arg == "--seed" && has_value) {
      if (!parse_count(argv[++i], seed)) return usage(argv[0]);
    } else if (arg == "--regressions" && has_value) {
      regressions = argv[++i];
    } else if (arg == "--write-seeds" && has_value) {
      write_seeds = argv[++i];
    } else if (arg == "--crash-dir" && has_value) {
      crash_dir = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      return usage(argv[0]);
    } else {
      inputs.emplace_back(arg);
    }
  }

  try {
    prepare_fuzz_process();
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }

  const std::string crash_file = (crash_dir / (fs::path(argv[0]).filename().string() + "-crash.bin")).string();
  // The strict comparison leaves room for the terminating zero, which the + 1 copies. A path that
  // does not fit leaves the buffer empty, and crashes are then not saved.
  if (crash_file.size() < sizeof g_crash_path) std::memcpy(g_crash_path, crash_file.c_str(), crash_file.size() + 1);
#ifdef ZELVO_FUZZ_DEATH_CALLBACK
  // The sanitizers own the fatal signals and report them; they call this last.
  __sanitizer_set_death_callback(save_current_input);
#else
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(sig, on_fatal_signal);
#endif

  int rc = 0;
  try {
    // Writing seeds takes precedence over input files, and in this mode no target is run.
    if (!write_seeds.empty()) {
      fs::create_directories(write_seeds);
      const std::vector<Bytes> seeds = fuzz_seeds(scratch_dir() / "seeds");
      for (std::size_t k = 0; k < seeds.size(); ++k) {
        std::ofstream out(write_seeds / ("seed" + std::to_string(k)), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(seeds[k].data()), static_cast<std::streamsize>(seeds[k].size()));
        if (!out) throw std::runtime_error("fuzz: cannot write seeds to " + write_seeds.string());
      }
    } else if (!inputs.empty()) {
      for (const auto& path : inputs) {
        std::cerr << "fuzz: running " << path.string() << "\n";
        run_one(read_file_bytes(path));
      }
    } else {
      std::vector<Bytes> pool = fuzz_seeds(scratch_dir() / "seeds");
      const std::size_t seed_count = pool.size();
      // Regression inputs go after the seeds, so the count taken above still separates the two in
      // the summary.
      for (const auto& path : sorted_files(regressions)) pool.push_back(read_file_bytes(path));
      if (pool.empty()) throw std::runtime_error("fuzz: no seeds");
      // The unchanged inputs run first, so a known failure shows up before the mutations.
      for (const auto& input : pool) run_one(input);
      Mutator mutator(seed);
      // The mutated vector is a temporary that lives until run_one returns, so the saved pointer
      // stays valid throughout the call.
      for (std::uint64_t i = 0; i < iterations; ++i) run_one(mutator.mutate(pool));
      std::cout << "fuzz: " << seed_count << " seeds, " << pool.size() - seed_count << " regression inputs, "
                << iterations << " mutations, no faults\n";
    }
  } catch (const std::exception& e) {
    // Targets catch what the readers throw; anything reaching here is the driver's own failure.
    std::cerr << e.what() << "\n";
    rc = 1;
  }
  return rc;  // the scratch folder goes at exit
}
