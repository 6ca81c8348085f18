#pragma once

// The process-wide caches of the vector nest build: a map from key text to a
// value with a bounded size, the oldest first insertion leaving first. A hit
// does not refresh a key, and re-storing a key keeps its place. One mutex
// guards the map, the order and the counters for each whole call, copies
// included.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qor {

struct FifoCacheCounters {
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
  std::uint64_t stores = 0;
  std::uint64_t evictions = 0;
  std::uint64_t entries = 0;
};

template <class Value>
class FifoCache {
 public:
  explicit FifoCache(std::size_t capacity) : capacity_(capacity) {}
  FifoCache(const FifoCache&) = delete;
  FifoCache& operator=(const FifoCache&) = delete;

  // On a hit, a copy of the stored value; on a miss `out` is left alone.
  bool lookup(const std::string& key, Value& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto hit = entries_.find(key);
    if (hit == entries_.end()) {
      ++counters_.misses;
      return false;
    }
    ++counters_.hits;
    out = hit->second;
    return true;
  }

  void store(const std::string& key, const Value& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool inserted = entries_.insert_or_assign(key, value).second;
    ++counters_.stores;
    if (inserted) order_.push_back(key);
    while (entries_.size() > capacity_ && !order_.empty()) {
      if (entries_.erase(order_.front()) > 0) ++counters_.evictions;
      order_.pop_front();
    }
  }

  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
  }

  FifoCacheCounters counters() {
    std::lock_guard<std::mutex> lock(mutex_);
    FifoCacheCounters c = counters_;
    c.entries = entries_.size();
    return c;
  }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::unordered_map<std::string, Value> entries_;
  std::deque<std::string> order_;  // first insertion first
  FifoCacheCounters counters_;
};

}  // namespace qor
