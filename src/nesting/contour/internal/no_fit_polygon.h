#pragma once

// No-fit polygons of one ordered pair: the positions of the moving part B's
// reference point (its first vertex after sanitizing and rotating about the
// origin) at which B lies inside the rectangular bin A (inside NFP), or
// touches the placed part A (outside NFP; positions strictly inside make B
// overlap A). Failures come back in the result, never as exceptions.

#include "nesting/geometry/polygon_geometry.h"

#include <string>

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

}  // namespace qor
