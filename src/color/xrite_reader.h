#pragma once

// The X-Rite XML measurement reader: Target objects carry a patch's nominal
// CMYK, Measurement objects its reflectance spectrum; patches paired by key
// that print exactly one of C, M, Y, K become that channel's curve.

#include "color/measurement.h"

#include <string>

namespace qor {

// Overwrites `result`; false with its error text set on failure. Never throws.
bool parse_rxf_cmyk_curves(const std::string& path, RxfParseResult& result);

// CIELAB of 36 reflectances (380..730 nm, white-space separated; values above
// 1.5 are percentages). All NaN for null text or fewer than 36 numbers.
LabColor reflectance_spectrum_to_lab(const char* text);

}  // namespace qor
