/*
 * Converts lengths between inches and a display unit, and turns unit names into enum values and
 * sizes into text. Typed names are normalised before the table lookup; the conversions and the
 * size text share one set of units-per-inch factors, so multiplying leaves inches and dividing
 * returns to them.
 */
#include "core/display_units.h"

#include "core/logger.h"

#include <algorithm>
#include <charconv>

namespace qor {
namespace {

double factor(DisplayUnits units) {
  switch (units) {
    case DisplayUnits::millimeters: return 25.4;
    case DisplayUnits::centimeters: return 2.54;
    case DisplayUnits::meters: return 0.0254;
    // An enum cast from a number outside the list lands here too and counts as inches.
    default: return 1.0;
  }
}

bool is_space_byte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Fixed notation without the locale (printf would use LC_NUMERIC).
void append_fixed(std::string& out, double value, int precision) {
  // The largest double has 309 digits before the point; with a sign, the point and six decimals it
  // needs 317 characters.
  char buf[512];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, precision);
  if (r.ec == std::errc()) out.append(buf, r.ptr);
}

}  // namespace

std::string normalize_language_token(const std::string& token) {
  std::string out;
  out.reserve(token.size());
  for (char c : token) {
    if (is_space_byte(c) || c == '-' || c == '_') continue;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out += c;
  }
  return out;
}

bool try_parse_display_units(const std::string& token, DisplayUnits& out) {
  struct Entry {
    const char* token;
    DisplayUnits units;
  };
  static constexpr Entry kTokens[] = {
      {"in", DisplayUnits::inches},           {"inch", DisplayUnits::inches},
      {"inches", DisplayUnits::inches},       {"mm", DisplayUnits::millimeters},
      {"millimeter", DisplayUnits::millimeters}, {"millimeters", DisplayUnits::millimeters},
      {"cm", DisplayUnits::centimeters},      {"centimeter", DisplayUnits::centimeters},
      {"centimeters", DisplayUnits::centimeters}, {"m", DisplayUnits::meters},
      {"meter", DisplayUnits::meters},        {"meters", DisplayUnits::meters},
  };
  // " Milli-Meters" becomes "millimeters" and matches; "mm." keeps its dot and does not.
  const std::string norm = normalize_language_token(token);
  for (const auto& e : kTokens) {
    if (norm == e.token) {
      out = e.units;
      return true;
    }
  }
  return false;
}

DisplayUnits parse_display_units(const std::string& token) {
  DisplayUnits units = DisplayUnits::inches;
  if (try_parse_display_units(token, units)) return units;
  Logger::log(LogLevel::warn, "DisplayUnits: unknown display_units token '", token,
              "'; using in.");
  return DisplayUnits::inches;
}

const char* display_units_name(DisplayUnits units) {
  switch (units) {
    case DisplayUnits::millimeters: return "mm";
    case DisplayUnits::centimeters: return "cm";
    case DisplayUnits::meters: return "m";
    default: return "in";
  }
}

// Divides by units per inch: 50.8 mm / 25.4 gives 2 inches.
double inches_from_display_units(double value, DisplayUnits units) { return value / factor(units); }

double display_units_from_inches(double inches, DisplayUnits units) {
  return inches * factor(units);
}

std::string format_display_size(double width_in, double height_in, DisplayUnits units,
                                int precision) {
  precision = std::clamp(precision, 0, 6);
  std::string out;
  // 8.5 by 11 inches, shown in millimeters with one decimal, gives "215.9 x 279.4 mm".
  append_fixed(out, width_in * factor(units), precision);
  out += " x ";
  append_fixed(out, height_in * factor(units), precision);
  out += ' ';
  out += display_units_name(units);
  // Cuts from the end, so with huge values the unit is the first thing lost.
  if (out.size() > 95) out.resize(95);
  return out;
}

}  // namespace qor
