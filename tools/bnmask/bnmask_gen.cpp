// Build-time generator of the blue-noise threshold tiles that the screening
// engine reads (the program never makes masks itself).
//
// Each tile is a void-and-cluster ranking on a torus: a Gaussian energy
// (sigma as given) of the set pixels is kept incrementally; the tightest
// cluster is the set pixel of highest energy, the largest void the free pixel
// of lowest energy. Both are found through per-8x8-block minima and a small
// tournament tree over the blocks, so one step costs a few hundred sequential
// reads instead of a scan of the tile. Ranks map to bytes as rank * 256 / N,
// so every byte value occurs equally often in a tile.
//
// Tile i is made from seed i, so a set of n masks is the first n tiles of a
// larger set: the tool makes the largest count once and writes every file.

#include "rip/screening/mask_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

std::uint64_t splitmix64(std::uint64_t& s) {
  std::uint64_t z = (s += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Tournament tree over per-block minima: the root names the block holding
// the smallest value.
class BlockTree {
 public:
  explicit BlockTree(std::uint32_t n_blocks) : n_blocks_(n_blocks), val_(n_blocks, kInf), arg_(n_blocks, 0) {
    while (leaves_ < n_blocks) leaves_ <<= 1;
    tree_.assign(2 * std::size_t(leaves_), 0);
  }
  void set_block(std::uint32_t b, float v, std::uint8_t arg) {
    val_[b] = v;
    arg_[b] = arg;
  }
  void rebuild() {
    for (std::uint32_t i = 0; i < leaves_; ++i) tree_[leaves_ + i] = i < n_blocks_ ? i : 0;
    for (std::uint32_t i = leaves_ - 1; i >= 1; --i) tree_[i] = better(tree_[2 * i], tree_[2 * i + 1]);
  }
  // Recomputes the ancestors of the given blocks (sorted, unique).
  void refresh(const std::vector<std::uint32_t>& blocks) {
    nodes_.clear();
    for (std::uint32_t b : blocks) nodes_.push_back((leaves_ + b) >> 1);
    while (!nodes_.empty()) {
      next_.clear();
      std::uint32_t last = 0;
      for (std::uint32_t n : nodes_) {
        if (n == last) continue;
        last = n;
        tree_[n] = better(tree_[2 * n], tree_[2 * n + 1]);
        if (n > 1) next_.push_back(n >> 1);
      }
      nodes_.swap(next_);
    }
  }
  std::uint32_t best_block() const { return tree_[1]; }
  std::uint8_t best_arg() const { return arg_[tree_[1]]; }

 private:
  std::uint32_t better(std::uint32_t a, std::uint32_t b) const {
    if (a >= n_blocks_) return b;
    if (b >= n_blocks_) return a;
    return val_[b] < val_[a] ? b : a;
  }
  std::uint32_t n_blocks_, leaves_ = 1;
  std::vector<float> val_;
  std::vector<std::uint8_t> arg_;
  std::vector<std::uint32_t> tree_, nodes_, next_;
};

class VoidAndCluster {
 public:
  VoidAndCluster(std::uint32_t w, std::uint32_t h, float sigma, std::uint64_t seed)
      : w_(w), h_(h), n_(w * h), bw_(w / 8), voids_(n_ / 64), clusters_(n_ / 64) {
    radius_ = std::max(1, static_cast<int>(std::ceil(3.0f * sigma)));
    radius_ = std::min<int>(radius_, static_cast<int>(std::min(w, h) / 2) - 1);
    span_ = 2 * radius_ + 1;
    for (int dy = -radius_; dy <= radius_; ++dy)
      for (int dx = -radius_; dx <= radius_; ++dx)
        taps_.push_back(std::exp(-static_cast<float>(dx * dx + dy * dy) / (2.0f * sigma * sigma)));
    xwin_.resize(span_);
    ywin_.resize(span_);
    row_cell_.resize(h_);
    col_cell_.resize(w_);
    for (std::uint32_t y = 0; y < h_; ++y) row_cell_[y] = (y >> 3) * bw_ * 64 + (y & 7) * 8;
    for (std::uint32_t x = 0; x < w_; ++x) col_cell_[x] = (x >> 3) * 64 + (x & 7);
    set_.assign(n_, 0);
    energy_.resize(n_);
    rng_ = seed * 0x2545f4914f6cdd1dull + 0x1234567ull;
    // A tiny random floor breaks the ties of an empty neighbourhood without
    // the index order showing through as a grid.
    for (auto& e : energy_) e = static_cast<float>(splitmix64(rng_) >> 40) * (1e-5f / 16777216.0f);
  }

  std::vector<std::uint8_t> run() {
    const std::uint32_t initial = std::max<std::uint32_t>(1, n_ / 10);
    for (std::uint32_t placed = 0; placed < initial;) {
      const std::uint32_t p = static_cast<std::uint32_t>(splitmix64(rng_) % n_);
      const std::uint32_t c = cell_of(p);
      if (!set_[c]) {
        add_energy(p, +1.0f);
        set_[c] = 1;
        ++placed;
      }
    }
    rebuild();
    // Swap the tightest cluster into the largest void until it is stable.
    for (std::uint32_t it = 0; it < 4 * n_; ++it) {
      const std::uint32_t c = cluster_cell();
      flip(c);
      const std::uint32_t v = void_cell();
      if (v == c) {
        flip(c);
        break;
      }
      flip(v);
    }
    std::vector<std::uint32_t> rank(n_, 0);  // by cell
    const std::vector<float> energy0 = energy_;
    const std::vector<std::uint8_t> set0 = set_;
    // Phase 1: rank the initial points by removing the tightest cluster.
    want_voids_ = false;
    for (std::uint32_t ones = initial; ones > 0; --ones) {
      const std::uint32_t c = cluster_cell();
      rank[c] = ones - 1;
      flip(c);
    }
    energy_ = energy0;
    set_ = set0;
    want_voids_ = true;
    want_clusters_ = false;
    rebuild();
    // Phases 2 and 3: fill the largest void until the tile is full. On a torus
    // the energy of the free pixels is a constant minus the energy of the set
    // ones, so the second half needs no role swap.
    for (std::uint32_t ones = initial; ones < n_; ++ones) {
      const std::uint32_t v = void_cell();
      rank[v] = ones;
      flip(v);
    }
    std::vector<std::uint8_t> tile(n_);
    for (std::uint32_t p = 0; p < n_; ++p)
      tile[p] = static_cast<std::uint8_t>((std::uint64_t(rank[cell_of(p)]) * 256) / n_);
    return tile;
  }

 private:
  // Energies and flags are stored by cell: 8x8 blocks, each block contiguous.
  std::uint32_t cell_of(std::uint32_t p) const { return row_cell_[p / w_] + col_cell_[p % w_]; }
  std::uint32_t pixel_of(std::uint32_t cell) const {
    const std::uint32_t b = cell / 64, i = cell % 64;
    return ((b / bw_) * 8 + i / 8) * w_ + (b % bw_) * 8 + i % 8;
  }
  std::uint32_t void_cell() const { return voids_.best_block() * 64 + voids_.best_arg(); }
  std::uint32_t cluster_cell() const { return clusters_.best_block() * 64 + clusters_.best_arg(); }

  void scan_block(std::uint32_t b) {
    const float* e = energy_.data() + std::size_t(b) * 64;
    const std::uint8_t* s = set_.data() + std::size_t(b) * 64;
    if (want_voids_) {
      float vmin = kInf;
      std::uint8_t varg = 0;
      for (std::uint32_t i = 0; i < 64; ++i) {
        const float vk = s[i] ? kInf : e[i];
        if (vk < vmin) {
          vmin = vk;
          varg = static_cast<std::uint8_t>(i);
        }
      }
      voids_.set_block(b, vmin, varg);
    }
    if (want_clusters_) {
      float cmin = kInf;
      std::uint8_t carg = 0;
      for (std::uint32_t i = 0; i < 64; ++i) {
        const float ck = s[i] ? -e[i] : kInf;
        if (ck < cmin) {
          cmin = ck;
          carg = static_cast<std::uint8_t>(i);
        }
      }
      clusters_.set_block(b, cmin, carg);
    }
  }
  void rebuild() {
    for (std::uint32_t b = 0; b < n_ / 64; ++b) scan_block(b);
    if (want_voids_) voids_.rebuild();
    if (want_clusters_) clusters_.rebuild();
  }

  void wrap_window(std::uint32_t p) {
    const std::uint32_t x0 = p % w_, y0 = p / w_;
    for (int i = 0; i < span_; ++i) {
      xwin_[i] = (x0 + w_ + static_cast<std::uint32_t>(i - radius_)) % w_;
      ywin_[i] = (y0 + h_ + static_cast<std::uint32_t>(i - radius_)) % h_;
    }
  }
  void add_energy(std::uint32_t p, float sign) {
    wrap_window(p);
    std::size_t t = 0;
    for (int j = 0; j < span_; ++j) {
      const std::uint32_t rc = row_cell_[ywin_[j]];
      for (int i = 0; i < span_; ++i, ++t) energy_[rc + col_cell_[xwin_[i]]] += sign * taps_[t];
    }
  }

  // Sets or clears the pixel of `cell` and brings energies and minima up to date.
  void flip(std::uint32_t cell) {
    const float sign = set_[cell] ? -1.0f : 1.0f;
    set_[cell] ^= 1;
    add_energy(pixel_of(cell), sign);
    dirty_.clear();
    for (int j = 0; j < span_; ++j) {
      const std::uint32_t y = ywin_[j];
      if (j != 0 && (y & 7) != 0) continue;
      std::uint32_t last = UINT32_MAX;
      for (int i = 0; i < span_; ++i) {
        const std::uint32_t b = (y >> 3) * bw_ + (xwin_[i] >> 3);
        if (b != last) dirty_.push_back(b);
        last = b;
      }
    }
    std::sort(dirty_.begin(), dirty_.end());
    dirty_.erase(std::unique(dirty_.begin(), dirty_.end()), dirty_.end());
    for (std::uint32_t b : dirty_) scan_block(b);
    if (want_voids_) voids_.refresh(dirty_);
    if (want_clusters_) clusters_.refresh(dirty_);
  }

  std::uint32_t w_, h_, n_, bw_;
  int radius_ = 1, span_ = 3;
  // Each ranking phase reads one of the two minima; the other is left stale.
  bool want_voids_ = true, want_clusters_ = true;
  std::vector<float> taps_;
  std::vector<float> energy_;
  std::vector<std::uint8_t> set_;
  std::uint64_t rng_;
  BlockTree voids_, clusters_;
  std::vector<std::uint32_t> dirty_, xwin_, ywin_, row_cell_, col_cell_;
};

bool parse_u32(std::string_view s, std::uint32_t& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool write_set(const std::filesystem::path& dir, std::uint32_t w, std::uint32_t h, std::uint32_t count,
               float sigma, std::uint32_t set_version, const std::vector<std::vector<std::uint8_t>>& tiles) {
  namespace mf = qor::mask_format;
  mf::Header hdr;
  hdr.tile_w = w;
  hdr.tile_h = h;
  hdr.n_masks = count;
  hdr.sigma = sigma;
  hdr.set_version = set_version;
  std::uint64_t hash = mf::kFnvOffsetBasis;
  for (std::uint32_t i = 0; i < count; ++i) hash = mf::fnv1a64(tiles[i].data(), tiles[i].size(), hash);
  hdr.payload_fnv1a64 = hash;
  std::uint8_t head[mf::kHeaderSize];
  mf::encode_header(hdr, head);
  const auto target = dir / mf::file_name(set_version, w, h, count, sigma);
  const auto temp = std::filesystem::path(target.string() + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(head), sizeof head);
    for (std::uint32_t i = 0; i < count; ++i)
      out.write(reinterpret_cast<const char*>(tiles[i].data()), static_cast<std::streamsize>(tiles[i].size()));
    out.flush();
    if (!out) {
      std::cerr << "bnmask_gen: cannot write " << temp << "\n";
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, target, ec);
  if (ec) {
    std::cerr << "bnmask_gen: cannot rename to " << target << ": " << ec.message() << "\n";
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}

int usage() {
  std::cerr << "usage: zelvo_bnmask_gen --out DIR [--size N] [--sigma S] [--set V] [--counts 6,9,12] [--threads T]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path out_dir;
  std::uint32_t size = 1024, set_version = 5, threads = 0;
  float sigma = 1.5f;
  std::vector<std::uint32_t> counts = {6, 9, 12};
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string_view v = argv[++i];
    if (a == "--out") {
      out_dir = std::string(v);
    } else if (a == "--size") {
      if (!parse_u32(v, size)) return usage();
    } else if (a == "--set") {
      if (!parse_u32(v, set_version)) return usage();
    } else if (a == "--threads") {
      if (!parse_u32(v, threads)) return usage();
    } else if (a == "--sigma") {
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), sigma);
      if (ec != std::errc() || p != v.data() + v.size() || !(sigma > 0.0f)) return usage();
    } else if (a == "--counts") {
      counts.clear();
      std::size_t start = 0;
      while (start <= v.size()) {
        const std::size_t comma = std::min(v.find(',', start), v.size());
        std::uint32_t c = 0;
        if (!parse_u32(v.substr(start, comma - start), c) || c == 0) return usage();
        counts.push_back(c);
        start = comma + 1;
      }
    } else {
      return usage();
    }
  }
  if (out_dir.empty() || counts.empty()) return usage();
  if (size < 16 || size % 8 != 0 || size > 8192) {
    std::cerr << "bnmask_gen: --size must be a multiple of 8 in 16..8192\n";
    return 2;
  }
  const std::uint32_t n_tiles = *std::max_element(counts.begin(), counts.end());
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = std::min(threads, n_tiles);

  std::vector<std::vector<std::uint8_t>> tiles(n_tiles);
  std::vector<std::thread> pool;
  for (std::uint32_t t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (std::uint32_t i = t; i < n_tiles; i += threads)
        tiles[i] = VoidAndCluster(size, size, sigma, i + 1).run();
    });
  }
  for (auto& th : pool) th.join();

  std::error_code ec;
  std::filesystem::create_directories(out_dir, ec);
  for (std::uint32_t c : counts)
    if (!write_set(out_dir, size, size, c, sigma, set_version, tiles)) return 1;
  return 0;
}
