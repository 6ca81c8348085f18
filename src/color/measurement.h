#pragma once

// The record a measurement reader fills from a printed linearization chart:
// per ink channel a curve of patch tint against CIELAB (and density), plus
// the curves of extra-ink columns. Also the CIE 1931 2-degree observer under
// D50 that turns reflectance spectra into CIELAB.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qor {

// Parallel vectors, one entry per measured patch. After a reader has finished
// the samples are in ascending tint and near-equal tints are merged; lab_a,
// lab_b and density are either as long as ink_percent or empty.
struct MeasurementCurve {
  std::vector<float> ink_percent;  // 0..100
  std::vector<float> lab_l;        // 0..100
  std::vector<float> lab_a;
  std::vector<float> lab_b;
  std::vector<float> density;

  // At least 3 tints and exactly as many L* values.
  bool is_usable() const;

  // Ignores a non-finite tint or L*; clamps both to 0..100; a* and b* are
  // kept only when both are finite, density only when finite.
  void append_sample(float tint, float l, float a, float b, float density_value);

  // Drops samples without L*, a*/b* and density unless complete, sorts by
  // tint and merges runs within 0.05 of the run's first tint into their mean.
  void finalize();
};

struct NamedMeasurementCurve {
  std::string column_name;   // as written in the file's column list
  std::string label;         // the column's alias, or its name
  std::int32_t channel_code = -1;  // OutputChannelCode 0..19, or -1 when unassigned
  bool mapped = false;       // the assignment can be trusted
  MeasurementCurve curve;
};

// Larger measurement files are refused unread; real charts stay far below.
inline constexpr std::uint64_t kMeasurementFileMaxBytes = 32ull << 20;

inline constexpr std::size_t kProcessCurveCount = 4;      // C, M, Y, K
inline constexpr std::size_t kMeasurementChannelCount = 20;  // OutputChannelCode 0..19

struct RxfParseResult {
  bool ok = false;  // at least one usable single-channel curve was matched
  std::string error;
  std::array<MeasurementCurve, kProcessCurveCount> process_curves;
  // Indexed by OutputChannelCode; 0..3 hold the same samples as process_curves.
  std::array<MeasurementCurve, kMeasurementChannelCount> extra_curves;
  std::vector<NamedMeasurementCurve> named_curves;  // in column order
};

struct ObserverWeight {
  int wavelength_nm;
  float x;
  float y;
  float z;
};

// 380..730 nm in 10 nm steps; the column sums are the D50 white point.
const std::array<ObserverWeight, 36>& d50_observer_weights();

struct LabColor {
  float l = 0.0f;
  float a = 0.0f;
  float b = 0.0f;
};

// Sums reflectances weighted by the observer rows they were measured at
// (values above 1.5 are percentages) and gives their CIELAB, normalised over
// those rows only, in single precision.
class SpectralLabSum {
 public:
  void add(const ObserverWeight& row, float reflectance);
  // False until a row with a luminance weight was added.
  bool has_luminance() const { return sum_y_ > 0.0f; }
  LabColor lab() const;  // L* clamped to 0..100

 private:
  float x_ = 0.0f, y_ = 0.0f, z_ = 0.0f;
  float sum_x_ = 0.0f, sum_y_ = 0.0f, sum_z_ = 0.0f;
};

}  // namespace qor
