#pragma once

// What a program test reads off the real window's picture: the box of the
// pixels a colour test takes, and a condition waited for while the program
// runs.

#include "support/child_process.h"
#include "support/rgb_image.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace qor::test {

struct PixelBox {
  int left = 0;
  int top = 0;
  int right = -1;
  int bottom = -1;
  int count = 0;
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

// The box of the pixels in [left, right) x [top, bottom) that `wanted` takes.
template <typename Wanted>
PixelBox pixels_box(const RgbImage& shot, int left, int top, int right, int bottom, Wanted wanted) {
  PixelBox box{shot.width, shot.height, -1, -1, 0};
  for (int y = std::max(0, top); y < std::min(shot.height, bottom); ++y) {
    for (int x = std::max(0, left); x < std::min(shot.width, right); ++x) {
      if (!wanted(shot.pixels[static_cast<std::size_t>(y) * shot.width + x])) continue;
      box.left = std::min(box.left, x);
      box.top = std::min(box.top, y);
      box.right = std::max(box.right, x);
      box.bottom = std::max(box.bottom, y);
      ++box.count;
    }
  }
  return box;
}

// The condition, checked every 100 ms while the program runs, for at most `limit`.
template <typename Done>
bool wait_while_running(ChildProcess& gui, Done done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline || !gui.running_after(std::chrono::milliseconds(100))) {
      return done();
    }
  }
  return true;
}

}  // namespace qor::test
