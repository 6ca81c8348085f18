#pragma once

// The channel colour map test chart: one inked square per physical channel
// slot of the printer, each slot's square carrying its slot number knocked out
// (mirrored, as the head prints it), so a print shows which ink each slot holds.

#include "color/drop_map.h"
#include "settings/job_settings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qor {

struct ChannelColorMapDimensions {
  double square_cm = 2.0;
  double gap_cm = 0.4;     // between neighbouring squares
  double margin_cm = 0.5;  // on all four sides
};

struct ChannelColorMapSquare {
  std::int32_t slot = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ChannelColorMapChart {
  std::vector<DropMap> drop_maps;                  // one per slot, all the same size
  std::vector<OutputChannelCode> slot_channel_codes;  // slot i carries code i
  std::vector<ChannelColorMapSquare> squares;      // in slot order
};

// One straight stroke of a digit glyph, in glyph units (cell 0.82 x 1.45,
// y downwards).
struct ChartStroke {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// Reads only the job's printer target and print mode. Throws
// std::invalid_argument, std::runtime_error or std::overflow_error with a
// "Channel color map: " text; no partial chart is returned.
ChannelColorMapChart build_channel_color_map_chart(const JobSettings& job, const ChannelColorMapDimensions& dims);

// Centimetres to whole dots (halves away from zero); `what` names the length
// in the messages.
std::uint32_t checked_color_map_size(double cm, std::uint32_t dpi, const std::string& what);

// Knocks the decimal `number` out of the square (dots set to 0), mirrored and
// centred, never touching dots outside the square.
void draw_chart_label(DropMap& map, const ChannelColorMapSquare& square, const PrintMode& mode,
                      const ChannelColorMapDimensions& dims, int number);

std::vector<ChartStroke> chart_digit_strokes(char c);
void append_stroke(std::vector<ChartStroke>& out, double x1, double y1, double x2, double y2);
void append_arc_strokes(std::vector<ChartStroke>& out, double cx, double cy, double rx, double ry, double a0,
                        double a1, int n);
void append_quadratic_strokes(std::vector<ChartStroke>& out, double x0, double y0, double cx, double cy, double x1,
                              double y1, int n);

}  // namespace qor
