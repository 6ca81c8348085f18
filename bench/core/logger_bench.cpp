// Logger costs beside naive baselines measured in the same run:
//  - a dropped debug line with several parts (the gate) against formatting the
//    message first and checking the level afterwards;
//  - info lines to a log file from 8 threads against a shared std::ofstream
//    written under a mutex with std::endl per line.
// Prints "name value unit" lines after the Google Benchmark table.
#include "core/logger.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const std::string kName = "artwork_front_panel_final_v3.png";

fs::path bench_dir() {
  // The static local creates the folder once, on the first call, and later calls return the same
  // path. Its initialisation is thread-safe, which matters because benchmark threads can get here
  // first.
  static const fs::path dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelvo_logger_bench_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return dir;
}

qor::Logger& file_logger() {
  // Allocated once and never deleted, so the eight threads share one logger and no destructor runs
  // at exit, after main has removed the folder its log file is in.
  static qor::Logger* logger = [] {
    auto* l = new qor::Logger();
    l->add_sink([](qor::LogLevel, const std::string&) {});  // keep standard output quiet
    l->open_log_directory((bench_dir() / "logger").string(), "bench");
    return l;
  }();
  return *logger;
}

struct NaiveFile {
  std::mutex mutex;
  std::ofstream out;
  NaiveFile() : out(bench_dir() / "naive.log", std::ios::app) {}
};

// Shared and never deleted, like file_logger, so both file benchmarks compare one common
// destination under contention.
NaiveFile& naive_file() {
  static NaiveFile* f = new NaiveFile();
  return *f;
}

void BM_logger_dropped_debug(benchmark::State& state) {
  // The logger keeps its default level. This measures the gate only as long as that default drops
  // debug lines.
  qor::Logger logger;
  std::int64_t i = 0;
  for (auto _ : state) {
    logger.write(qor::LogLevel::debug, "StreamRip: strip ", i, " of ", 512, " ratio ", 0.75, " source ", kName);
    benchmark::ClobberMemory();
    ++i;
  }
}

void BM_naive_dropped_debug(benchmark::State& state) {
  const int min_level = 1;
  int level = 0;
  // Hides the value of level from the optimiser. Otherwise it could see that 0 >= 1 is false and
  // remove the check; the line is never printed either way.
  benchmark::DoNotOptimize(level);
  std::int64_t i = 0;
  for (auto _ : state) {
    std::ostringstream os;
    os << "StreamRip: strip " << i << " of " << 512 << " ratio " << 0.75 << " source " << kName;
    std::string line = os.str();
    if (level >= min_level) std::fputs(line.c_str(), stdout);
    benchmark::DoNotOptimize(line);
    ++i;
  }
}

void BM_logger_file_info(benchmark::State& state) {
  qor::Logger& logger = file_logger();
  // Each thread counts its own lines, so the same number can appear in the file up to eight times.
  std::int64_t i = 0;
  for (auto _ : state) {
    logger.write(qor::LogLevel::info, "StreamRip: strip ", i, " of ", 512, " ratio ", 0.75, " source ", kName);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_naive_file_info(benchmark::State& state) {
  NaiveFile& f = naive_file();
  std::int64_t i = 0;
  for (auto _ : state) {
    std::ostringstream os;
    os << "StreamRip: strip " << i << " of " << 512 << " ratio " << 0.75 << " source " << kName;
    // The line is formatted before the lock is taken, but std::endl flushes while it is held, so
    // the other threads wait for each flush.
    std::lock_guard lock(f.mutex);
    f.out << os.str() << std::endl;
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_logger_dropped_debug);
BENCHMARK(BM_naive_dropped_debug);
// With UseRealTime the rate is the lines of the eight threads together per second of wall time,
// rather than of CPU time.
BENCHMARK(BM_logger_file_info)->Threads(8)->UseRealTime();
BENCHMARK(BM_naive_file_info)->Threads(8)->UseRealTime();

// Keeps the figures of every run for the summary lines.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // Skips aggregates such as mean and median. If a benchmark is repeated, the last repetition
      // overwrites the earlier ones.
      if (run.run_type != Run::RT_Iteration) continue;
      // The function name leaves out suffixes such as the thread count, so main can look figures
      // up by the plain name.
      Figures& f = figures[run.run_name.function_name];
      // The adjusted time is in the benchmark's own unit. None of these sets one, so it is the
      // default, nanoseconds; setting another would make the ns/line output wrong.
      f.ns_per_op = run.GetAdjustedRealTime();
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) f.items_per_second = it->second.value;
    }
    // The base class still prints the usual table.
    ConsoleReporter::ReportRuns(runs);
  }
  struct Figures {
    double ns_per_op = 0;
    double items_per_second = 0;
  };
  std::map<std::string, Figures> figures;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto& fig = reporter.figures;
  auto print = [](const char* name, double value, const char* unit) { std::printf("%s %.4g %s\n", name, value, unit); };
  // A command-line filter can leave benchmarks out, so a pair is printed only if both ran.
  // Indexing the map without this check would insert zeros and print them as results.
  if (fig.count("BM_logger_dropped_debug") && fig.count("BM_naive_dropped_debug")) {
    print("logger_dropped_debug", fig["BM_logger_dropped_debug"].ns_per_op, "ns/line");
    print("naive_format_then_check", fig["BM_naive_dropped_debug"].ns_per_op, "ns/line");
  }
  if (fig.count("BM_logger_file_info") && fig.count("BM_naive_file_info")) {
    print("logger_file_info_8_threads", fig["BM_logger_file_info"].items_per_second, "lines/s");
    print("naive_ofstream_endl_8_threads", fig["BM_naive_file_info"].items_per_second, "lines/s");
  }
  std::error_code ec;
  // The log files are still open here, which POSIX allows. If no file benchmark ran, bench_dir
  // creates the folder now and it is removed at once.
  fs::remove_all(bench_dir(), ec);
  return 0;
}
