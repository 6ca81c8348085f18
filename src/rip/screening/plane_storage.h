#pragma once

// Storage of the strip-sized planes of the choke analysis. Internal to the
// screening engine.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "platform/memory_advice.h"
#include "rip/screening/parallel_rows.h"

namespace qor {

// `plane` as n copies of `value`. Fresh storage is advised for huge pages
// before its first touch: the planes are written whole, and faulting ~100 MB
// in base pages one by one cost more than the analysis itself. Storage large
// enough is reused as it is.
template <class T>
void assign_plane(std::vector<T>& plane, std::size_t n, T value) {
  if (plane.capacity() < n) {
    std::vector<T> fresh;
    fresh.reserve(n);
    advise_huge_pages(fresh.data(), n * sizeof(T));
    plane = std::move(fresh);
  }
  plane.assign(n, value);
}

// The same on `threads` row threads: storage that already holds n or more
// elements (a plane kept from the last strip) is filled on them, and the
// pages of fresh storage are first touched on them (the system clears a page
// when it is first touched). ~100 MB filled or cleared on one thread held up
// the row threads waiting on it.
template <class T>
void assign_plane(std::vector<T>& plane, std::size_t n, T value, std::uint32_t threads) {
  static_assert(std::is_trivially_copyable_v<T>);
  constexpr std::size_t kChunk = std::size_t{256} << 10;
  if (plane.size() >= n && threads > 1) {
    plane.resize(n);
    T* data = plane.data();
    parallel_for_row_blocks(static_cast<std::uint32_t>((n + kChunk - 1) / kChunk), threads,
                            [&](std::uint32_t first, std::uint32_t end, std::uint32_t) {
                              std::fill(data + std::size_t{first} * kChunk,
                                        data + std::min(n, std::size_t{end} * kChunk), value);
                            });
    return;
  }
  if (plane.capacity() < n && threads > 1) {
    std::vector<T> fresh;
    fresh.reserve(n);
    advise_huge_pages(fresh.data(), n * sizeof(T));
    constexpr std::size_t kPage = 4096;
    auto* bytes = reinterpret_cast<unsigned char*>(fresh.data());
    const std::size_t size = n * sizeof(T);
    parallel_for_row_blocks(static_cast<std::uint32_t>((size + kChunk - 1) / kChunk), threads,
                            [&](std::uint32_t first, std::uint32_t end, std::uint32_t) {
                              const std::size_t to = std::min(size, std::size_t{end} * kChunk);
                              for (std::size_t at = std::size_t{first} * kChunk; at < to; at += kPage) bytes[at] = 0;
                            });
    plane = std::move(fresh);
  }
  assign_plane(plane, n, value);
}

// `plane` as n elements that the caller then writes whole: storage kept from
// the last strip that holds n or more is only cut to n, any other is made
// as assign_plane makes it (zeros, fresh pages touched on `threads` row
// threads).
template <class T>
void size_plane(std::vector<T>& plane, std::size_t n, std::uint32_t threads) {
  if (plane.size() >= n)
    plane.resize(n);
  else
    assign_plane(plane, n, T{}, threads);
}

}  // namespace qor
