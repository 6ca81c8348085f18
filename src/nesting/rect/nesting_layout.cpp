/*
 * Turns a list of items into the best of many trial layouts. Each copy becomes its own work item,
 * and copies without a usable size are set aside before packing. The rest are packed again and
 * again in different orders; the pass with the fewest unplaced copies wins, then the one with the
 * lowest score. Only that winner is finalized, and the set-aside copies are reported with it. The
 * retry shuffles draw from one process-wide generator behind a lock.
 */
#include "nesting/rect/nesting_layout.h"

#include "nesting/rect/internal/layout_internal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <random>

namespace qor {

using layout_detail::fits_some_orientation;
using layout_detail::kFitTolerance;

namespace {

// Appends v in fixed notation with two decimals, independent of the locale.
void append_fixed2(std::string& out, double v) {
  // Room for the largest double in fixed notation: a sign, 309 digits, the point and two decimals.
  std::array<char, 400> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, 2);
  // On a failed conversion the range is empty and nothing is appended.
  out.append(buf.data(), res.ec == std::errc{} ? res.ptr : buf.data());
}

// A 10 x 120 item on a 22 x 100 sheet reads "(item 10.00x120.00 in, sheet 22.00x100.00 in)". Very
// large floats run to 39 digits each, so the text is cut at 95 characters, closing bracket
// included.
std::string size_text(float w, float h, float sheet_w, float max_length) {
  std::string s = "(item ";
  append_fixed2(s, w);
  s += 'x';
  append_fixed2(s, h);
  s += " in, sheet ";
  append_fixed2(s, sheet_w);
  s += 'x';
  append_fixed2(s, max_length);
  s += " in)";
  if (s.size() > 95) s.resize(95);
  return s;
}

NestingUnplacedItem unplaced_from(const NestingLayout::WorkItem& item, std::string reason) {
  NestingUnplacedItem u;
  u.id = item.id;
  u.source_id = item.source_id;
  u.source_path = item.source_path;
  u.width = item.width;
  u.height = item.height;
  u.reason = std::move(reason);
  u.page_index = item.page_index;
  u.page_count = item.page_count;
  u.crop = item.crop;
  u.label = item.label;
  return u;
}

// The sorts rely on this check: a NaN key would break the strict weak order std::stable_sort
// requires, and the aspect key divides by the width. Infinity passes the > 0 tests, hence
// isfinite.
bool valid_size(const NestingLayout::WorkItem& item) {
  return std::isfinite(item.width) && std::isfinite(item.height) && item.width > 0.0f && item.height > 0.0f;
}

template <typename Key>
void sort_descending(std::vector<NestingLayout::WorkItem>& items, Key key) {
  // Order-keeping, so passes over equal keys are reproducible.
  std::stable_sort(items.begin(), items.end(),
                   [&](const NestingLayout::WorkItem& a, const NestingLayout::WorkItem& b) { return key(a) > key(b); });
}

// The process-wide generator of the retry shuffles. It is shared across threads
// (several nests may run at once), so every shuffle holds its lock for the whole
// draw sequence; a single thread sees exactly one generator carried from call to call.
struct ShuffleSource {
  std::mutex mutex;
  // Seeded once, when the shared source is created, so shuffled orders can differ from one run of
  // the process to the next.
  std::mt19937 engine{initial_seed()};

  static std::mt19937::result_type initial_seed() {
    // Both opening the device and drawing from it may throw, so both sit inside the try.
    try {
      std::random_device device;
      return device();
    } catch (...) {
      // No random device: still random enough for a retry order.
      return static_cast<std::mt19937::result_type>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
  }
};

ShuffleSource& shuffle_source() {
  static ShuffleSource source;  // created once, safely, on first use
  return source;
}

}  // namespace

std::string nesting_sheet_limit_reason(std::int32_t max_sheets) {
  std::string s = "sheet count limit reached (max " + std::to_string(max_sheets) + " sheets)";
  if (s.size() > 79) s.resize(79);
  return s;
}

// Lower is better. Each sheet weighs 1,000,000 and the summed length is cut to whole inches: two
// sheets of 30.5 and 12.25 in give 2,000,042. A layout with fewer sheets therefore wins while
// total lengths stay below a million inches.
std::int32_t nesting_layout_score(const std::vector<NestingSheet>& sheets) {
  float sum = 0.0f;
  for (const auto& sheet : sheets) sum += sheet.used_length;
  // Saturate instead of overflowing: a count or length past the 32-bit range
  // must not turn into a small (better-looking) score.
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  std::int64_t length = 0;
  // The range is tested before the cast, since converting NaN or an out-of-range float to an
  // integer is undefined. NaN counts as the worst length.
  if (std::isnan(sum) || sum >= 2147483648.0f) {
    length = kMax;
  } else if (sum > -2147483648.0f) {
    length = static_cast<std::int64_t>(sum);
  } else {
    length = -kMax;
  }
  // Summed in 64 bits: 2148 sheets already give 2,148,000,000, past the 32-bit maximum of
  // 2,147,483,647, and are clamped to it.
  const std::int64_t total = static_cast<std::int64_t>(sheets.size()) * 1000000 + length;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(total, -kMax, kMax));
}

// Leaves the other result with empty lists but its score intact. Without the self check, the
// clears would wipe the lists just assigned.
NestingLayoutResult& NestingLayoutResult::move_assign(NestingLayoutResult&& other) noexcept {
  if (this == &other) return *this;
  sheets = std::move(other.sheets);
  unplaced = std::move(other.unplaced);
  other.sheets.clear();
  other.unplaced.clear();
  score = other.score;
  return *this;
}

void NestingLayoutResult::add_unplaced(const std::vector<NestingLayout::WorkItem>& items,
                                       const NestingLayout& layout) {
  unplaced.reserve(unplaced.size() + items.size());
  for (const auto& item : items) unplaced.push_back(unplaced_from(item, layout.describe_unplaced_reason(item)));
}

// Gives every entry the same reason whatever its size, so the text is built once.
void NestingLayoutResult::add_unplaced_over_sheet_limit(const std::vector<NestingLayout::WorkItem>& items,
                                                        std::int32_t max_sheets) {
  unplaced.reserve(unplaced.size() + items.size());
  const std::string reason = nesting_sheet_limit_reason(max_sheets);
  for (const auto& item : items) unplaced.push_back(unplaced_from(item, reason));
}

void NestingLayoutResult::add_unplaced_from_pass(const std::vector<NestingLayout::WorkItem>& items,
                                                 const PassOutcome& outcome) {
  unplaced.reserve(unplaced.size() + items.size());
  for (const auto& item : items) {
    // The limit is blamed only for a copy that an empty sheet could take. One too large for the
    // sheet gets its size reason instead, as more sheets would not help it.
    const bool limit = outcome.limit_reached &&
                       fits_some_orientation(item.width, item.height, outcome.sheet_w, outcome.max_length);
    unplaced.push_back(unplaced_from(item, limit ? nesting_sheet_limit_reason(outcome.max_sheets)
                                                 : outcome.layout.describe_unplaced_reason(item)));
  }
}

// The order of the checks matters: the size comparisons further down assume a finite, positive
// item and sheet. The first rule that applies gives the text.
std::string NestingLayout::describe_unplaced_reason(const WorkItem& item) const {
  const float w = item.width;
  const float h = item.height;
  const float W = sheet_w;
  const float L = max_length;
  if (!std::isfinite(w) || !std::isfinite(h) || w <= 0.0f || h <= 0.0f) {
    return "invalid size (width/height must be positive)";
  }
  if (!std::isfinite(W) || !std::isfinite(L) || W <= 0.0f || L <= 0.0f) {
    return "invalid sheet constraints (width/max length must be positive)";
  }
  if (max_sheets <= 0) return "invalid sheet constraints (max_sheets must be positive)";
  if (fits_some_orientation(w, h, W, L)) return "no free rectangle available within sheet constraints";
  const float tw = W + kFitTolerance;
  const float tl = L + kFitTolerance;
  std::string prefix;
  // On a 22 x 100 sheet, 30 x 30 is too wide either way, while 10 x 120 fails by length one way
  // and by width the other and gets the general text. Width is named first when both limits are
  // exceeded.
  if (w > tw && h > tw) {
    prefix = "too wide for sheet width in both orientations ";
  } else if (h > tl && w > tl) {
    prefix = "too high for max sheet length in both orientations ";
  } else {
    prefix = "does not fit sheet constraints in any orientation ";
  }
  return prefix + size_text(w, h, W, L);
}

void nesting_sort_by_area(std::vector<NestingLayout::WorkItem>& items) {
  sort_descending(items, [](const NestingLayout::WorkItem& i) { return i.width * i.height; });
}
void nesting_sort_by_longest_side(std::vector<NestingLayout::WorkItem>& items) {
  sort_descending(items, [](const NestingLayout::WorkItem& i) { return std::max(i.width, i.height); });
}
void nesting_sort_by_height(std::vector<NestingLayout::WorkItem>& items) {
  sort_descending(items, [](const NestingLayout::WorkItem& i) { return i.height; });
}
void nesting_sort_by_width(std::vector<NestingLayout::WorkItem>& items) {
  sort_descending(items, [](const NestingLayout::WorkItem& i) { return i.width; });
}
void nesting_sort_by_aspect(std::vector<NestingLayout::WorkItem>& items) {
  sort_descending(items, [](const NestingLayout::WorkItem& i) { return i.height / i.width; });
}

// Fisher-Yates shuffle from the back. Fewer than two items return early, which also keeps size() -
// 1 from wrapping around on an empty list.
void NestingLayout::reorder_for_retry(std::vector<WorkItem>& items) {
  if (items.size() < 2) return;
  auto& source = shuffle_source();
  std::lock_guard<std::mutex> lock(source.mutex);
  for (std::size_t i = items.size() - 1; i >= 1; --i) {
    // The range includes i itself, so an item may stay where it is; leaving it out would rule out
    // some orders.
    std::uniform_int_distribution<std::size_t> pick(0, i);
    const std::size_t j = pick(source.engine);
    if (i != j) std::swap(items[i], items[j]);
  }
}

NestingLayoutResult NestingLayout::nest(const std::vector<NestingItem>& items) const {
  std::vector<WorkItem> valid;
  std::vector<WorkItem> invalid;
  for (const auto& item : items) {
    for (std::int32_t i = 0; i < item.copies; ++i) {
      WorkItem w;
      w.id = nesting_copy_id(item, i);
      w.source_id = item.source_id;
      w.source_path = item.source_path;
      w.page_index = item.page_index;
      w.page_count = item.page_count;
      w.crop = item.crop;
      w.width = item.width;
      w.height = item.height;
      w.label = item.label;
      (valid_size(w) ? valid : invalid).push_back(std::move(w));
    }
  }

  NestingLayoutResult fallback;
  fallback.add_unplaced(invalid, *this);
  const bool sheet_ok = std::isfinite(sheet_w) && sheet_w > 0.0f && std::isfinite(max_length) && max_length > 0.0f;
  // The valid copies are reported too, so an unusable sheet still accounts for each requested
  // copy.
  if (!sheet_ok || max_sheets < 1) {
    fallback.add_unplaced(valid, *this);
    return fallback;
  }
  if (valid.empty()) return fallback;

  using SortFn = void (*)(std::vector<WorkItem>&);
  static constexpr std::array<SortFn, 5> kSorts = {nesting_sort_by_area, nesting_sort_by_longest_side,
                                                   nesting_sort_by_height, nesting_sort_by_width,
                                                   nesting_sort_by_aspect};

  NestingLayoutResult best;
  bool have_best = false;
  // Unplaced copies count before score: 0 left at 3,000,100 beats 1 left at 2,000,050. Both
  // comparisons are strict, so on a full tie the earlier pass stays.
  auto consider = [&](NestingLayoutResult&& r) {
    if (!have_best || r.unplaced.size() < best.unplaced.size() ||
        (r.unplaced.size() == best.unplaced.size() && r.score < best.score)) {
      best = std::move(r);
      have_best = true;
    }
  };

  // 2 x (5 sorts + 4 shuffles) free-rectangle passes, then 5 shelf passes.
  constexpr int kPasses = 2 * (static_cast<int>(kSorts.size()) + 4) + static_cast<int>(kSorts.size());
  // finalize reports its progress with kNestingLayoutPasses, so the two must agree: 2 x (5 + 4) +
  // 5 = 23.
  static_assert(kPasses == kNestingLayoutPasses);
  int done = 0;
  // Runs before each pass and reports the number already finished, 0 to 22. A stop request leaves
  // nest by exception, dropping the best layout so far.
  auto next_pass = [&] {
    if (stop && stop()) throw NestingCancelledError();
    if (progress) progress(NestingProgress{done, kPasses});
    ++done;
  };

  for (int heuristic = 0; heuristic < 2; ++heuristic) {
    for (SortFn sort : kSorts) {
      next_pass();
      // A fresh copy each time, so equal keys fall back to the caller's order and not to that of
      // the previous pass.
      auto order = valid;
      sort(order);
      // pack_with_heuristic sorts by area itself, keeping the order of ties, so the order passed
      // in decides between copies of equal area.
      consider(pack_with_heuristic(order, heuristic));
    }
    for (int retry = 0; retry < 4; ++retry) {
      next_pass();
      auto order = valid;
      reorder_for_retry(order);
      consider(pack_with_heuristic(order, heuristic));
    }
  }
  for (SortFn sort : kSorts) {
    next_pass();
    auto order = valid;
    sort(order);
    consider(pack_in_order(order));
  }
  // Run once, on the winner, because spreading many copies is slow. It changes x only, so the
  // ranking by sheets and length still holds.
  finalize(best);
  best.add_unplaced(invalid, *this);
  if (progress) progress(NestingProgress{done, kPasses});
  return best;
}

}  // namespace qor
