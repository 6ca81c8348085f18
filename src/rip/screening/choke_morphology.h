#pragma once

// Binary morphology of the adaptive white choke: the chamfer disk of the
// choke radius, the square of the minimum width, and erosion and dilation of
// byte masks (255 = set; any non-zero input byte counts as set) by such
// kernels. Kernels made of contiguous row runs take a sliding window per run
// and row; the generic forms test every kernel entry and stay beside them as
// the reference.

#include <array>
#include <cstdint>
#include <vector>

namespace qor {

struct ChokeKernelEntry {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  float distance = 0.0f;  // inches
};

struct KernelRowRun {
  std::int32_t dy = 0;
  std::int32_t x_first = 0;
  std::int32_t x_last = 0;
  std::int32_t count = 0;
};

// Set columns [x0, x1) and rows [y0, y1); with rows, each row's first set
// column and last set column + 1 (width and 0 for an empty row).
struct MaskBounds {
  bool found = false;
  std::int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  std::vector<std::int32_t> row_first, row_last;
};

// The eight neighbour steps in their fixed order, each with its length in
// inches.
std::array<ChokeKernelEntry, 8> choke_neighbour_steps(std::uint32_t x_dpi, std::uint32_t y_dpi);

// radius_in + the longest neighbour step + 1e-6: how far the disk candidates
// and the spread propagation reach.
float choke_reach_limit(float radius_in, std::uint32_t x_dpi, std::uint32_t y_dpi);

// Offsets within radius_in in the chamfer metric of the eight steps, nearest
// first (ties within 1e-7 by dy, then dx); always starts with (0, 0).
std::vector<ChokeKernelEntry> choke_disk_kernel(float radius_in, std::uint32_t x_dpi, std::uint32_t y_dpi);

// Half side of the square: min_width_dots / 2 when above 1, else 0.
std::int32_t choke_square_half(std::uint32_t min_width_dots);
// The (2h + 1)^2 offsets, row by row.
std::vector<ChokeKernelEntry> choke_square_kernel(std::uint32_t min_width_dots);

// The kernel's runs sorted by dy, or empty when a row has a gap or a repeated
// offset.
std::vector<KernelRowRun> kernel_row_runs(const std::vector<ChokeKernelEntry>& kernel);

MaskBounds mask_bounds(const std::uint8_t* mask, std::uint32_t width, std::uint32_t height, bool with_rows);

// Set where every offset of the kernel lands on a set dot inside the plane.
// `bounds` (of the input) saves the generic path its scan. Rows run on
// `threads` row threads.
void choke_erode_mask(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out,
                      const std::vector<ChokeKernelEntry>& kernel, std::uint32_t width, std::uint32_t height,
                      std::uint32_t threads, const MaskBounds* bounds = nullptr);
// Set where some offset of the kernel lands on a set dot inside the plane.
void choke_dilate_mask(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out,
                       const std::vector<ChokeKernelEntry>& kernel, std::uint32_t width, std::uint32_t height,
                       std::uint32_t threads);

// The generic paths, for any kernel.
void choke_erode_mask_generic(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out,
                              const std::vector<ChokeKernelEntry>& kernel, std::uint32_t width, std::uint32_t height,
                              std::uint32_t threads, const MaskBounds* bounds = nullptr);
void choke_dilate_mask_generic(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out,
                               const std::vector<ChokeKernelEntry>& kernel, std::uint32_t width,
                               std::uint32_t height, std::uint32_t threads);

}  // namespace qor
