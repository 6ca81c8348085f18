#pragma once

// No-fit polygons of one ordered pair: the positions of the moving part B's
// reference point (its first vertex after sanitizing and rotating about the
// origin) at which B lies inside the rectangular bin A (inside NFP), or
// touches the placed part A (outside NFP; positions strictly inside make B
// overlap A). Failures come back in the result, never as exceptions.

#include "nesting/contour/internal/polygon_clipping.h"
#include "nesting/geometry/polygon_geometry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace qor {

struct NfpShape {
  std::string id;         // instance id; "-1" for the bin
  std::string source_id;  // source shape of the instance; "bin" for the bin
  std::string key;        // explicit cache key; may be empty
  Polygon polygon;        // own frame, unrotated
};

struct NfpRequest {
  std::string a_id;  // "-1" for the bin
  std::string b_id;
  bool inside = false;  // true: B in the bin A; false: B against the placed part A
  double a_rotation = 0.0;
  double b_rotation = 0.0;
  NfpShape a;  // fixed: bin or placed part
  NfpShape b;  // moving part
  bool concave_orbit = false;  // orbiting NFP of concave pairs: refused, not offered
};

struct NfpResult {
  bool ok = false;
  bool generated = false;      // the cache computed it in this batch
  bool cache_hit = false;
  bool canonical_hit = false;  // the hit came through the canonical key
  bool shared = false;         // reused what an earlier request of the batch generated
  std::string error;
  std::string key;
  std::string canonical_key;
  PolygonSet polygons;  // every ring counter-clockwise (degenerate for a part as wide as the bin)
};

// Inside NFP of the part in an axis-aligned rectangular bin (both already
// rotated): one ring of four points, a segment or a point when the part is as
// wide or as high as the bin; empty when the part does not fit.
PolygonSet rectangle_bin_inside_nfp(const Polygon& bin, const Polygon& part);

// Sets ok, error, key, canonical_key (copied from the arguments) and polygons.
NfpResult compute_nfp(const NfpRequest& request, const std::string& key, const std::string& canonical_key);

// The sides of outside requests, sanitized, rotated and prepared for the
// Minkowski sum once per outline, rotation and role, then shared by every
// pair the side takes part in. Sides are matched by their whole outline and
// rotation, never by id or key, so a memo answers any request correctly. No
// lock: one thread at a time.
class NfpSideMemo {
 public:
  struct Side {
    Polygon rotated;
    std::shared_ptr<const MinkowskiOperand> operand;
  };
  const Side& side(const Polygon& polygon, double rotation, bool moving);
  std::size_t size() const { return size_; }

 private:
  struct Entry {
    Polygon polygon;
    double rotation = 0.0;
    bool moving = false;
    Side side;
  };
  std::unordered_map<std::uint64_t, std::vector<std::unique_ptr<Entry>>> entries_;
  std::size_t size_ = 0;
};

// compute_nfp with the outside sides taken from the memo: the same result.
NfpResult compute_nfp(const NfpRequest& request, const std::string& key, const std::string& canonical_key,
                      NfpSideMemo& memo);

}  // namespace qor
