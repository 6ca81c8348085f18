/*
 * Gathers chart patches into curves and turns reflectance spectra into CIELAB. A curve is filled
 * by one append_sample per patch and then put in order by finalize, which relies on the vector
 * lengths to tell whether the optional values are complete. For a spectrum, add is called once per
 * wavelength row and lab gives the colour from the running sums.
 */
#include "color/measurement.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qor {

// a* and b* are not tested, so code that needs them must check their lengths itself.
bool MeasurementCurve::is_usable() const { return ink_percent.size() >= 3 && lab_l.size() == ink_percent.size(); }

void MeasurementCurve::append_sample(float tint, float l, float a, float b, float density_value) {
  // Dropping the whole patch keeps ink_percent and lab_l equally long.
  if (!std::isfinite(tint) || !std::isfinite(l)) return;
  ink_percent.push_back(std::clamp(tint, 0.0f, 100.0f));
  lab_l.push_back(std::clamp(l, 0.0f, 100.0f));
  // Skipping a pair leaves these vectors shorter than ink_percent. Their entries no longer line up
  // with the tints, and finalize discards them by that length.
  if (std::isfinite(a) && std::isfinite(b)) {
    lab_a.push_back(a);
    lab_b.push_back(b);
  }
  if (std::isfinite(density_value)) density.push_back(density_value);
}

void MeasurementCurve::finalize() {
  const std::size_t n = std::min(ink_percent.size(), lab_l.size());
  const bool with_ab = lab_a.size() == ink_percent.size() && lab_b.size() == ink_percent.size();
  const bool with_density = density.size() == ink_percent.size();

  // Sorting indices instead of the values lets all the parallel vectors follow one order.
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t i, std::size_t j) { return ink_percent[i] < ink_percent[j]; });

  MeasurementCurve merged;
  std::size_t r = 0;
  while (r < n) {
    const float first = ink_percent[order[r]];
    double tint = 0.0, l = 0.0, a = 0.0, b = 0.0, d = 0.0;
    std::size_t e = r;
    // Comparing with the run's first tint stops a chain of close tints from growing: 10.00 and
    // 10.04 merge into 10.02, but 10.08 starts a new run. A finite first tint always passes, so
    // count is at least 1.
    for (; e < n && ink_percent[order[e]] - first <= 0.05f; ++e) {
      const std::size_t i = order[e];
      tint += ink_percent[i];
      l += lab_l[i];
      if (with_ab) {
        a += lab_a[i];
        b += lab_b[i];
      }
      if (with_density) d += density[i];
    }
    const auto count = static_cast<double>(e - r);
    merged.ink_percent.push_back(static_cast<float>(tint / count));
    merged.lab_l.push_back(static_cast<float>(l / count));
    if (with_ab) {
      merged.lab_a.push_back(static_cast<float>(a / count));
      merged.lab_b.push_back(static_cast<float>(b / count));
    }
    if (with_density) merged.density.push_back(static_cast<float>(d / count));
    r = e;
  }
  *this = std::move(merged);
}

// Rows ascend evenly, so a wavelength's index is (nm - 380) / 10; 500 nm is row 12.
const std::array<ObserverWeight, 36>& d50_observer_weights() {
  static const std::array<ObserverWeight, 36> table{{
      {380, 0.001427f, 0.000040f, 0.006739f},  {390, 0.008867f, 0.000258f, 0.041798f},
      {400, 0.057976f, 0.001614f, 0.274830f},  {410, 0.190742f, 0.005254f, 0.907280f},
      {420, 0.748198f, 0.021281f, 3.587542f},  {430, 1.604576f, 0.060863f, 7.810062f},
      {440, 2.515291f, 0.157896f, 12.575896f}, {450, 2.818233f, 0.308816f, 14.802700f},
      {460, 2.555064f, 0.510973f, 14.654463f}, {470, 1.718179f, 0.777050f, 11.355975f},
      {480, 0.830049f, 1.243381f, 7.225821f},  {490, 0.251180f, 1.786563f, 3.943927f},
      {500, 0.025094f, 2.889816f, 2.444379f},  {510, 0.047219f, 4.609003f, 1.432156f},
      {520, 0.538601f, 6.594647f, 0.689200f},  {530, 1.587621f, 8.421260f, 0.402433f},
      {540, 2.772946f, 9.193576f, 0.185743f},  {550, 4.206605f, 9.723834f, 0.080087f},
      {560, 5.662087f, 9.503764f, 0.034625f},  {570, 7.099997f, 8.890250f, 0.018611f},
      {580, 8.664982f, 8.210511f, 0.015540f},  {590, 9.199700f, 6.746790f, 0.009901f},
      {600, 9.958125f, 5.878441f, 0.007769f},  {610, 9.553834f, 4.751072f, 0.003117f},
      {620, 8.093243f, 3.581014f, 0.001658f},  {630, 5.845549f, 2.396623f, 0.000371f},
      {640, 4.191298f, 1.630506f, 0.000189f},  {650, 2.543283f, 0.955975f, -0.000003f},
      {660, 1.517498f, 0.560426f, 0.000001f},  {670, 0.829626f, 0.303421f, 0.000000f},
      {680, 0.421991f, 0.153242f, 0.000000f},  {690, 0.178700f, 0.064560f, 0.000000f},
      {700, 0.095939f, 0.034649f, 0.000000f},  {710, 0.048867f, 0.017645f, 0.000000f},
      {720, 0.020071f, 0.007248f, 0.000000f},  {730, 0.011711f, 0.004229f, 0.000000f},
  }};
  return table;
}

namespace {

// The linear branch ends at 16/116 for t = 0, which makes L* come out at 0 for no light.
float lab_f(float t) { return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 0.13793103f; }

}  // namespace

void SpectralLabSum::add(const ObserverWeight& row, float reflectance) {
  // A reading of 45 becomes 0.45, while 1.2 is kept as a fraction. The choice is made for each
  // value separately.
  const float value = reflectance > 1.5f ? reflectance / 100.0f : reflectance;
  x_ += value * row.x;
  y_ += value * row.y;
  z_ += value * row.z;
  sum_x_ += row.x;
  sum_y_ += row.y;
  sum_z_ += row.z;
}

LabColor SpectralLabSum::lab() const {
  // Dividing by the weights of the added rows gives a reflectance of 1 throughout a ratio of about
  // 1, hence L* 100 with a* and b* near 0. The small term avoids a division by zero when nothing
  // was added.
  const float fx = lab_f(x_ / (sum_x_ + 1e-9f));
  const float fy = lab_f(y_ / (sum_y_ + 1e-9f));
  const float fz = lab_f(z_ / (sum_z_ + 1e-9f));
  LabColor lab;
  lab.l = std::clamp(116.0f * fy - 16.0f, 0.0f, 100.0f);
  lab.a = 500.0f * (fx - fy);
  lab.b = 200.0f * (fy - fz);
  return lab;
}

}  // namespace qor
