// The rectangle nester on many copies of one 1 x 1 in design, as
// "zelvo_nest_bench --qty N" nests them (23 in sheet, 120 in long at most,
// gap 0.5 in, 40 sheets at most): 1,000, 10,000 and 100,000 copies. Prints
// "name value unit" lines: seconds per nest, copies placed, the time per
// copy of each count over that of 1,000 copies (1.0 is linear growth), and
// the layout oracle's faults on each layout (the check is not timed). This
// is the rectangle nester itself and it runs no search, so there is no
// length against it and no evaluations to count.
// Aim: 100,000 copies in at most 60 s on 2 cores; exits 1 when a layout has
// a fault.
//   many_copies_bench [max copies]
#include "../support/layout_verdict.h"
#include "nesting/rect/nesting_layout.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const long most = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
  const qor::NestingLayout layout(23.0f, 120.0f, 0.5f, 40);
  double per_copy_1k = 0.0;
  bool sound = true;
  for (const long copies : {1000L, 10000L, 100000L}) {
    if (copies > most) break;
    qor::NestingItem item;
    item.source_id = "design";
    item.source_path = "/designs/design.png";
    item.width = 1.0f;
    item.height = 1.0f;
    item.copies = static_cast<std::int32_t>(copies);
    const auto start = std::chrono::steady_clock::now();
    const qor::NestingLayoutResult result = layout.nest({item});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::size_t placed = 0;
    for (const auto& sheet : result.sheets) placed += sheet.placements.size();
    const double per_copy = seconds / static_cast<double>(copies);
    if (copies == 1000) per_copy_1k = per_copy;
    std::printf("nest_%ld_copies_seconds %.3f s\n", copies, seconds);
    std::printf("nest_%ld_copies_placed %zu count\n", copies, placed);
    std::printf("nest_%ld_copies_sheets %zu count\n", copies, result.sheets.size());
    if (per_copy_1k > 0.0) std::printf("nest_%ld_copies_time_per_copy_vs_1k %.2f ratio\n", copies, per_copy / per_copy_1k);
    const std::string name = "nest_" + std::to_string(copies) + "_copies";
    if (qor::bench::print_oracle_verdict(name, qor::test::rect_nest_faults(layout, {item}, result)) > 0) sound = false;
    std::fflush(stdout);
  }
  return sound ? 0 : 1;
}
