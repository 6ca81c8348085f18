#pragma once

// The unit in which lengths are shown and typed. Lengths inside the system are
// inches; any value outside the enumeration behaves as inches.

#include <string>

namespace qor {

enum class DisplayUnits : int { inches = 0, millimeters = 1, centimeters = 2, meters = 3 };

// Lower-cases A-Z and drops white space, "-" and "_" (dots stay).
std::string normalize_language_token(const std::string& token);

// "in"/"inch"/"inches", "mm"/"millimeter(s)", "cm"/"centimeter(s)",
// "m"/"meter(s)" after normalisation. `out` is untouched on failure.
bool try_parse_display_units(const std::string& token, DisplayUnits& out);

// As try_parse_display_units; an unknown token logs one WARN line and gives inches.
DisplayUnits parse_display_units(const std::string& token);

const char* display_units_name(DisplayUnits units);  // "in", "mm", "cm", "m"

double inches_from_display_units(double value, DisplayUnits units);
double display_units_from_inches(double inches, DisplayUnits units);

// "<w> x <h> <unit>" with `precision` (clamped to 0..6) decimals, in the C
// locale whatever the process locale is; at most 95 characters.
std::string format_display_size(double width_in, double height_in, DisplayUnits units,
                                int precision);

}  // namespace qor
