/*
 * Answers batches of NFP requests, each from the cache's own map, from a store shared with other
 * caches, or by computing it. Two keys lead to a result: an exact one made of the request's ids
 * and rotations, looked up first, and a canonical one made of the shapes themselves, which lets
 * differently named copies share one polygon set. The cache takes no lock around its own maps, so
 * one thread at a time uses it; threads cooperate through the store, which does lock. There a
 * caller claims a key, and then either receives the set, computes and offers it, or waits for the
 * thread that does. Grown sets follow the same claim, offer and wait steps, keyed by the set they
 * were grown from and the margin.
 */
#include "nesting/contour/internal/nfp_cache.h"

#include "core/stopwatch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_set>

namespace qor {

namespace {

using Clock = std::chrono::steady_clock;

// Start value and multiplier of 32-bit FNV-1a.
constexpr std::uint32_t kFnvOffset = 2166136261u;
constexpr std::uint32_t kFnvPrime = 16777619u;

// Continues the hash in h, so text fed in pieces hashes like the joined text. The cast keeps bytes
// above 127 from being sign-extended into the upper bits; the product wraps modulo 2^32.
void fnv1a(std::uint32_t& h, const std::string& bytes) {
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= kFnvPrime;
  }
}

// A batch's requests that share one canonical key and wait for one computation.
struct PendingEntry {
  // Points into the caller's request vector, which outlives the batch.
  const NfpRequest* request = nullptr;
  std::string canonical_key;
  // Runs parallel to indices: exact_keys[j] belongs to request indices[j], and the first of both
  // is the request that gets computed.
  std::vector<std::string> exact_keys;
  std::vector<std::size_t> indices;
};

}  // namespace

// Rounds to four decimals and strips trailing zeros, so values that differ only by noise print
// alike: 12.34567 gives "12.3457" and 0.5 gives "0.5". NaN and infinities give "0".
std::string format_nfp_key_number(double value) {
  if (!std::isfinite(value)) return "0";
  // Whole numbers (the usual rotations) print the same without the rounding and printf.
  if (std::fabs(value) < 1e9 && value == std::trunc(value)) return std::to_string(static_cast<long long>(value));
  const double scaled = value * 10000.0;
  // Past the range where the scaling stays finite the value has no decimals left to round.
  const double rounded = std::isfinite(scaled) ? std::round(scaled) / 10000.0 : value;
  // The largest double has 309 digits before the point; with sign, point and four decimals it
  // still fits.
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%.4f", rounded);
  std::string text(buffer);
  while (text.size() >= 2 && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  // A small negative value such as -0.00001 rounds to "-0.0000" and is stripped to "-0"; it must
  // give the same key as zero.
  if (text == "-0") text = "0";
  return text;
}

// Escapes text for a JSON string, so that a quote or backslash in an id cannot end the field early
// and make two different requests spell the same key.
std::string escape_nfp_key_text(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (const char c : text) {
    // Taken as unsigned because char may be signed: UTF-8 bytes would otherwise count as below 32
    // and be escaped.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (byte < 32) {
          char code[8];
          std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(byte));
          out += code;
        } else {
          out += c;
        }
    }
  }
  return out;
}

// Builds the key as JSON text with a fixed field order, since keys are compared as plain strings.
// Both angles are normalized first, so equivalent rotations meet in one key.
std::string nfp_cache_key_json(const std::string& a, const std::string& b, bool inside, double a_rotation,
                               double b_rotation) {
  std::string key = "{\"A\":";
  // The id "-1" is written as a bare number, without quotes: {"A":-1,"B":"p1",...}.
  if (a == "-1") {
    key += a;
  } else {
    key += '"';
    key += escape_nfp_key_text(a);
    key += '"';
  }
  key += ",\"B\":\"";
  key += escape_nfp_key_text(b);
  key += "\",\"inside\":";
  key += inside ? "true" : "false";
  key += ",\"Arotation\":";
  key += format_nfp_key_number(normalize_angle_degrees(a_rotation));
  key += ",\"Brotation\":";
  key += format_nfp_key_number(normalize_angle_degrees(b_rotation));
  key += '}';
  return key;
}

// Holds ids and rotations but no geometry, so an id has to keep naming the same shape while a
// cache is in use.
std::string nfp_request_key(const NfpRequest& request) {
  return nfp_cache_key_json(request.a_id, request.b_id, request.inside, request.a_rotation, request.b_rotation);
}

// Name, point count and a hash of the sanitized ring, for example "sq|4|" and up to eight hex
// digits. Coordinates enter at four decimals, so smaller differences do not separate shapes. The
// name is part of the key: equal rings share it only under the same source id, or the same id when
// there is none. Empty when no points survive the sanitizing.
std::string nfp_shape_geometry_key(const NfpShape& shape) {
  const Polygon p = sanitize_polygon(shape.polygon);
  if (p.empty()) return {};
  const std::string& name = shape.source_id.empty() ? shape.id : shape.source_id;
  const std::string count = std::to_string(p.size());
  std::uint32_t h = kFnvOffset;
  fnv1a(h, name);
  fnv1a(h, "|" + count + "|");
  std::string point;
  for (const PointD& q : p) {
    // The comma and semicolon keep neighbouring numbers apart; without them 1,23 and 12,3 would
    // hash alike.
    point = format_nfp_key_number(q.x);
    point += ',';
    point += format_nfp_key_number(q.y);
    point += ';';
    fnv1a(h, point);
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(h));
  return name + "|" + count + "|" + hex;
}

// A key set on the shape wins without a look at its polygon, so shapes given the same key must
// have the same outline. The fallback serves only shapes whose ring sanitizes to nothing.
std::string nfp_shape_key(const NfpShape& shape, const std::string& fallback) {
  if (!shape.key.empty()) return shape.key;
  std::string geometry = nfp_shape_geometry_key(shape);
  return geometry.empty() ? fallback : geometry;
}

// For inside requests the fixed shape is replaced by "-1" and its outline does not enter the key,
// so a cache or store must serve a single bin outline.
std::string nfp_canonical_key(const NfpRequest& request) {
  const std::string a = request.inside ? std::string("-1") : nfp_shape_key(request.a, request.a_id);
  return nfp_cache_key_json(a, nfp_shape_key(request.b, request.b_id), request.inside, request.a_rotation,
                            request.b_rotation);
}

std::string format_nfp_cache_stats(const NfpCacheStats& s) {
  return "requested=" + std::to_string(s.requested) + ", unique=" + std::to_string(s.unique) +
         ", generated=" + std::to_string(s.generated) + ", cacheHits=" + std::to_string(s.cacheHits) +
         ", canonicalHits=" + std::to_string(s.canonicalHits) + ", canonicalized=" + std::to_string(s.canonicalized) +
         ", cacheSize=" + std::to_string(s.cacheSize) + ", generation_ms=" + std::to_string(s.generation_ms) +
         ", elapsed_ms=" + std::to_string(s.elapsed_ms);
}

// Counts by address, because one set is usually stored under its canonical key and under several
// exact keys.
std::size_t NfpCache::stored_polygon_sets() const {
  std::unordered_set<const PolygonSet*> distinct;
  for (const auto& entry : entries_) distinct.insert(entry.second.get());
  return distinct.size();
}

// Looks up and marks the key under one lock, so only one caller at a time is told that the work is
// its own. The answer is the set, or null with true (compute it), or null with false (another
// thread is at it, call wait). Whoever gets true must call offer, also after a failure, or the
// waiting threads never wake.
NfpSharedStore::Claim NfpSharedStore::claim(const std::string& canonical_key) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (const auto found = entries_.find(canonical_key); found != entries_.end()) return {found->second, false};
  return {nullptr, computing_.insert(canonical_key).second};
}

// Null when the computing thread offered nothing; the caller then has to compute for itself.
std::shared_ptr<const PolygonSet> NfpSharedStore::wait(const std::string& canonical_key) {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return computing_.count(canonical_key) == 0; });
  const auto found = entries_.find(canonical_key);
  return found == entries_.end() ? nullptr : found->second;
}

// Ends a claim. A null set stores nothing but still releases the key, so a later claim can try
// again.
void NfpSharedStore::offer(const std::string& canonical_key, std::shared_ptr<const PolygonSet> polygons) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (polygons) entries_.emplace(canonical_key, std::move(polygons));
    // Released under the same lock that stored the set, so a waiter that sees the key free also
    // finds its result.
    computing_.erase(canonical_key);
  }
  // Waiters for different keys, and for grown sets, share this condition variable; waking just one
  // could wake the wrong one.
  done_.notify_all();
}

namespace {

bool same_margin(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// The caller must hold mutex_, and the pointer is good only until it lets go: adding or erasing
// entries can move them.
NfpSharedStore::GrownEntry* NfpSharedStore::find_grown(const std::shared_ptr<const PolygonSet>& stored,
                                                       double margin) {
  const auto found = grown_.find(stored.get());
  if (found == grown_.end()) return nullptr;
  for (GrownEntry& e : found->second) {
    if (e.stored == stored && same_margin(e.margin, margin)) return &e;
  }
  return nullptr;
}

// An entry with a null grown set marks work in progress. A caller that finds one gets null and
// false and should call wait_grown; the caller that adds it must end it with offer_grown.
NfpSharedStore::Claim NfpSharedStore::claim_grown(const std::shared_ptr<const PolygonSet>& stored, double margin) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (const GrownEntry* e = find_grown(stored, margin)) return {e->grown, false};
  grown_[stored.get()].push_back({stored, margin, nullptr});
  return {nullptr, true};
}

std::shared_ptr<const PolygonSet> NfpSharedStore::wait_grown(const std::shared_ptr<const PolygonSet>& stored,
                                                             double margin) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::shared_ptr<const PolygonSet> out;
  done_.wait(lock, [&] {
    // Looked up anew at each wake, since the entries may have moved while the lock was released.
    const GrownEntry* e = find_grown(stored, margin);
    if (e == nullptr) return true;  // the maker gave up: the caller makes its own
    out = e->grown;
    return out != nullptr;
  });
  return out;
}

// Fills the entry made by claim_grown. A null set erases it instead, which sends the waiters off
// to make their own and lets the next claim start over.
void NfpSharedStore::offer_grown(const std::shared_ptr<const PolygonSet>& stored, double margin,
                                 std::shared_ptr<const PolygonSet> grown) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<GrownEntry>& made = grown_[stored.get()];
    for (auto e = made.begin(); e != made.end(); ++e) {
      if (e->stored != stored || !same_margin(e->margin, margin)) continue;
      if (grown) {
        e->grown = std::move(grown);
      } else {
        made.erase(e);
      }
      // Needed after the erase, which invalidates the iterator.
      break;
    }
  }
  done_.notify_all();
}

NfpBatchResult NfpCache::get(const std::vector<NfpRequest>& requests) { return answer(requests, nullptr); }

// Hands out the cached sets themselves, by request index, and leaves the polygons of the results
// empty; a failed request gets null. The other overload copies the polygons into each result.
NfpBatchResult NfpCache::get(const std::vector<NfpRequest>& requests,
                             std::vector<std::shared_ptr<const PolygonSet>>& shared) {
  return answer(requests, &shared);
}

std::shared_ptr<const PolygonSet> NfpCache::grown(const std::shared_ptr<const PolygonSet>& stored, double margin,
                                                  PolygonSet (*grow)(const PolygonSet&, double)) {
  return grown_all({stored}, margin, grow).front();
}

// Answers in the order of `stored`, with null for a null input. The first pass finishes everything
// it can claim and offers it at once; only then does the second wait for other threads. No thread
// thus waits while holding an open claim, so two caches that need each other's sets cannot block
// one another.
std::vector<std::shared_ptr<const PolygonSet>> NfpCache::grown_all(
    const std::vector<std::shared_ptr<const PolygonSet>>& stored, double margin,
    PolygonSet (*grow)(const PolygonSet&, double), const std::function<void()>& before_each) {
  std::vector<std::shared_ptr<const PolygonSet>> out(stored.size());
  // Looks in this cache's own map, whose key is the address of the stored set and so identifies it
  // only while that set is alive.
  const auto held = [&](std::size_t i) {
    if (const auto found = grown_.find(stored[i].get()); found != grown_.end()) {
      for (const auto& [m, set] : found->second) {
        if (same_margin(m, margin)) {
          out[i] = set;
          return true;
        }
      }
    }
    return false;
  };
  const auto keep = [&](std::size_t i, std::shared_ptr<const PolygonSet> set) {
    grown_[stored[i].get()].emplace_back(margin, set);
    out[i] = std::move(set);
  };
  const auto make = [&](std::size_t i) { return std::make_shared<const PolygonSet>(grow(*stored[i], margin)); };
  std::vector<std::size_t> waiting;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    // Runs before the claim, so an exception thrown from it leaves no claim open.
    if (before_each) before_each();
    if (!stored[i] || held(i)) continue;
    if (store_ == nullptr) {
      keep(i, make(i));
      continue;
    }
    NfpSharedStore::Claim claim = store_->claim_grown(stored[i], margin);
    if (claim.polygons) {
      keep(i, std::move(claim.polygons));
    } else if (!claim.mine) {
      waiting.push_back(i);
    } else {
      std::shared_ptr<const PolygonSet> set;
      try {
        set = make(i);
      } catch (...) {
        // Withdraws the claim before the exception leaves; otherwise threads in wait_grown would
        // wait forever.
        store_->offer_grown(stored[i], margin, nullptr);
        throw;
      }
      store_->offer_grown(stored[i], margin, set);
      keep(i, std::move(set));
    }
  }
  for (const std::size_t i : waiting) {
    if (before_each) before_each();
    if (held(i)) continue;  // the same set came twice
    std::shared_ptr<const PolygonSet> set = store_->wait_grown(stored[i], margin);
    // A set made here was not claimed, so it stays in this cache and is not offered to the store.
    keep(i, set ? std::move(set) : make(i));  // its maker failed: as a cache of its own would
  }
  return out;
}

// Works in three steps: answer what the cache holds and group the rest by canonical key, obtain
// one set per group, then hand it to every request of the group. Requests with canonical keys K,
// K, L in an empty cache make two groups, with unique 2 and canonicalized 1. Each request counts
// once as a cache hit, unique or canonicalized, so these three add up to requested.
NfpBatchResult NfpCache::answer(const std::vector<NfpRequest>& requests,
                                std::vector<std::shared_ptr<const PolygonSet>>* shared) {
  const auto start = Clock::now();
  NfpBatchResult batch;
  batch.results.resize(requests.size());
  if (shared != nullptr) shared->assign(requests.size(), nullptr);
  NfpCacheStats& stats = batch.stats;
  stats.requested = requests.size();

  std::vector<PendingEntry> pending;
  std::unordered_map<std::string, std::size_t> pending_by_canonical;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    NfpResult& result = batch.results[i];
    result.key = nfp_request_key(requests[i]);
    result.canonical_key = nfp_canonical_key(requests[i]);

    if (const auto exact = entries_.find(result.key); exact != entries_.end()) {
      result.ok = true;
      result.cache_hit = true;
      if (shared != nullptr) {
        (*shared)[i] = exact->second;
      } else {
        result.polygons = *exact->second;
      }
      ++stats.cacheHits;
      continue;
    }
    if (const auto canonical = entries_.find(result.canonical_key); canonical != entries_.end()) {
      result.ok = true;
      result.cache_hit = true;
      result.canonical_hit = true;
      std::shared_ptr<const PolygonSet> set = canonical->second;  // the emplace below may rehash
      if (shared != nullptr) {
        (*shared)[i] = set;
      } else {
        result.polygons = *set;
      }
      // Also filed under the exact key, so the same request is an exact hit next time.
      entries_.emplace(result.key, std::move(set));
      ++stats.cacheHits;
      ++stats.canonicalHits;
      continue;
    }
    // An earlier request of this batch already waits for the same geometry; join its group instead
    // of computing twice.
    if (const auto open = pending_by_canonical.find(result.canonical_key); open != pending_by_canonical.end()) {
      PendingEntry& entry = pending[open->second];
      entry.exact_keys.push_back(result.key);
      entry.indices.push_back(i);
      result.shared = true;
      ++stats.canonicalized;
      continue;
    }
    // Must come before the push_back: the size is then the index the new entry will get. An index
    // stays valid when the vector grows, a pointer would not.
    pending_by_canonical.emplace(result.canonical_key, pending.size());
    pending.push_back({&requests[i], result.canonical_key, {result.key}, {i}});
    ++stats.unique;
  }

  const auto generation_start = Clock::now();
  // Computed (or found in the store) per pending entry. With a store, an
  // entry another thread is computing waits until the others are done, so
  // threads that start on the same pairs split the work between them.
  std::vector<NfpResult> computed(pending.size());
  std::vector<std::shared_ptr<const PolygonSet>> sets(pending.size());
  // Leaves sets[e] null when the computation fails, which the offer and the distribution below
  // both rely on.
  const auto compute = [&](std::size_t e) {
    const PendingEntry& entry = pending[e];
    NfpResult& r = computed[e];
    r = compute_nfp(*entry.request, entry.exact_keys.front(), entry.canonical_key, sides_);
    if (!r.ok) return;
    if (shared != nullptr) {
      sets[e] = std::make_shared<const PolygonSet>(std::move(r.polygons));
      r.polygons.clear();  // a moved-from set is not promised to be empty
    } else {
      // A copy, because the results of this mode carry their own polygons as well.
      sets[e] = std::make_shared<const PolygonSet>(r.polygons);
    }
  };
  const auto found = [&](std::size_t e, std::shared_ptr<const PolygonSet> polygons) {
    // Another cache of the store computed it: the same answer, no work.
    NfpResult& r = computed[e];
    r.ok = true;
    r.key = pending[e].exact_keys.front();
    r.canonical_key = pending[e].canonical_key;
    if (shared == nullptr) r.polygons = *polygons;
    sets[e] = std::move(polygons);
  };
  std::vector<std::size_t> waiting;
  // Each claim is computed and offered before the next is made, and waiting comes last, so no
  // thread waits while others depend on it.
  for (std::size_t e = 0; e < pending.size(); ++e) {
    if (store_ == nullptr) {
      compute(e);
      continue;
    }
    NfpSharedStore::Claim claim = store_->claim(pending[e].canonical_key);
    if (claim.polygons) {
      found(e, std::move(claim.polygons));
    } else if (!claim.mine) {
      waiting.push_back(e);
    } else {
      try {
        compute(e);
      } catch (...) {
        // An exception must not leave the key claimed, or the threads waiting for it would never
        // return.
        store_->offer(pending[e].canonical_key, nullptr);
        throw;
      }
      // Null after a failed computation: the waiters are released and try for themselves.
      store_->offer(pending[e].canonical_key, sets[e]);
    }
  }
  for (const std::size_t e : waiting) {
    std::shared_ptr<const PolygonSet> polygons = store_->wait(pending[e].canonical_key);
    if (polygons) {
      found(e, std::move(polygons));
    } else {
      compute(e);  // the other thread's attempt failed: try again, as a later batch would
    }
  }

  for (std::size_t e = 0; e < pending.size(); ++e) {
    const PendingEntry& entry = pending[e];
    NfpResult r = std::move(computed[e]);
    const std::shared_ptr<const PolygonSet>& polygons = sets[e];
    // Sets taken from the store count as generated too, since they are new to this cache.
    r.generated = r.ok;
    // Failures are not stored, so a later batch tries them again.
    if (r.ok) {
      entries_[entry.canonical_key] = polygons;
      for (const std::string& key : entry.exact_keys) entries_[key] = polygons;
      ++stats.generated;
    }
    for (std::size_t j = 0; j < entry.indices.size(); ++j) {
      if (shared != nullptr) (*shared)[entry.indices[j]] = polygons;
      NfpResult& out = batch.results[entry.indices[j]];
      // The last request of the group takes the result by move and the earlier ones copy it, so a
      // group of one copies nothing.
      if (j + 1 == entry.indices.size()) {
        out = std::move(r);
      } else {
        out = r;
      }
      out.shared = j != 0;
      // The assignment above brought the key of the group's first request; each result gets its
      // own back.
      out.key = entry.exact_keys[j];
      out.canonical_key = entry.canonical_key;
    }
  }
  // Includes the time spent waiting for other threads and handing out the results.
  stats.generation_ms = whole_ms_since(generation_start);
  // Counts keys, not sets: one set under a canonical and two exact keys adds three.
  stats.cacheSize = entries_.size();
  stats.elapsed_ms = whole_ms_since(start);
  return batch;
}

}  // namespace qor
