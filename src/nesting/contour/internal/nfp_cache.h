#pragma once

// Answers whole batches of no-fit polygon requests. Each request is looked up
// by its exact key (instance ids and rotations), then by its canonical key
// (shape keys and rotations, so copies of one shape and every bin request of
// one part at one rotation meet); the requests still missing are merged by
// canonical key and each distinct one is computed once. One generated polygon
// set is kept per NFP and shared by all its keys. No lock: one thread at a
// time uses one cache.

#include "nesting/contour/internal/no_fit_polygon.h"

#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qor {

struct NfpCacheStats {
  std::uint64_t requested = 0;
  std::uint64_t unique = 0;         // distinct canonical keys that had to be generated
  std::uint64_t generated = 0;      // of those, generated successfully
  std::uint64_t cacheHits = 0;      // exact or canonical key
  std::uint64_t canonicalHits = 0;  // of the hits, through the canonical key
  std::uint64_t canonicalized = 0;  // merged into an earlier request of the batch
  std::uint64_t cacheSize = 0;      // entries after the batch
  std::uint64_t elapsed_ms = 0;
  std::uint64_t generation_ms = 0;
};

struct NfpBatchResult {
  std::vector<NfpResult> results;  // one per request, in request order
  NfpCacheStats stats;
};

// NFPs computed by any of several caches, shared between the threads that
// own them: a cache that misses a canonical key asks here before it
// computes, and offers what it computed. Within one run a canonical key
// names one pair of outlines at their rotations, so whichever thread
// computed an entry, its polygons are the same. Locked.
class NfpSharedStore {
 public:
  struct Claim {
    std::shared_ptr<const PolygonSet> polygons;  // stored already
    bool mine = false;  // not stored and nobody computing it: the caller computes it and offers
  };
  Claim claim(const std::string& canonical_key);
  // Once nobody computes the key: its polygons, null when none were stored.
  std::shared_ptr<const PolygonSet> wait(const std::string& canonical_key);
  // Ends the caller's claim; null polygons (a failed NFP) store nothing.
  void offer(const std::string& canonical_key, std::shared_ptr<const PolygonSet> polygons);

  // The same for the grown sets made of stored sets (NfpCache::grown): one
  // per set and margin for all the caches, the first to ask makes it. The
  // entry holds the set it was made of, so its address names no other set.
  Claim claim_grown(const std::shared_ptr<const PolygonSet>& stored, double margin);
  std::shared_ptr<const PolygonSet> wait_grown(const std::shared_ptr<const PolygonSet>& stored, double margin);
  void offer_grown(const std::shared_ptr<const PolygonSet>& stored, double margin,
                   std::shared_ptr<const PolygonSet> grown);

 private:
  struct GrownEntry {
    std::shared_ptr<const PolygonSet> stored;
    double margin = 0.0;
    std::shared_ptr<const PolygonSet> grown;  // null while being made
  };
  GrownEntry* find_grown(const std::shared_ptr<const PolygonSet>& stored, double margin);

  std::mutex mutex_;
  std::condition_variable done_;
  std::unordered_map<std::string, std::shared_ptr<const PolygonSet>> entries_;
  std::unordered_set<std::string> computing_;
  std::unordered_map<const PolygonSet*, std::vector<GrownEntry>> grown_;
};

class NfpCache {
 public:
  NfpCache() = default;
  // Computed NFPs come from and go to the store too; it must outlive the cache.
  explicit NfpCache(NfpSharedStore* store) : store_(store) {}

  // Never throws for bad geometry; failed NFPs are reported per request and
  // not stored, so a later batch tries them again.
  NfpBatchResult get(const std::vector<NfpRequest>& requests);
  // The same batch with no polygons copied into the results: shared[i] is
  // the cache's own set for request i, null where it failed.
  NfpBatchResult get(const std::vector<NfpRequest>& requests, std::vector<std::shared_ptr<const PolygonSet>>& shared);
  // grow(*stored) made once per stored set and margin and kept as long as
  // the cache: a set the cache gave out never changes, so neither does what
  // was made of it.
  std::shared_ptr<const PolygonSet> grown(const std::shared_ptr<const PolygonSet>& stored, double margin,
                                          PolygonSet (*grow)(const PolygonSet&, double));
  // grown() of each set (null stays null), before_each (when set) called
  // before each set is looked at, so it may throw to stop. With a store, a
  // set another cache is growing is waited for after the rest are made, so
  // threads that ask for the same sets split the work between them.
  std::vector<std::shared_ptr<const PolygonSet>> grown_all(
      const std::vector<std::shared_ptr<const PolygonSet>>& stored, double margin,
      PolygonSet (*grow)(const PolygonSet&, double), const std::function<void()>& before_each = {});

  std::size_t size() const { return entries_.size(); }
  bool contains(const std::string& key) const { return entries_.count(key) != 0; }
  // Distinct polygon sets held; each generated NFP counts once however many keys name it.
  std::size_t stored_polygon_sets() const;

 private:
  NfpBatchResult answer(const std::vector<NfpRequest>& requests, std::vector<std::shared_ptr<const PolygonSet>>* shared);

  std::unordered_map<std::string, std::shared_ptr<const PolygonSet>> entries_;
  std::unordered_map<const PolygonSet*, std::vector<std::pair<double, std::shared_ptr<const PolygonSet>>>> grown_;
  NfpSideMemo sides_;  // what the outside NFPs of the cache's batches computed per side
  NfpSharedStore* store_ = nullptr;
};

// {"A":<a>,"B":"<b>","inside":<bool>,"Arotation":<ra>,"Brotation":<rb>}, with
// a written bare when it is exactly -1 and rotations normalized first.
std::string nfp_cache_key_json(const std::string& a, const std::string& b, bool inside, double a_rotation,
                               double b_rotation);
// Rounded to 4 decimals, trailing zeros and point removed, "-0" as "0",
// non-finite as "0".
std::string format_nfp_key_number(double value);
// JSON string escaping; other control bytes as \u00xx (lower-case hex).
std::string escape_nfp_key_text(const std::string& text);

std::string nfp_request_key(const NfpRequest& request);
std::string nfp_canonical_key(const NfpRequest& request);
// The explicit key, else the geometry key, else the fallback.
std::string nfp_shape_key(const NfpShape& shape, const std::string& fallback);
// name "|" point count "|" FNV-1a hash of the sanitized, unrotated outline in
// upper-case hex; empty when the outline is empty.
std::string nfp_shape_geometry_key(const NfpShape& shape);

// "requested=2, unique=1, ..., generation_ms=0, elapsed_ms=0".
std::string format_nfp_cache_stats(const NfpCacheStats& stats);

}  // namespace qor
