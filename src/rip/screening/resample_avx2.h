#pragma once

// The AVX2 kernel of FixedRowResampler's periodic columns; call it only where
// cpu_has_avx2() holds. apply_fixed_span is the reference it is tested against.

#include <cstddef>
#include <cstdint>

namespace qor {

// Columns of whole periods. Column i of period g is
// (w0[i] * row[g * shift + pick0[i]] + w1[i] * row[g * shift + pick1[i]] + bias[i]) * inv[i],
// truncated; `period` is a multiple of 4 and every pick is below 8.
void periodic_columns_avx2(const std::int32_t* row, std::size_t periods, std::uint32_t shift, std::uint32_t period,
                           const std::int32_t* pick0, const std::int32_t* pick1, const double* w0, const double* w1,
                           const double* bias, const double* inv, std::uint32_t* out);

}  // namespace qor
