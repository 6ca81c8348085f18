// One publish of the UI state snapshot (80 pairs of 259-byte values: tokens
// made of the keys, values sanitised and cut to 256 bytes + "...", the swap
// under the lock) beside a plain copy of the same pairs, which every publish
// pays for its by-value argument. Prints "name value unit".
#include "../support/best_seconds.h"
#include "../support/metric_line.h"
#include "../support/smoke.h"
#include "diagnostics/ui_state_snapshot.h"

#include <cstdlib>
#include <string>

namespace {

constexpr int kPairs = 80;
constexpr std::size_t kValueBytes = 259;

qor::UiStatePairs sample_pairs() {
  qor::UiStatePairs pairs;
  for (int i = 0; i < kPairs; ++i) {
    std::string value = "progress " + std::to_string(i) + " of sheet /home/operator/jobs/order_" + std::to_string(i);
    while (value.size() < kValueBytes) value += " row";
    value.resize(kValueBytes);
    pairs.emplace_back("ui.preview.state_" + std::to_string(i), std::move(value));
  }
  return pairs;
}

}  // namespace

int main() {
  using namespace qor;
  const UiStatePairs pairs = sample_pairs();
  const int publishes = bench::full_or_smoke(2000, 20);
  const int runs = bench::full_or_smoke(5, 1);
  volatile std::size_t sink = 0;

  const double publish_s = bench::best_seconds(runs, [&] {
    for (int i = 0; i < publishes; ++i) set_ui_state_snapshot(pairs);
  });
  if (ui_state_snapshot_pairs().size() != static_cast<std::size_t>(kPairs)) std::abort();
  const double copy_s = bench::best_seconds(runs, [&] {
    for (int i = 0; i < publishes; ++i) {
      UiStatePairs copy = pairs;
      sink = sink + copy.size();
    }
  });

  const double publish_us = publish_s * 1e6 / publishes;
  const double copy_us = copy_s * 1e6 / publishes;
  bench::print_metric("ui_state_publish_80x259_us", publish_us, "us");
  bench::print_metric("ui_state_plain_copy_80x259_us", copy_us, "us");
  bench::print_metric("ui_state_publish_vs_copy_ratio", publish_us / copy_us, "x");
  return EXIT_SUCCESS;
}
