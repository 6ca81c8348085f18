#include "rip/screening/choke_morphology.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace qor {
namespace {

bool set_at(const std::vector<std::uint8_t>& m, std::uint32_t w, std::uint32_t h, std::int64_t x, std::int64_t y) {
  return x >= 0 && y >= 0 && x < w && y < h && m[static_cast<std::size_t>(y) * w + x] != 0;
}

// Straight from the definitions, one dot at a time. Erosion keeps only set
// dots, which matters for kernels without (0, 0).
std::vector<std::uint8_t> by_definition(const std::vector<std::uint8_t>& in, const std::vector<ChokeKernelEntry>& k,
                                        std::uint32_t w, std::uint32_t h, bool erode) {
  std::vector<std::uint8_t> out(in.size(), 0);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      bool all = true, any = false;
      for (const ChokeKernelEntry& e : k) {
        const bool s = set_at(in, w, h, std::int64_t{x} + e.dx, std::int64_t{y} + e.dy);
        all = all && s;
        any = any || s;
      }
      const bool own = in[std::size_t{y} * w + x] != 0;
      out[std::size_t{y} * w + x] = (erode ? own && all : any) ? 255 : 0;
    }
  return out;
}

TEST(ChokeMorphology, NeighbourStepsAndKernels) {
  const auto steps = choke_neighbour_steps(720, 1800);
  const std::int32_t order[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(steps[k].dx, order[k][0]);
    EXPECT_EQ(steps[k].dy, order[k][1]);
  }
  EXPECT_FLOAT_EQ(steps[1].distance, 1.0f / 1800);
  EXPECT_FLOAT_EQ(steps[3].distance, 1.0f / 720);

  const float radius = 2.0f / 300;
  const std::vector<ChokeKernelEntry> disk = choke_disk_kernel(radius, 720, 1800);
  ASSERT_FALSE(disk.empty());
  EXPECT_EQ(disk[0].dx, 0);
  EXPECT_EQ(disk[0].dy, 0);
  EXPECT_EQ(disk[0].distance, 0.0f);
  for (std::size_t i = 1; i < disk.size(); ++i) {
    EXPECT_LE(disk[i].distance, radius + 1e-6f);
    const bool tie = std::fabs(disk[i].distance - disk[i - 1].distance) <= 1e-7f;
    if (tie) {
      EXPECT_TRUE(disk[i - 1].dy < disk[i].dy || (disk[i - 1].dy == disk[i].dy && disk[i - 1].dx < disk[i].dx)) << i;
    } else {
      EXPECT_LT(disk[i - 1].distance, disk[i].distance) << i;
    }
  }
  // Straight reach: 4 columns (5 / 720 is past the radius), 12 rows.
  auto has = [&](std::int32_t dx, std::int32_t dy) {
    return std::any_of(disk.begin(), disk.end(), [&](const ChokeKernelEntry& e) { return e.dx == dx && e.dy == dy; });
  };
  EXPECT_TRUE(has(4, 0));
  EXPECT_FALSE(has(5, 0));
  EXPECT_TRUE(has(0, -12));
  EXPECT_FALSE(has(0, 13));
  // Below one step only the centre is left.
  EXPECT_EQ(choke_disk_kernel(1e-5f, 720, 1800).size(), 1u);

  EXPECT_EQ(choke_square_half(1), 0);
  EXPECT_EQ(choke_square_kernel(1).size(), 1u);
  EXPECT_EQ(choke_square_half(3), 1);
  const std::vector<ChokeKernelEntry> square = choke_square_kernel(3);
  ASSERT_EQ(square.size(), 9u);
  EXPECT_EQ(square[0].dx, -1);
  EXPECT_EQ(square[0].dy, -1);
  EXPECT_EQ(square[1].dx, 0);
  EXPECT_EQ(square[1].dy, -1);
}

TEST(ChokeMorphology, RowRunsAndBounds) {
  const std::vector<KernelRowRun> runs = kernel_row_runs(choke_square_kernel(5));
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[0].dy, -2);
  EXPECT_EQ(runs[0].x_first, -2);
  EXPECT_EQ(runs[0].x_last, 2);
  EXPECT_EQ(runs[0].count, 5);
  EXPECT_FALSE(kernel_row_runs(choke_disk_kernel(2.0f / 300, 720, 1800)).empty());
  // A gap, or an offset listed twice, is no run.
  EXPECT_TRUE(kernel_row_runs({{-1, 0, 0}, {1, 0, 0}}).empty());
  EXPECT_TRUE(kernel_row_runs({{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}).empty());

  const std::vector<std::uint8_t> m = {0, 0, 0, 0, 0,  //
                                       0, 0, 7, 0, 0,  //
                                       0, 9, 0, 0, 9,  //
                                       0, 0, 0, 0, 0};
  const MaskBounds b = mask_bounds(m.data(), 5, 4, true);
  EXPECT_TRUE(b.found);
  EXPECT_EQ(b.x0, 1);
  EXPECT_EQ(b.x1, 5);
  EXPECT_EQ(b.y0, 1);
  EXPECT_EQ(b.y1, 3);
  EXPECT_EQ(b.row_first, (std::vector<std::int32_t>{5, 2, 1, 5}));
  EXPECT_EQ(b.row_last, (std::vector<std::int32_t>{0, 3, 5, 0}));
  EXPECT_FALSE(mask_bounds(std::vector<std::uint8_t>(20, 0).data(), 5, 4, false).found);
}

// Both paths against the definition on random masks, for the disk, the
// square and kernels that have no row runs.
TEST(ChokeMorphology, RowRunPathEqualsGenericPath) {
  const std::uint32_t w = 61, h = 83;
  std::mt19937 rng(5);
  const std::vector<ChokeKernelEntry> kernels[] = {
      choke_disk_kernel(2.0f / 300, 720, 1800), choke_disk_kernel(0.5f / 300, 720, 720), choke_square_kernel(3),
      choke_square_kernel(1), {{-2, 1, 0}, {2, 1, 0}, {0, -3, 0}}, {{1, 0, 0}, {1, 0, 0}, {0, 2, 0}},
      // Row runs that neither overlap nor touch, on rows next to each other.
      {{-1, 0, 0}, {0, 0, 0}, {2, 1, 0}, {3, 1, 0}, {0, 2, 0}}};
  // Masks whose rows repeat in groups, as the device rows of one source row
  // do, and masks whose rows all differ.
  for (const unsigned percent_clear : {2u, 6u, 40u, 106u, 140u}) {
    std::vector<std::uint8_t> in(std::size_t{w} * h);
    for (auto& v : in) v = rng() % 100 >= percent_clear % 100 ? static_cast<std::uint8_t>(1 + rng() % 255) : 0;
    if (percent_clear >= 100)
      for (std::uint32_t y = 1; y < h; ++y)
        if (rng() % 6 != 0) std::copy_n(in.begin() + std::ptrdiff_t{y - 1} * w, w, in.begin() + std::ptrdiff_t{y} * w);
    // Blank margins, so the bounds of the generic path matter.
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        if (y < 9 || x > 50) in[std::size_t{y} * w + x] = 0;
    for (std::size_t k = 0; k < std::size(kernels); ++k) {
      SCOPED_TRACE(testing::Message() << percent_clear << "% clear, kernel " << k);
      const std::vector<std::uint8_t> eroded = by_definition(in, kernels[k], w, h, true);
      const std::vector<std::uint8_t> dilated = by_definition(in, kernels[k], w, h, false);
      for (std::uint32_t threads : {1u, 4u}) {
        std::vector<std::uint8_t> out;
        choke_erode_mask(in, out, kernels[k], w, h, threads);
        EXPECT_EQ(out, eroded);
        choke_erode_mask_generic(in, out, kernels[k], w, h, threads);
        EXPECT_EQ(out, eroded);
        const MaskBounds b = mask_bounds(in.data(), w, h, false);
        choke_erode_mask_generic(in, out, kernels[k], w, h, threads, &b);
        EXPECT_EQ(out, eroded);
        choke_dilate_mask(in, out, kernels[k], w, h, threads);
        EXPECT_EQ(out, dilated);
        choke_dilate_mask_generic(in, out, kernels[k], w, h, threads);
        EXPECT_EQ(out, dilated);
      }
    }
  }
  std::vector<std::uint8_t> out(5, 9);
  choke_dilate_mask_generic(std::vector<std::uint8_t>(12, 0), out, kernels[0], 4, 3, 1);
  EXPECT_EQ(out, std::vector<std::uint8_t>(12, 0));
}

// Rows with set and clear stretches longer than 255 dots, where per-dot run
// lengths held in a byte stop counting, and kernels whose windows reach that
// far, up to windows wider than such a count holds.
TEST(ChokeMorphology, RowRunPathHoldsOnLongRunsAndWideWindows) {
  const std::uint32_t w = 900, h = 7;
  std::vector<std::uint8_t> in(std::size_t{w} * h, 0);
  const std::uint32_t stretches[][2] = {{0, 300}, {320, 330}, {600, 899}, {10, 266}, {400, 656}};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = stretches[y % 5][0]; x < stretches[y % 5][1]; ++x) in[std::size_t{y} * w + x] = 255;
  in[std::size_t{6} * w + 899] = 255;  // a lone dot at the right edge
  auto run = [](std::int32_t dy, std::int32_t x_first, std::int32_t x_last) {
    std::vector<ChokeKernelEntry> k;
    for (std::int32_t dx = x_first; dx <= x_last; ++dx) k.push_back({dx, dy, 0.0f});
    return k;
  };
  auto join = [](std::vector<ChokeKernelEntry> a, const std::vector<ChokeKernelEntry>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Each holds (0, 0), as the disk and the square do.
  const std::vector<ChokeKernelEntry> centre = run(0, 0, 0);
  const std::vector<ChokeKernelEntry> kernels[] = {
      run(0, -127, 127), run(0, -128, 128),  // 255 and 257 columns
      join(centre, run(1, 200, 454)), join(centre, run(-1, -454, -200)),  // far to one side
      join(centre, join(run(-1, -3, 3), run(1, 250, 260))), run(0, -299, 0),
      join(run(0, -1, 1), run(2, -150, 150))};
  for (std::size_t k = 0; k < std::size(kernels); ++k) {
    SCOPED_TRACE(testing::Message() << "kernel " << k);
    std::vector<std::uint8_t> out;
    choke_erode_mask(in, out, kernels[k], w, h, 1);
    EXPECT_EQ(out, by_definition(in, kernels[k], w, h, true));
    choke_dilate_mask(in, out, kernels[k], w, h, 1);
    EXPECT_EQ(out, by_definition(in, kernels[k], w, h, false));
  }
}

}  // namespace
}  // namespace qor
