#include "nesting/contour/internal/nfp_cache.h"

#include "support/polygon_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace qor {
namespace {

using test::rect_ring;

NfpShape bin_shape(Polygon polygon = rect_ring(0, 0, 20, 20)) { return {"-1", "bin", "", std::move(polygon)}; }

// Copy n of source shape p, keyed by the source id as the part instances are.
NfpShape copy_of(const std::string& source, int n, Polygon polygon = rect_ring(0, 0, 2, 3)) {
  return {source + "#" + std::to_string(n), source, source, std::move(polygon)};
}

NfpRequest inside(const NfpShape& part, double rotation, NfpShape bin = bin_shape()) {
  NfpRequest r;
  r.a_id = "-1";
  r.b_id = part.id;
  r.inside = true;
  r.b_rotation = rotation;
  r.a = std::move(bin);
  r.b = part;
  return r;
}

NfpRequest outside(const NfpShape& a, double ra, const NfpShape& b, double rb) {
  NfpRequest r;
  r.a_id = a.id;
  r.b_id = b.id;
  r.a_rotation = ra;
  r.b_rotation = rb;
  r.a = a;
  r.b = b;
  return r;
}

TEST(NfpKeys, KeyText) {
  EXPECT_EQ(nfp_request_key(inside(copy_of("p", 2), 90)),
            R"({"A":-1,"B":"p#2","inside":true,"Arotation":0,"Brotation":90})");
  // Only an A of exactly -1 goes bare; B is always quoted.
  EXPECT_EQ(nfp_cache_key_json("-1x", "-1", false, -90, 450),
            R"({"A":"-1x","B":"-1","inside":false,"Arotation":270,"Brotation":90})");
  EXPECT_EQ(nfp_cache_key_json("a\"b", "c\\d\n", false, 0, 0),
            R"({"A":"a\"b","B":"c\\d\n","inside":false,"Arotation":0,"Brotation":0})");

  // Equal after normalizing and rounding to 4 decimals.
  const auto key = [](double rotation) { return nfp_cache_key_json("-1", "p#1", true, 0, rotation); };
  EXPECT_EQ(key(0), key(360));
  EXPECT_EQ(key(90), key(90.00004));
  EXPECT_NE(key(90), key(90.0001));
}

TEST(NfpKeys, NumbersAndEscapes) {
  struct Number {
    double v;
    const char* want;
  } numbers[] = {{90, "90"},        {12.5, "12.5"},     {0.00004, "0"},   {359.99996, "360"}, {-0.00004, "0"},
                 {-2.25, "-2.25"}, {0.12345, "0.1235"}, {100, "100"},     {1e-20, "0"}};
  for (const Number& n : numbers) EXPECT_EQ(format_nfp_key_number(n.v), n.want) << n.v;
  EXPECT_EQ(format_nfp_key_number(std::numeric_limits<double>::quiet_NaN()), "0");
  EXPECT_EQ(format_nfp_key_number(std::numeric_limits<double>::infinity()), "0");
  // Huge finite values still print as numbers, not as "inf".
  EXPECT_EQ(format_nfp_key_number(1.5e308).find("inf"), std::string::npos);

  EXPECT_EQ(escape_nfp_key_text("\b\t\n\f\r\"\\"), R"(\b\t\n\f\r\"\\)");
  EXPECT_EQ(escape_nfp_key_text(std::string("a\x01\x1f", 3) + std::string(1, '\0')), R"(a\u0001\u001f\u0000)");
  EXPECT_EQ(escape_nfp_key_text("\xc3\xa9/"), "\xc3\xa9/");  // bytes of 128 and above copied
}

std::uint32_t reference_fnv(const std::string& text) {
  std::uint32_t h = 0x811C9DC5u;
  for (unsigned char c : text) h = (h ^ c) * 0x01000193u;
  return h;
}

TEST(NfpKeys, ShapeKeys) {
  NfpShape shape{"p#1", "p", "", {{0, 0}, {1.5, 0}, {1.5, 0}, {1.5, 2}}};
  char hex[16];
  std::snprintf(hex, sizeof hex, "%X", reference_fnv("p|3|0,0;1.5,0;1.5,2;"));
  EXPECT_EQ(nfp_shape_geometry_key(shape), std::string("p|3|") + hex);
  EXPECT_EQ(nfp_shape_key(shape, "fallback"), nfp_shape_geometry_key(shape));

  NfpShape moved = shape;
  moved.polygon = translate_polygon(shape.polygon, 0.25, 0);
  EXPECT_NE(nfp_shape_geometry_key(moved), nfp_shape_geometry_key(shape));
  NfpShape unnamed = shape;
  unnamed.source_id.clear();
  EXPECT_EQ(nfp_shape_geometry_key(unnamed).rfind("p#1|3|", 0), 0u);

  // Rotating the request changes only the rotation pieces of its canonical key.
  NfpRequest req = outside(shape, 0, shape, 0);
  const std::string at_zero = nfp_canonical_key(req);
  req.b_rotation = 90;
  EXPECT_EQ(nfp_canonical_key(req), nfp_cache_key_json(nfp_shape_key(shape, ""), nfp_shape_key(shape, ""), false, 0, 90));
  EXPECT_NE(nfp_canonical_key(req), at_zero);

  // The explicit key wins; without key and outline the fallback.
  shape.key = "p";
  EXPECT_EQ(nfp_shape_key(shape, "fallback"), "p");
  NfpShape empty{"q#1", "q", "", {}};
  EXPECT_EQ(nfp_shape_geometry_key(empty), "");
  EXPECT_EQ(nfp_shape_key(empty, "q#1"), "q#1");
}

TEST(NfpCache, CopiesOfOneShapeShareOneComputation) {
  NfpCache cache;
  const std::vector<NfpRequest> batch{inside(copy_of("p", 1), 0), inside(copy_of("p", 2), 0)};
  const NfpBatchResult first = cache.get(batch);
  ASSERT_EQ(first.results.size(), 2u);
  EXPECT_EQ(first.stats.requested, 2u);
  EXPECT_EQ(first.stats.unique, 1u);
  EXPECT_EQ(first.stats.generated, 1u);
  EXPECT_EQ(first.stats.cacheHits, 0u);
  EXPECT_EQ(first.stats.canonicalized, 1u);
  EXPECT_EQ(first.stats.cacheSize, 3u);
  EXPECT_EQ(format_nfp_cache_stats(first.stats).rfind("requested=2, unique=1, generated=1, cacheHits=0, "
                                                      "canonicalHits=0, canonicalized=1, cacheSize=3, generation_ms=",
                                                      0),
            0u);
  EXPECT_NE(format_nfp_cache_stats(first.stats).find(", elapsed_ms="), std::string::npos);
  const NfpResult& a = first.results[0];
  const NfpResult& b = first.results[1];
  EXPECT_TRUE(a.ok && a.generated && !a.shared && !a.cache_hit);
  EXPECT_TRUE(b.ok && b.generated && b.shared);
  EXPECT_EQ(a.key, nfp_request_key(batch[0]));
  EXPECT_EQ(b.key, nfp_request_key(batch[1]));
  EXPECT_EQ(b.canonical_key, a.canonical_key);
  EXPECT_EQ(b.polygons, a.polygons);
  EXPECT_TRUE(cache.contains(a.key) && cache.contains(b.key) && cache.contains(a.canonical_key));
  EXPECT_EQ(cache.stored_polygon_sets(), 1u);

  const NfpBatchResult again = cache.get(batch);
  EXPECT_EQ(again.stats.cacheHits, 2u);
  EXPECT_EQ(again.stats.unique, 0u);
  EXPECT_EQ(again.stats.canonicalHits, 0u);
  EXPECT_TRUE(again.results[1].cache_hit && !again.results[1].generated);
  EXPECT_EQ(again.results[1].polygons, a.polygons);

  // A new copy in a later batch: through the canonical key, its own key added.
  const NfpBatchResult third = cache.get({inside(copy_of("p", 3), 0)});
  EXPECT_EQ(third.stats.cacheHits, 1u);
  EXPECT_EQ(third.stats.canonicalHits, 1u);
  EXPECT_TRUE(third.results[0].canonical_hit);
  EXPECT_EQ(third.stats.cacheSize, 4u);
  EXPECT_EQ(cache.stored_polygon_sets(), 1u);

  // Another rotation is another NFP.
  const NfpBatchResult turned = cache.get({inside(copy_of("p", 1), 90)});
  EXPECT_EQ(turned.stats.unique, 1u);
  EXPECT_EQ(cache.stored_polygon_sets(), 2u);
}

TEST(NfpCache, FailuresAreNotStored) {
  NfpCache cache;
  const NfpShape triangle_bin = bin_shape({{0, 0}, {20, 0}, {0, 20}});
  const std::vector<NfpRequest> batch{inside(copy_of("p", 1), 0, triangle_bin), inside(copy_of("p", 2), 0, triangle_bin),
                                      inside(copy_of("p", 1), 0)};
  for (int round = 0; round < 2; ++round) {
    const NfpBatchResult r = cache.get(batch);
    // The good bin request shares the failed one's canonical key (the bin is
    // not in it), so all three wait on the failed computation every time.
    EXPECT_EQ(r.stats.unique, 1u) << round;
    EXPECT_EQ(r.stats.generated, 0u) << round;
    EXPECT_EQ(r.stats.cacheSize, 0u) << round;
    for (const NfpResult& result : r.results) {
      EXPECT_FALSE(result.ok);
      EXPECT_FALSE(result.generated);
      EXPECT_EQ(result.error, "inside NFP currently supports the SVGnest rectangle-bin fast path only");
    }
    EXPECT_TRUE(r.results[1].shared);
  }
}

TEST(NfpCache, OutsidePairsAndEmptyBatches) {
  NfpCache cache;
  EXPECT_TRUE(cache.get({}).results.empty());

  // Two copies of p against q, and against each other: the copies' pairs meet on one canonical key.
  const NfpShape q{"q#1", "q", "q", rect_ring(0, 0, 1, 1)};
  const NfpBatchResult r = cache.get({outside(q, 0, copy_of("p", 1), 0), outside(q, 0, copy_of("p", 2), 0),
                                      outside(copy_of("p", 1), 0, copy_of("p", 2), 0),
                                      outside(copy_of("p", 2), 0, copy_of("p", 1), 0)});
  EXPECT_EQ(r.stats.unique, 2u);
  EXPECT_EQ(r.stats.canonicalized, 2u);
  EXPECT_EQ(r.stats.generated, 2u);
  EXPECT_EQ(r.stats.cacheSize, 6u);
  for (const NfpResult& result : r.results) EXPECT_TRUE(result.ok) << result.error;
  EXPECT_EQ(r.stats.requested, r.stats.cacheHits + r.stats.canonicalized + r.stats.unique);
}

// Caches of several threads over one store: every thread gets the answers a
// cache of its own would give, whichever thread computed them, and a failed
// NFP is stored nowhere, so each cache tries it again.
TEST(NfpCache, CachesSharingAStoreGiveTheirOwnAnswers) {
  const Polygon l_shape{{0, 0}, {4, 0}, {4, 2}, {2, 2}, {2, 4}, {0, 4}};
  const NfpShape triangle_bin = bin_shape({{0, 0}, {20, 0}, {0, 20}});
  std::vector<NfpRequest> batch;
  for (int n = 1; n <= 6; ++n) {
    batch.push_back(inside(copy_of("q", n, l_shape), 90.0 * n));
    for (int m = 1; m < n; ++m) {
      batch.push_back(outside(copy_of("p", m, l_shape), 90.0 * m, copy_of("q", n, l_shape), 90.0 * n));
    }
  }
  batch.push_back(inside(copy_of("t", 1), 0, triangle_bin));
  NfpCache alone;
  const NfpBatchResult want = alone.get(batch);

  NfpSharedStore store;
  std::vector<std::unique_ptr<NfpCache>> caches;
  for (int t = 0; t < 4; ++t) caches.push_back(std::make_unique<NfpCache>(&store));
  std::vector<NfpBatchResult> got(caches.size());
  std::vector<std::vector<std::shared_ptr<const PolygonSet>>> sets(caches.size());
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < caches.size(); ++t) {
    threads.emplace_back([&, t] { got[t] = caches[t]->get(batch, sets[t]); });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t t = 0; t < caches.size(); ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(got[t].stats.unique, want.stats.unique);
    EXPECT_EQ(got[t].stats.generated, want.stats.generated);
    EXPECT_EQ(got[t].stats.cacheSize, want.stats.cacheSize);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      EXPECT_EQ(got[t].results[i].ok, want.results[i].ok) << i;
      EXPECT_EQ(got[t].results[i].error, want.results[i].error) << i;
      EXPECT_EQ(got[t].results[i].key, want.results[i].key) << i;
      ASSERT_EQ(sets[t][i] != nullptr, want.results[i].ok) << i;
      if (sets[t][i]) {
        EXPECT_EQ(*sets[t][i], want.results[i].polygons) << i;
      }
    }
  }
  // A later cache of the store answers the same, the failure included.
  NfpCache later(&store);
  const NfpBatchResult again = later.get(batch);
  EXPECT_FALSE(again.results.back().ok);
  for (std::size_t i = 0; i < batch.size(); ++i) EXPECT_EQ(again.results[i].polygons, want.results[i].polygons) << i;
}

std::atomic<int> grow_calls{0};

PolygonSet counted_grow(const PolygonSet& set, double margin) {
  grow_calls.fetch_add(1);
  PolygonSet out = set;
  for (Polygon& ring : out) {
    for (PointD& p : ring) p.x += margin;
  }
  return out;
}

// Caches of several threads over one store grow each stored set once for
// them all at one margin, and each gets that one set; another margin is
// another set. A set listed twice is grown once.
TEST(NfpCache, CachesSharingAStoreGrowEachSetOnce) {
  std::vector<std::shared_ptr<const PolygonSet>> sets;
  for (int k = 0; k < 40; ++k) {
    sets.push_back(std::make_shared<const PolygonSet>(PolygonSet{rect_ring(k, 0, k + 1, 1)}));
  }
  std::vector<std::shared_ptr<const PolygonSet>> listed = sets;
  listed.push_back(sets.front());
  listed.push_back(nullptr);
  grow_calls = 0;
  NfpSharedStore store;
  std::vector<std::unique_ptr<NfpCache>> caches;
  for (int t = 0; t < 4; ++t) caches.push_back(std::make_unique<NfpCache>(&store));
  std::vector<std::vector<std::shared_ptr<const PolygonSet>>> got(caches.size());
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < caches.size(); ++t) {
    threads.emplace_back([&, t] { got[t] = caches[t]->grown_all(listed, 0.5, counted_grow); });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(grow_calls.load(), 40);
  for (std::size_t t = 0; t < caches.size(); ++t) {
    ASSERT_EQ(got[t].size(), listed.size());
    EXPECT_EQ(got[t].back(), nullptr);
    EXPECT_EQ(got[t][40], got[t][0]);
    for (std::size_t i = 0; i < sets.size(); ++i) {
      ASSERT_NE(got[t][i], nullptr);
      EXPECT_EQ(got[t][i], got[0][i]) << t << " " << i;  // one set for all
      EXPECT_EQ(*got[t][i], counted_grow(*sets[i], 0.5)) << i;
    }
  }
  grow_calls = 0;
  NfpCache later(&store);
  EXPECT_EQ(later.grown(sets[3], 0.5, counted_grow), got[0][3]);
  EXPECT_EQ(grow_calls.load(), 0);
  EXPECT_NE(later.grown(sets[3], 0.25, counted_grow), got[0][3]);
  EXPECT_EQ(grow_calls.load(), 1);
}

}  // namespace
}  // namespace qor
