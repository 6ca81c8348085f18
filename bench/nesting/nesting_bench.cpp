// Rectangle nester on 300 seeded random items of mixed sizes on a 22-inch sheet
// (100 inches long at most, gap 0.25), beside a plain shelf packer (tallest
// first, next-fit rows, a quarter turn only when an item is wider than the
// sheet) measured in the same run. Figures: time per nest and used length
// (sum of sheet lengths, the lower the better), and the layout oracle's
// faults on the nester's layout ("nest_oracle_faults"). This is the
// rectangle nester itself and it runs no search, so there is no length
// against it and no evaluations to count.
// Prints "name value unit" lines after the Google Benchmark table; exits 1
// when the layout has a fault.
#include "../support/layout_verdict.h"
#include "nesting/rect/nesting_layout.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr float kSheetWidth = 22.0f;
constexpr float kMaxLength = 100.0f;
constexpr float kGap = 0.25f;

const std::vector<qor::NestingItem>& bench_items() {
  static const std::vector<qor::NestingItem> items = [] {
    std::mt19937 gen(20240611);
    auto quarter = [&](float lo, float hi) {
      const int steps = static_cast<int>((hi - lo) * 4.0f);
      return lo + static_cast<float>(std::uniform_int_distribution<int>(0, steps)(gen)) * 0.25f;
    };
    std::vector<qor::NestingItem> out;
    for (int i = 0; i < 300; ++i) {
      qor::NestingItem item;
      item.source_id = "item" + std::to_string(i);
      const int kind = std::uniform_int_distribution<int>(0, 9)(gen);
      if (kind < 6) {  // logos and pocket prints
        item.width = quarter(0.5f, 4.0f);
        item.height = quarter(0.5f, 4.0f);
      } else if (kind < 9) {  // chest and sleeve prints
        item.width = quarter(4.0f, 10.0f);
        item.height = quarter(3.0f, 12.0f);
      } else {  // back prints
        item.width = quarter(10.0f, 21.0f);
        item.height = quarter(6.0f, 18.0f);
      }
      item.copies = 1;
      out.push_back(item);
    }
    return out;
  }();
  return items;
}

struct ShelfResult {
  int sheets = 0;
  float used_length = 0.0f;
};

ShelfResult naive_shelf(const std::vector<qor::NestingItem>& items) {
  struct Box {
    float w, h;
  };
  std::vector<Box> boxes;
  for (const auto& i : items) {
    boxes.push_back(i.width <= kSheetWidth ? Box{i.width, i.height} : Box{i.height, i.width});
  }
  std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.h > b.h; });
  ShelfResult r;
  float x = 0, row_y = 0, row_h = 0, sheet_len = 0;
  bool open = false;
  for (const auto& b : boxes) {
    if (!open) {
      open = true;
      ++r.sheets;
      x = row_y = row_h = sheet_len = 0;
    }
    if (x > 0 && x + kGap + b.w > kSheetWidth) {
      row_y += row_h + kGap;
      x = row_h = 0;
    }
    if (row_y + b.h > kMaxLength) {
      r.used_length += sheet_len;
      ++r.sheets;
      x = row_y = row_h = sheet_len = 0;
    }
    const float left = x > 0 ? x + kGap : 0.0f;
    x = left + b.w;
    row_h = std::max(row_h, b.h);
    sheet_len = std::max(sheet_len, row_y + b.h);
  }
  if (open) r.used_length += sheet_len;
  return r;
}

float used_length(const qor::NestingLayoutResult& r) {
  float sum = 0.0f;
  for (const auto& s : r.sheets) sum += s.used_length;
  return sum;
}

std::map<std::string, double> g_quality;
qor::NestingLayoutResult g_nest;  // the last layout of the nest benchmark

void BM_nesting_layout_nest(benchmark::State& state) {
  const qor::NestingLayout layout(kSheetWidth, kMaxLength, kGap, 40);
  qor::NestingLayoutResult result;
  for (auto _ : state) {
    result = layout.nest(bench_items());
    benchmark::DoNotOptimize(result.score);
  }
  g_nest = result;
  g_quality["nest_used_length"] = used_length(result);
  g_quality["nest_sheets"] = static_cast<double>(result.sheets.size());
  g_quality["nest_unplaced"] = static_cast<double>(result.unplaced.size());
}

void BM_naive_shelf(benchmark::State& state) {
  ShelfResult result;
  for (auto _ : state) {
    result = naive_shelf(bench_items());
    benchmark::DoNotOptimize(result.used_length);
  }
  g_quality["shelf_used_length"] = result.used_length;
  g_quality["shelf_sheets"] = result.sheets;
}

BENCHMARK(BM_nesting_layout_nest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_naive_shelf)->Unit(benchmark::kMillisecond);

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration) ms[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ms;  // in the benchmark's unit (milliseconds)
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto print = [](const char* name, double value, const char* unit) { std::printf("%s %.6g %s\n", name, value, unit); };
  const double nest_ms = reporter.ms["BM_nesting_layout_nest"];
  const double shelf_ms = reporter.ms["BM_naive_shelf"];
  print("nest_time", nest_ms, "ms");
  print("shelf_baseline_time", shelf_ms, "ms");
  if (shelf_ms > 0) print("nest_time_vs_shelf", nest_ms / shelf_ms, "x");
  print("nest_used_length", g_quality["nest_used_length"], "in");
  print("nest_sheets", g_quality["nest_sheets"], "sheets");
  print("nest_unplaced", g_quality["nest_unplaced"], "items");
  print("shelf_baseline_used_length", g_quality["shelf_used_length"], "in");
  print("shelf_baseline_sheets", g_quality["shelf_sheets"], "sheets");
  if (g_quality["shelf_used_length"] > 0) {
    print("nest_used_length_vs_shelf", g_quality["nest_used_length"] / g_quality["shelf_used_length"], "x");
  }
  const qor::NestingLayout layout(kSheetWidth, kMaxLength, kGap, 40);
  if (qor::bench::print_oracle_verdict("nest", qor::test::rect_nest_faults(layout, bench_items(), g_nest)) > 0) return 1;
  return 0;
}
