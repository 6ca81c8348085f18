#include "rip/screening/choke_adaptive.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <tuple>
#include <vector>

#include "rip/screening/choke_morphology.h"
#include "rip/screening/parallel_rows.h"
#include "rip/screening/plane_storage.h"
#include "rip/screening/simd.h"

namespace qor {

namespace {

bool free_dot(const ChokeContext& c, std::size_t i) {
  return (choke_dot_class(c, i) & (kDotOccupied | kDotWhiteSource)) == 0;
}

constexpr std::int32_t kNeighbourOffsets[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};

// (distance, seed, dot), smallest first.
using SpreadEntry = std::tuple<float, std::uint32_t, std::uint32_t>;

// The propagation over the whole plane with one heap of (distance, seed,
// dot) entries, smallest first: the order the results are defined by. A
// free neighbour of a settled dot that gets nearer, or as near from a lower
// seed, takes the new distance and seed. `dist` and `seed` hold the seeds at
// distance 0 and their own index, every other dot at infinity and -1; `heap`
// the seeds' entries.
void run_spread_heap(const ChokeContext& c, const std::array<ChokeKernelEntry, 8>& steps, float limit,
                     std::vector<float>& dist, std::vector<std::int32_t>& seed, std::vector<SpreadEntry>& heap) {
  const auto later = std::greater<SpreadEntry>();
  std::make_heap(heap.begin(), heap.end(), later);
  const std::int64_t w = c.width, h = c.height;
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    const auto [d, s, p] = heap.back();
    heap.pop_back();
    if (d > dist[p] + 1e-7f || d > limit) continue;
    const std::int64_t px = p % w, py = p / w;
    for (const ChokeKernelEntry& k : steps) {
      const std::int64_t qx = px + k.dx, qy = py + k.dy;
      if (qx < 0 || qy < 0 || qx >= w || qy >= h) continue;
      const std::size_t q = static_cast<std::size_t>(qy * w + qx);
      if (!free_dot(c, q)) continue;
      const float nd = d + k.distance;
      const bool nearer = dist[q] > nd + 1e-7f;
      const bool tie_lower = std::fabs(nd - dist[q]) <= 1e-7f && s < static_cast<std::uint32_t>(seed[q]);
      if (nearer || tie_lower) {
        dist[q] = nd;
        seed[q] = static_cast<std::int32_t>(s);
        heap.emplace_back(nd, s, static_cast<std::uint32_t>(q));
        std::push_heap(heap.begin(), heap.end(), later);
      }
    }
  }
}

// Columns [x0, x1) and rows [y0, y1) of the plane.
struct Rect {
  std::uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  std::uint32_t width() const { return x1 - x0; }
  std::uint32_t height() const { return y1 - y0; }
};

Rect grown(const Rect& r, std::uint32_t mx, std::uint32_t my, std::uint32_t w, std::uint32_t h) {
  return {r.x0 > mx ? r.x0 - mx : 0, static_cast<std::uint32_t>(std::min<std::uint64_t>(w, std::uint64_t{r.x1} + mx)),
          r.y0 > my ? r.y0 - my : 0, static_cast<std::uint32_t>(std::min<std::uint64_t>(h, std::uint64_t{r.y1} + my))};
}

// The plane cut into tiles, row by row, each worked on with the `mx`
// columns and `my` rows around it that its results depend on. Tiles are
// about kTileDots with those margins, shaped so that the margins cost least;
// their widths are even, so no two tiles share a byte of the seed chain.
class Tiling {
 public:
  Tiling(std::uint32_t w, std::uint32_t h, std::uint32_t mx, std::uint32_t my, std::uint32_t rows,
         std::uint32_t cols)
      : w_(w), h_(h) {
    constexpr double kTileDots = 160.0 * 1024.0;
    if (cols == 0)
      cols = static_cast<std::uint32_t>(
          std::sqrt(kTileDots * std::max<double>(mx, 1) / std::max<double>(my, 1)));
    cols = std::max<std::uint32_t>(2, std::min<std::uint32_t>(cols, w + 1)) & ~1u;
    if (rows == 0) rows = static_cast<std::uint32_t>(kTileDots / cols);
    rows_ = std::max<std::uint32_t>(1, std::min(rows, h));
    cols_ = cols;
    across_ = (w + cols_ - 1) / cols_;
    down_ = (h + rows_ - 1) / rows_;
  }
  std::uint32_t count() const { return across_ * down_; }
  Rect tile(std::uint32_t t) const {
    const std::uint32_t ty = t / across_, tx = t % across_;
    return {tx * cols_, std::min(w_, (tx + 1) * cols_), ty * rows_, std::min(h_, (ty + 1) * rows_)};
  }

 private:
  std::uint32_t w_, h_, rows_ = 1, cols_ = 2, across_ = 0, down_ = 0;
};

// How far the disk reaches from its centre.
std::pair<std::uint32_t, std::uint32_t> kernel_reach(const std::vector<ChokeKernelEntry>& kernel) {
  std::int32_t rx = 0, ry = 0;
  for (const ChokeKernelEntry& k : kernel) {
    rx = std::max(rx, std::abs(k.dx));
    ry = std::max(ry, std::abs(k.dy));
  }
  return {static_cast<std::uint32_t>(rx), static_cast<std::uint32_t>(ry)};
}

// The region of a plane `w` dots wide as a mask: 255 where the byte's `bits`
// equal `want`, 0 elsewhere; false when that holds nowhere.
bool region_mask(const std::vector<std::uint8_t>& plane, std::uint32_t w, const Rect& r,
                 std::vector<std::uint8_t>& mask, std::uint8_t bits, std::uint8_t want) {
  const std::uint32_t rw = r.width();
  mask.resize(std::size_t{rw} * r.height());
  v16u8 any = {}, v;
  std::uint8_t any_tail = 0;
  for (std::uint32_t y = r.y0; y < r.y1; ++y) {
    const std::uint8_t* in = plane.data() + std::size_t{y} * w + r.x0;
    std::uint8_t* out = mask.data() + std::size_t{y - r.y0} * rw;
    std::uint32_t x = 0;
    for (; x + 16 <= rw; x += 16) {
      vector_load(v, in + x);
      v = reinterpret_cast<v16u8>((v & bits) == want);
      vector_store(out + x, v);
      any |= v;
    }
    for (; x < rw; ++x) {
      out[x] = (in[x] & bits) == want ? 255 : 0;
      any_tail |= out[x];
    }
  }
  return any_tail != 0 || vector_any(any);
}

// A white_keep byte of thin white kept (and not white-source) while the
// analysis runs: the spread reads these as its near-thin marks, and they
// become 255 once it is done.
constexpr std::uint8_t kKeepThin = 1;

// The opening of the white and the classification of one tile. A lies
// deeper than the radius inside its area (the erosion by the disk), B is
// what is left once features narrower than the disk (and the square) go,
// grown back to its outline: on the tile and the rows and columns around it
// that the four steps reach, so that its own dots come out as over the whole
// plane.
class OpeningTile {
 public:
  struct Kernels {
    std::vector<ChokeKernelEntry> disk, square;
    std::uint32_t mx = 0, my = 0;  // margins of the four steps together
  };

  // Writes white_keep over the whole tile (255 kept, kKeepThin kept and
  // thin, 0 elsewhere); returns the count of thin dots.
  std::uint64_t run(ChokeContext& c, const Kernels& k, const Rect& own, WhiteRunWindows windows, bool light_test) {
    const Rect r = grown(own, k.mx, k.my, c.width, c.height);
    const std::uint32_t rw = r.width(), rh = r.height();
    // White over the whole region, none of it beyond the plane: every dot of
    // the tile lies deeper than the four steps reach, so all are kept.
    if (rw == own.width() + 2 * k.mx && rh == own.height() + 2 * k.my && all_white(c, r)) {
      for (std::uint32_t y = own.y0; y < own.y1; ++y)
        std::fill_n(c.white_keep.data() + std::size_t{y} * c.width + own.x0, own.width(), std::uint8_t{255});
      return 0;
    }
    if (!region_mask(c.dot_class, c.width, r, white_, kDotWhitePresent, kDotWhitePresent)) {
      for (std::uint32_t y = own.y0; y < own.y1; ++y)
        std::fill_n(c.white_keep.data() + std::size_t{y} * c.width + own.x0, own.width(), std::uint8_t{0});
      return 0;
    }
    choke_erode_mask(white_, eroded_, k.disk, rw, rh, 1);
    const std::vector<std::uint8_t>* open_from = &eroded_;
    if (!k.square.empty()) {
      choke_erode_mask(eroded_, work_, k.square, rw, rh, 1);
      choke_dilate_mask(work_, grown_, k.square, rw, rh, 1);
      open_from = &grown_;
    }
    choke_dilate_mask(*open_from, opened_, k.disk, rw, rh, 1);

    std::uint64_t thin = 0;
    for (std::uint32_t y = own.y0; y < own.y1; ++y) {
      const std::size_t row = std::size_t{y} * c.width;
      const std::size_t local = std::size_t{y - r.y0} * rw - r.x0;
      for (std::uint32_t x = own.x0; x < own.x1; ++x) {
        // 16 dots none of which needs the thin test at once.
        if ((x - own.x0) % 16 == 0 && x + 16 <= own.x1 &&
            keep_without_thin_test(c.dot_class.data() + row + x, eroded_.data() + local + x,
                                   opened_.data() + local + x, light_test, c.white_keep.data() + row + x)) {
          x += 15;
          continue;
        }
        const std::uint8_t bits = c.dot_class[row + x];
        if ((bits & kDotWhitePresent) == 0) {
          c.white_keep[row + x] = 0;
          continue;
        }
        const bool f = (bits & kDotWhiteSource) != 0;
        const bool eroded = eroded_[local + x] != 0, opened = opened_[local + x] != 0;
        bool keep = f, mark = false;
        if (light_test && (bits & kDotLight) != 0) {
          keep = true;
        } else if (eroded && opened) {
          keep = true;
        } else if (!opened) {
          const bool narrow = white_run_length(c, x, y, false, windows.x) <= windows.x ||
                              white_run_length(c, x, y, true, windows.y) <= windows.y;
          if (narrow) {
            keep = true;
            mark = !f;
          }
        }
        c.white_keep[row + x] = mark ? kKeepThin : keep ? 255 : 0;
        thin += mark ? 1 : 0;
      }
    }
    return thin;
  }

 private:
  static bool all_white(const ChokeContext& c, const Rect& r) {
    const std::uint32_t n = r.width();
    // The white bit of every dot of a row ANDed together, tested once a row.
    for (std::uint32_t y = r.y0; y < r.y1; ++y) {
      const std::uint8_t* bits = c.dot_class.data() + std::size_t{y} * c.width + r.x0;
      v16u8 all = ~v16u8{}, v;
      std::uint8_t tail = 0xff;
      std::uint32_t x = 0;
      for (; x + 16 <= n; x += 16) {
        vector_load(v, bits + x);
        all &= v;
      }
      for (; x < n; ++x) tail &= bits[x];
      if ((tail & kDotWhitePresent) == 0 || vector_any((all & kDotWhitePresent) ^ kDotWhitePresent)) return false;
    }
    return true;
  }

  // The white_keep bytes of 16 dots when none of them is white left out of
  // the opening (the only ones the thin test decides): white-source, light
  // (with the light test) and interior white kept, other white not; false,
  // with nothing written, otherwise.
  static bool keep_without_thin_test(const std::uint8_t* cls, const std::uint8_t* eroded, const std::uint8_t* opened,
                                     bool light_test, std::uint8_t* keep) {
    v16u8 bits, a, b;
    vector_load(bits, cls);
    vector_load(a, eroded);
    vector_load(b, opened);
    const auto white = reinterpret_cast<v16u8>((bits & kDotWhitePresent) != 0);
    const auto light = light_test ? reinterpret_cast<v16u8>((bits & kDotLight) != 0) : v16u8{};
    const auto in_opening = reinterpret_cast<v16u8>(b != 0);
    if (vector_any(white & ~light & ~in_opening)) return false;
    const auto source = reinterpret_cast<v16u8>((bits & kDotWhiteSource) != 0);
    const auto interior = reinterpret_cast<v16u8>(a != 0) & in_opening;
    vector_store(keep, white & (source | light | interior));
    return true;
  }

  std::vector<std::uint8_t> white_, eroded_, work_, grown_, opened_;
};

// Where the spread finds its near-thin mask: nowhere (no halo), in a plane,
// or from the kKeepThin marks of white_keep grown by the disk.
struct NearThin {
  const std::uint8_t* plane = nullptr;
  const std::vector<ChokeKernelEntry>* disk = nullptr;
};

struct SpreadParams {
  std::array<ChokeKernelEntry, 8> steps;
  float limit = 0.0f, cut = 0.0f;
  double unit_x = 0.0, unit_y = 0.0, diagonal = 0.0;  // step lengths, for the chain codes
  NearThin near;
  bool chain = false;  // seeds as chain codes, else whole
  bool chain_cleared = false;  // the seed chain holds kSeedChainNone throughout
};

// The halo marks of a spread over a context with class bytes, one bit a
// dot, set while the tiles run and put into the class bytes once all have
// run: the tiles read the class bytes of the dots around theirs, which so
// stay unwritten meanwhile.
class HaloMarks {
 public:
  explicit HaloMarks(std::uint64_t dots) : words_((dots + 63) / 64, 0) {}

  // One worker's marks; flush() once its tile is stored.
  class Writer {
   public:
    explicit Writer(HaloMarks& marks) : marks_(&marks) {}
    void mark(std::uint64_t dot) {
      const std::uint64_t word = dot / 64;
      if (word != word_) flush();
      word_ = word;
      bits_ |= std::uint64_t{1} << (dot % 64);
    }
    void flush() {
      if (bits_ != 0)
        std::atomic_ref<std::uint64_t>(marks_->words_[word_]).fetch_or(bits_, std::memory_order_relaxed);
      bits_ = 0;
    }

   private:
    HaloMarks* marks_;
    std::uint64_t word_ = 0, bits_ = 0;
  };

  void apply(ChokeContext& c, std::uint32_t threads) const {
    const auto n = static_cast<std::uint32_t>(words_.size());
    parallel_for_row_blocks(n, threads, [&](std::uint32_t first, std::uint32_t end, std::uint32_t) {
      for (std::uint32_t k = first; k < end; ++k)
        for (std::uint64_t bits = words_[k]; bits != 0; bits &= bits - 1)
          c.dot_class[std::uint64_t{k} * 64 + static_cast<unsigned>(__builtin_ctzll(bits))] |= kDotSpread;
    });
  }

 private:
  std::vector<std::uint64_t> words_;
};

// The spread over one tile and the rows and columns around it that its paths
// reach, plus the chain steps beyond (whose seeds the chain codes of the
// tile's edge refer to): dots further apart than the limit never meet, so
// the tile's own dots get the same distances and seeds as from one heap
// over the plane. The heap's order is kept without a heap: every step is at
// least `min_step` long, so with buckets of half that width an entry only
// ever adds entries to later buckets, and sorting a bucket once it is
// reached gives its entries in the heap's order, all of them before those of
// the next bucket. The seeds (all at distance 0, in index order) come first.
// Entries past the limit would be skipped when reached and are not kept;
// their distances and seeds are still written. Dots are numbered within the
// region with a border of one blocked dot, in plane order, so seeds compare
// as plane indices do.
class SpreadTile {
 public:
  // `halo` takes the marks of a context with class bytes.
  void run(ChokeContext& c, const SpreadParams& p, const Rect& own, const Rect& region,
           std::vector<ChokeContext::FarSeed>& far, HaloMarks::Writer* halo) {
    // A region without seeds leaves its tile's dots unreached: nothing to
    // write over a cleared chain.
    if (p.chain && p.chain_cleared && !may_hold_seeds(c, region)) return;
    load(c, region);
    if (!seeds_.empty()) {
      spread(p);
      if (p.near.disk != nullptr) grow_near_thin(c, *p.near.disk, region);
    }
    store(c, p, own, region, far, halo);
  }

 private:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::uint8_t kBlocked = kDotWhiteSource;

  struct Entry {
    float d;
    std::uint32_t s, p;
    bool operator<(const Entry& o) const { return std::tie(d, s, p) < std::tie(o.d, o.s, o.p); }
  };

  // False when the region and the dots around it lack either a free dot or
  // a colour dot that is not white-source, so that none of its dots is a
  // seed. Most regions of a sheet lie wholly inside a colour area or wholly
  // outside any.
  static bool may_hold_seeds(const ChokeContext& c, const Rect& region) {
    if (c.dot_class.empty()) return true;
    const Rect r = grown(region, 1, 1, c.width, c.height);
    const std::uint32_t n = r.width();
    constexpr std::uint8_t kBlocking = kDotOccupied | kDotWhiteSource;
    v16u8 free = {}, colour = {}, v;
    bool free_tail = false, colour_tail = false;
    for (std::uint32_t y = r.y0; y < r.y1; ++y) {
      const std::uint8_t* bits = c.dot_class.data() + std::size_t{y} * c.width + r.x0;
      std::uint32_t x = 0;
      for (; x + 16 <= n; x += 16) {
        vector_load(v, bits + x);
        v &= kBlocking;
        free |= reinterpret_cast<v16u8>(v == 0);
        colour |= reinterpret_cast<v16u8>(v == kDotOccupied);
      }
      for (; x < n; ++x) {
        free_tail |= (bits[x] & kBlocking) == 0;
        colour_tail |= (bits[x] & kBlocking) == kDotOccupied;
      }
      if ((free_tail || vector_any(free)) && (colour_tail || vector_any(colour))) return true;
    }
    return false;
  }

  // The occupied and white-source bits of dot i. Tiles beside this one mark
  // their halo in HaloMarks (or in the spread mask of a context without
  // class bytes, which is not read here) meanwhile.
  static std::uint8_t blocking_bits(const ChokeContext& c, std::size_t i) {
    if (c.dot_class.empty()) {
      auto at = [i](const std::vector<std::uint8_t>& plane) { return i < plane.size() && plane[i] != 0; };
      return static_cast<std::uint8_t>((at(c.occupied) ? kDotOccupied : 0) | (at(c.white_source) ? kDotWhiteSource : 0));
    }
    return c.dot_class[i] & (kDotOccupied | kDotWhiteSource);
  }

  // The occupied and white-source bits of the region and its border (a dot
  // outside the plane blocked), the seeds, then the border blocked. The
  // region lies inside the plane; only its border may not.
  void load(const ChokeContext& c, const Rect& r) {
    wp_ = r.width() + 2;
    hp_ = r.height() + 2;
    const std::uint32_t hp = hp_;
    const std::size_t np = std::size_t{wp_} * hp;
    cls_.resize(np);
    for (std::uint32_t py = 0; py < hp; ++py) {
      const std::int64_t y = std::int64_t{r.y0} + py - 1;
      std::uint8_t* out = cls_.data() + std::size_t{py} * wp_;
      if (y < 0 || y >= c.height) {
        std::fill(out, out + wp_, kBlocked);
        continue;
      }
      const std::size_t row = static_cast<std::size_t>(y) * c.width;
      out[0] = r.x0 > 0 ? blocking_bits(c, row + r.x0 - 1) : kBlocked;
      out[wp_ - 1] = r.x1 < c.width ? blocking_bits(c, row + r.x1) : kBlocked;
      if (c.dot_class.empty()) {
        for (std::uint32_t x = r.x0; x < r.x1; ++x) out[x - r.x0 + 1] = blocking_bits(c, row + x);
      } else {
        const std::uint8_t* bits = c.dot_class.data() + row + r.x0;
        std::uint8_t* to = out + 1;
        const std::uint32_t n = r.width();
        std::uint32_t x = 0;
        for (v16u8 v; x + 16 <= n; x += 16) {
          vector_load(v, bits + x);
          v &= kDotOccupied | kDotWhiteSource;
          vector_store(to + x, v);
        }
        for (; x < n; ++x) to[x] = bits[x] & (kDotOccupied | kDotWhiteSource);
      }
    }
    // A distance counts only where a seed has reached (seed_ not kNone); the
    // others are infinite without being written.
    dist_.resize(np);
    seed_.assign(np, kNone);
    seeds_.clear();
    // A seed is an occupied dot beside a free one: 16 dots at a time, most
    // of them inside a colour area or outside any, are passed over at once.
    const std::int64_t up = -std::int64_t{wp_}, down = wp_;
    for (std::uint32_t py = 1; py + 1 < hp; ++py) {
      const std::uint8_t* mid = cls_.data() + std::size_t{py} * wp_;
      const auto is_seed = [&](std::uint32_t px) {
        if (mid[px] != kDotOccupied) return false;
        bool touches = false;
        for (const auto& d : kNeighbourOffsets) touches |= mid[px + d[1] * std::int64_t{wp_} + d[0]] == 0;
        return touches;
      };
      const auto add = [&](std::uint32_t px) {
        const std::size_t l = std::size_t{py} * wp_ + px;
        dist_[l] = 0.0f;
        seed_[l] = static_cast<std::uint32_t>(l);
        seeds_.push_back(static_cast<std::uint32_t>(l));
      };
      std::uint32_t px = 1;
      std::uint8_t lanes[16];
      for (; px + 17 <= wp_; px += 16) {
        if (!block_seeds(mid + px, up, down, lanes)) continue;
        for (std::uint32_t k = 0; k < 16; ++k)
          if (lanes[k] != 0) add(px + k);
      }
      for (; px + 1 < wp_; ++px)
        if (is_seed(px)) add(px);
    }
    std::fill(cls_.begin(), cls_.begin() + wp_, kBlocked);
    std::fill(cls_.end() - wp_, cls_.end(), kBlocked);
    for (std::uint32_t py = 1; py + 1 < hp; ++py) {
      cls_[std::size_t{py} * wp_] = kBlocked;
      cls_[std::size_t{py} * wp_ + wp_ - 1] = kBlocked;
    }
  }

  // Which of the 16 dots from `at` are seeds (`lanes` non-zero): occupied,
  // not white-source, with a free dot among the nine around it (the dot
  // itself is not free); the rows above and below lie `up` and `down` away.
  // False when none is.
  static bool block_seeds(const std::uint8_t* at, std::int64_t up, std::int64_t down, std::uint8_t* lanes) {
    v16u8 v, free_near = {};
    vector_load(v, at);
    const auto occupied = reinterpret_cast<v16u8>(v == kDotOccupied);
    if (!vector_any(occupied)) return false;
    for (const std::int64_t row : {up, std::int64_t{0}, down})
      for (const std::int64_t dx : {-1, 0, 1}) {
        vector_load(v, at + row + dx);
        free_near |= reinterpret_cast<v16u8>(v == 0);
      }
    const v16u8 seeds = occupied & free_near;
    vector_store(lanes, seeds);
    return vector_any(seeds);
  }

  void spread(const SpreadParams& sp) {
    std::array<std::int64_t, 8> offset;
    float min_step = sp.steps[0].distance, max_step = sp.steps[0].distance;
    for (std::size_t k = 0; k < 8; ++k) {
      offset[k] = std::int64_t{sp.steps[k].dy} * wp_ + sp.steps[k].dx;
      min_step = std::min(min_step, sp.steps[k].distance);
      max_step = std::max(max_step, sp.steps[k].distance);
    }
    const float limit = sp.limit;
    const double per_bucket = 2.0 / static_cast<double>(min_step);
    const auto last = static_cast<std::size_t>(static_cast<double>(limit) * per_bucket) + 1;
    // An entry adds entries at most one longest step further, a few buckets
    // on: a ring of that many buckets holds all that are not yet reached.
    const std::size_t ring =
        std::min(last + 1, static_cast<std::size_t>(std::ceil(static_cast<double>(max_step) * per_bucket)) + 3);
    if (buckets_.size() != ring) buckets_.assign(ring, {});
    auto settle = [&](float d, std::uint32_t s, std::uint32_t at) {
      if (d > dist_[at] + 1e-7f || d > limit) return;
      for (std::size_t k = 0; k < 8; ++k) {
        const std::size_t q = static_cast<std::size_t>(at + offset[k]);
        if (cls_[q] != 0) continue;
        const float nd = d + sp.steps[k].distance;
        const bool reached = seed_[q] != kNone;
        const bool nearer = !reached || dist_[q] > nd + 1e-7f;
        const bool tie_lower = reached && std::fabs(nd - dist_[q]) <= 1e-7f && s < seed_[q];
        if (nearer || tie_lower) {
          dist_[q] = nd;
          seed_[q] = s;
          if (nd <= limit)
            buckets_[std::min(last, static_cast<std::size_t>(static_cast<double>(nd) * per_bucket)) % ring]
                .push_back({nd, s, static_cast<std::uint32_t>(q)});
        }
      }
    };
    for (const std::uint32_t at : seeds_) settle(0.0f, at, at);
    for (std::size_t b = 0; b <= last; ++b) {
      std::vector<Entry>& bucket = buckets_[b % ring];
      std::sort(bucket.begin(), bucket.end());
      for (std::size_t i = 0; i < bucket.size(); ++i) settle(bucket[i].d, bucket[i].s, bucket[i].p);
      bucket.clear();
    }
  }

  // The near-thin mask of the region: its thin white kept, grown by the disk.
  void grow_near_thin(const ChokeContext& c, const std::vector<ChokeKernelEntry>& disk, const Rect& r) {
    if (region_mask(c.white_keep, c.width, r, marks_, 0xff, kKeepThin))
      choke_dilate_mask(marks_, near_, disk, r.width(), r.height(), 1);
    else
      near_.assign(marks_.size(), 0);
  }

  double chamfer(std::int64_t dx, std::int64_t dy, const SpreadParams& p) const {
    const std::int64_t ax = std::abs(dx), ay = std::abs(dy), m = std::min(ax, ay);
    return static_cast<double>(ax - m) * p.unit_x + static_cast<double>(m) * p.diagonal +
           static_cast<double>(ay - m) * p.unit_y;
  }

  // The chain code of the free dot l with seed s: the dot a step away with
  // the same seed that lies nearest to it, when nearer than l itself.
  std::uint8_t chain_code(std::size_t l, std::uint32_t s, const SpreadParams& p) const {
    const std::int64_t sx = s % wp_, sy = s / wp_;
    const auto lx = static_cast<std::int64_t>(l % wp_), ly = static_cast<std::int64_t>(l / wp_);
    double best = chamfer(sx - lx, sy - ly, p);
    std::uint8_t code = kSeedChainFar;
    for (std::uint8_t k = 0; k < kSeedChainStepCount; ++k) {
      const std::int64_t nx = lx + kSeedChainSteps[k][0], ny = ly + kSeedChainSteps[k][1];
      // Beyond the region lies only the blocked border, or nothing.
      if (ny < 1 || ny > hp_ - 2) continue;
      const std::size_t n = static_cast<std::size_t>(ny * wp_ + nx);
      if (seed_[n] != s) continue;
      const double d = chamfer(sx - nx, sy - ny, p);
      if (d < best) {
        best = d;
        code = static_cast<std::uint8_t>(kSeedChainStep + k);
      }
    }
    return code;
  }

  static bool none_reached(const std::uint32_t* seeds) {
    v4s32 all = ~v4s32{}, v;
    for (int k = 0; k < 16; k += 4) {
      vector_load(v, seeds + k);
      all &= v;
    }
    return !vector_any(~all);
  }

  // The tile's own dots: seeds into the context, halo marks to `halo` (or
  // into the spread mask of a context without class bytes).
  void store(ChokeContext& c, const SpreadParams& p, const Rect& own, const Rect& r,
             std::vector<ChokeContext::FarSeed>& far, HaloMarks::Writer* halo) {
    const std::uint32_t w = c.width;
    const std::size_t stride = choke_seed_chain_stride(w);
    const bool marks = p.near.plane != nullptr || p.near.disk != nullptr;
    auto plane_index = [&](std::uint32_t l) {
      const std::uint32_t ly = l / wp_, lx = l - ly * wp_;
      return std::int64_t{r.y0 + ly - 1} * w + (r.x0 + lx - 1);
    };
    for (std::uint32_t y = own.y0; y < own.y1; ++y) {
      const std::size_t row = std::size_t{y} * w;
      const std::size_t local = std::size_t{y - r.y0 + 1} * wp_ + 1 - r.x0;
      std::uint8_t pair = 0;
      for (std::uint32_t x = own.x0; x < own.x1; ++x) {
        const std::size_t l = local + x, i = row + x;
        // 16 dots no seed reached (own.x0 is even, so x is at a pair's
        // start): no marks, no seeds.
        if ((x - own.x0) % 16 == 0 && x + 16 <= own.x1 && none_reached(seed_.data() + l)) {
          if (p.chain)
            std::fill_n(c.seed_chain.data() + std::size_t{y} * stride + x / 2, 8, kSeedChainNone);
          else
            std::fill_n(c.seed.data() + i, 16, -1);
          x += 15;
          continue;
        }
        const std::uint32_t s = seed_[l];
        const bool free = cls_[l] == 0;
        if (marks && free && s != kNone && dist_[l] <= p.cut) {
          const bool near = p.near.plane != nullptr
                                ? p.near.plane[i] != 0
                                : near_[std::size_t{y - r.y0} * r.width() + (x - r.x0)] != 0;
          if (near) {
            if (halo != nullptr)
              halo->mark(i);
            else
              c.spread_mask[i] = 255;
          }
        }
        if (!p.chain) {
          c.seed[i] = s == kNone ? -1 : static_cast<std::int32_t>(plane_index(s));
          continue;
        }
        std::uint8_t code = kSeedChainNone;
        if (s == l) {
          code = kSeedChainSelf;
        } else if (s != kNone) {
          code = chain_code(l, s, p);
          if (code == kSeedChainFar) far.push_back({i, plane_index(s)});
        }
        if ((x & 1) == 0) {
          pair = code;
          if (x + 1 == own.x1) c.seed_chain[std::size_t{y} * stride + x / 2] = pair;
        } else {
          c.seed_chain[std::size_t{y} * stride + x / 2] = static_cast<std::uint8_t>(pair | code << 4);
        }
      }
    }
    if (halo != nullptr) halo->flush();
  }

  std::uint32_t wp_ = 0, hp_ = 0;
  std::vector<std::uint8_t> cls_;
  std::vector<float> dist_;
  std::vector<std::uint32_t> seed_;
  std::vector<std::uint32_t> seeds_;
  std::vector<std::uint8_t> marks_, near_;
  std::vector<std::vector<Entry>> buckets_;
};

// The spread over the plane in tiles of `rows` x `cols` (0: its own choice)
// on `threads` row threads; `chain_cleared` when the seed chain holds
// kSeedChainNone throughout.
void run_spread(ChokeContext& c, const NearThin& near, std::uint32_t x_dpi, std::uint32_t y_dpi,
                std::uint32_t threads, std::uint32_t rows, std::uint32_t cols, bool chain_cleared) {
  const std::uint32_t w = c.width, h = c.height;
  if (w == 0 || h == 0) return;
  SpreadParams p;
  p.steps = choke_neighbour_steps(x_dpi, y_dpi);
  p.limit = choke_reach_limit(c.radius_in, x_dpi, y_dpi);
  p.cut = c.radius_in + 1e-6f;
  p.unit_x = p.steps[3].distance;
  p.unit_y = p.steps[1].distance;
  p.diagonal = p.steps[0].distance;
  p.near = near;
  if (c.seed_chain.empty() && c.seed.size() != c.plane_size()) {
    use_choke_seed_chain(c);
    chain_cleared = true;
  }
  p.chain = !c.seed_chain.empty();
  p.chain_cleared = chain_cleared;
  c.seed_far.clear();
  // One chain step more than the paths reach: the seeds of the dots around
  // the tile that its chain codes refer to come out as over the plane too.
  const std::uint32_t my = choke_spread_margin_rows(c.radius_in, x_dpi, y_dpi) + kSeedChainReach;
  const std::uint32_t mx = choke_spread_margin_rows(c.radius_in, y_dpi, x_dpi) + 1;
  const Tiling tiles(w, h, mx, my, rows, cols);
  const std::uint32_t workers = std::max<std::uint32_t>(1, std::min(threads, tiles.count()));
  std::vector<SpreadTile> own(workers);
  std::vector<std::vector<ChokeContext::FarSeed>> far(workers);
  const bool marked = !c.dot_class.empty() && (near.plane != nullptr || near.disk != nullptr);
  std::optional<HaloMarks> halo;
  std::vector<HaloMarks::Writer> writers;
  if (marked) {
    halo.emplace(c.plane_size());
    writers.assign(workers, HaloMarks::Writer(*halo));
  }
  parallel_for_row_blocks(tiles.count(), threads, [&](std::uint32_t first, std::uint32_t end, std::uint32_t worker) {
    for (std::uint32_t t = first; t < end; ++t) {
      const Rect tile = tiles.tile(t);
      own[worker].run(c, p, tile, grown(tile, mx, my, w, h), far[worker], marked ? &writers[worker] : nullptr);
    }
  });
  if (marked) halo->apply(c, threads);
  for (auto& f : far) c.seed_far.insert(c.seed_far.end(), f.begin(), f.end());
  std::sort(c.seed_far.begin(), c.seed_far.end(),
            [](const ChokeContext::FarSeed& a, const ChokeContext::FarSeed& b) { return a.dot < b.dot; });
}

const std::uint8_t* whole_plane_or_null(const ChokeContext& c, const std::vector<std::uint8_t>& near_thin) {
  return near_thin.size() == c.plane_size() ? near_thin.data() : nullptr;
}

}  // namespace

WhiteRunWindows white_run_windows(std::uint32_t x_dpi, std::uint32_t y_dpi, std::uint32_t min_width_dots) {
  const double md = min_width_dots;
  auto window = [&](std::uint32_t dpi) {
    return static_cast<std::uint32_t>(std::max(1.0, std::ceil(std::max(1.0, static_cast<double>(dpi)) * md / 300.0)));
  };
  return {window(x_dpi), window(y_dpi)};
}

std::uint32_t white_run_length(const ChokeContext& c, std::uint32_t x, std::uint32_t y, bool vertical,
                               std::uint32_t limit) {
  const std::int64_t w = c.width, h = c.height;
  std::uint32_t count = 1;
  for (const int dir : {-1, 1}) {
    std::int64_t xx = x, yy = y;
    for (std::uint32_t step = 0; step < limit; ++step) {
      (vertical ? yy : xx) += dir;
      if (xx < 0 || yy < 0 || xx >= w || yy >= h) break;
      if (!choke_white_present(c, static_cast<std::size_t>(yy * w + xx))) break;
      if (++count > limit) return count;
    }
  }
  return count;
}

void build_adaptive_choke(ChokeContext& c, std::uint64_t colour_dots, std::uint32_t x_dpi, std::uint32_t y_dpi,
                          std::uint32_t threads) {
  const std::uint32_t w = c.width, h = c.height;
  const std::size_t n = static_cast<std::size_t>(w) * h;
  OpeningTile::Kernels kernels;
  kernels.disk = choke_disk_kernel(c.radius_in, x_dpi, y_dpi);
  const std::int32_t half = choke_square_half(c.min_width_dots);
  if (half > 0) kernels.square = choke_square_kernel(c.min_width_dots);
  const auto [disk_x, disk_y] = kernel_reach(kernels.disk);
  kernels.mx = 2 * disk_x + 2 * static_cast<std::uint32_t>(half);
  kernels.my = 2 * disk_y + 2 * static_cast<std::uint32_t>(half);

  // The white classification, tile by tile: no plane of the opening is held
  // whole, only white_keep, which the tiles write whole.
  size_plane(c.white_keep, n, threads);
  const WhiteRunWindows windows = white_run_windows(x_dpi, y_dpi, c.min_width_dots);
  const Tiling opening_tiles(w, h, kernels.mx, kernels.my, 0, 0);
  const std::uint32_t workers = std::max<std::uint32_t>(1, std::min(threads, opening_tiles.count()));
  std::vector<OpeningTile> opening(workers);
  std::vector<std::uint64_t> thin_counts(workers, 0);
  parallel_for_row_blocks(opening_tiles.count(), threads,
                          [&](std::uint32_t first, std::uint32_t end, std::uint32_t worker) {
                            for (std::uint32_t t = first; t < end; ++t)
                              thin_counts[worker] +=
                                  opening[worker].run(c, kernels, opening_tiles.tile(t), windows, c.light_protection);
                          });
  opening = {};
  mask_row_extents(c.white_keep, w, h, c.white_keep_first, c.white_keep_last, threads);
  std::uint64_t thin = 0;
  for (const std::uint64_t k : thin_counts) thin += k;

  // The spread halo over the surroundings, within the radius, of thin white
  // kept. Without colour, or with colour everywhere, there is nothing to
  // spread from or into.
  use_choke_seed_chain(c, threads);
  if (colour_dots != 0 && colour_dots != n) {
    NearThin near;
    if (thin > 0) near.disk = &kernels.disk;
    run_spread(c, near, x_dpi, y_dpi, threads, 0, 0, true);
  }
  if (thin > 0)
    parallel_for_row_blocks(h, threads, [&](std::uint32_t first, std::uint32_t end, std::uint32_t) {
      std::uint8_t* keep = c.white_keep.data();
      std::size_t i = std::size_t{first} * w;
      const std::size_t e = std::size_t{end} * w;
      for (v16u8 v; i + 16 <= e; i += 16) {
        vector_load(v, keep + i);
        v |= reinterpret_cast<v16u8>(v == kKeepThin);
        vector_store(keep + i, v);
      }
      for (; i < e; ++i)
        if (keep[i] == kKeepThin) keep[i] = 255;
    });
}

void propagate_choke_seeds_reference(ChokeContext& c, const std::vector<std::uint8_t>& near_thin,
                                     std::uint32_t x_dpi, std::uint32_t y_dpi) {
  const std::size_t n = c.plane_size();
  const auto steps = choke_neighbour_steps(x_dpi, y_dpi);
  std::vector<float> dist(n, std::numeric_limits<float>::infinity());
  std::vector<std::int32_t> seed = choke_seed_plane(c);
  std::vector<SpreadEntry> heap;
  for (std::size_t i = 0; i < n; ++i) {
    if (seed[i] == static_cast<std::int32_t>(i)) {
      dist[i] = 0.0f;
      heap.emplace_back(0.0f, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i));
    }
  }
  run_spread_heap(c, steps, choke_reach_limit(c.radius_in, x_dpi, y_dpi), dist, seed, heap);
  for (std::size_t i = 0; i < n; ++i) set_choke_seed(c, i, seed[i]);
  const std::uint8_t* near = whole_plane_or_null(c, near_thin);
  if (near == nullptr) return;
  const float cut = c.radius_in + 1e-6f;
  for (std::size_t i = 0; i < n; ++i)
    if (free_dot(c, i) && near[i] != 0 && dist[i] <= cut && seed[i] != -1) set_choke_spread(c, i, true);
}

std::uint32_t choke_spread_margin_rows(float radius_in, std::uint32_t x_dpi, std::uint32_t y_dpi) {
  // A path no longer than the limit crosses at most limit x y_dpi rows (no
  // step that changes the row is shorter than one row); one step past the
  // limit is still written, and a row more covers the rounding.
  const double rows = std::ceil(static_cast<double>(choke_reach_limit(radius_in, x_dpi, y_dpi)) *
                                std::max<std::uint32_t>(1, y_dpi));
  return static_cast<std::uint32_t>(rows) + 2;
}

void propagate_choke_seeds(ChokeContext& c, const std::vector<std::uint8_t>& near_thin, std::uint32_t x_dpi,
                           std::uint32_t y_dpi, std::uint32_t threads, std::uint32_t band_rows,
                           std::uint32_t tile_columns) {
  NearThin near;
  near.plane = whole_plane_or_null(c, near_thin);
  run_spread(c, near, x_dpi, y_dpi, threads, band_rows, tile_columns, false);
}

}  // namespace qor
