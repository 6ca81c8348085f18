#pragma once

// The numbers the runtime gives what it makes: a new row, a nest, a RIP
// output or a RIP job takes the next one. A number is taken once: the counter
// never goes back while the program runs, and what is read back from the
// workspace session or the RIP output state only moves it forward, past every
// number already given.
//
// UI thread only.

#include <cstdint>

namespace qor::gui::runtime {

class RowNumbers {
 public:
  // The number the next take gives.
  std::uint64_t next() const { return next_; }
  // The next number; the counter moves past it.
  std::uint64_t take() { return next_++; }
  // The next number and the one after it (a RIP job and its output); the
  // counter moves past both.
  std::uint64_t take_pair() {
    const std::uint64_t n = next_;
    next_ += 2;
    return n;
  }
  // Moves the counter past `used` (a number found in use); the largest
  // number stands for none and moves nothing.
  void move_past(std::uint64_t used);
  // Moves the counter to `next` when that is ahead of it.
  void move_to(std::uint64_t next);
  // Sets the counter: a read that failed puts back what it moved; tests
  // start from a given number.
  void reset(std::uint64_t next) { next_ = next; }

 private:
  std::uint64_t next_ = 1;
};

}  // namespace qor::gui::runtime
