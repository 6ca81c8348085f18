#pragma once

// Two small interpreters of PDF page content that draw into byte planes of
// the rendered page's pixel size: PdfSpotWhiteInterpreter paints the fills
// and strokes made in a spot-white colour space (0 or 255, no anti-aliasing),
// PdfSpotImageInterpreter paints the spot-white samples and the soft masks of
// the image XObjects drawn. Both know a short list of operators, stack every
// other token as an operand, and stop for good ("abort") when a cap is passed;
// an aborted interpreter contributes nothing.

#include "imaging/pdf/internal/pdf_objects.h"
#include "imaging/pdf/internal/pdf_spot_colors.h"

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace qor {

struct PdfPoint {
  double x = 0.0;
  double y = 0.0;
};

// Page space to the pixel grid of the rendered page: the box (the effective
// crop box) covers the whole plane, turned clockwise by the page's rotation
// (0, 90, 180 or 270) as the renderer turns it. Y grows downwards.
class PdfPageMapping {
 public:
  PdfPageMapping() = default;
  PdfPageMapping(const PdfMediaBox& box, std::uint32_t width, std::uint32_t height, int rotation = 0);
  PdfPoint apply(double px, double py) const;

 private:
  PdfMediaBox box_{0, 0, 1, 1};
  double width_ = 0.0;
  double height_ = 0.0;
  int rotation_ = 0;
};

// Half-open pixel rectangle that limits painting; the default limits nothing.
struct PdfPixelRect {
  std::int64_t x0 = 0;
  std::int64_t y0 = 0;
  std::int64_t x1 = std::numeric_limits<std::int64_t>::max();
  std::int64_t y1 = std::numeric_limits<std::int64_t>::max();
};

struct PdfGraphicsState {
  std::array<double, 6> ctm{1, 0, 0, 1, 0, 0};
  std::string fill_color_space;
  std::string stroke_color_space;
  bool fill_white = false;
  bool stroke_white = false;
  double line_width = 1.0;
  // Clipping: none, one axis-aligned device rectangle, or anything else.
  enum class Clip : std::uint8_t { none, rectangle, complex } clip = Clip::none;
  double clip_x0 = 0, clip_y0 = 0, clip_x1 = 0, clip_y1 = 0;  // device pixels, for Clip::rectangle
};

// Operands are the tokens of the stream being run.
using PdfOperands = std::vector<const PdfToken*>;

inline constexpr std::size_t kPdfMaxOperands = 4096;
inline constexpr std::size_t kPdfMaxSavedStates = 128;
inline constexpr std::uint64_t kPdfMaxPathElements = 250000;

// The n-th number operand from the top (0 is the top), or 0.
double pdf_operand_number(const PdfOperands& operands, std::size_t n);

// One subpath, even-odd within itself, scan lines through pixel centres.
void fill_mask_polygon(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height,
                       const std::vector<PdfPoint>& points, const PdfPixelRect& clip = {});
// A round-capped segment; the radius is half the width, at least 0.5.
void stroke_mask_segment(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height, PdfPoint p0,
                         PdfPoint p1, double width_pixels, const PdfPixelRect& clip = {});
// The unit square of the image's user space, nearest sample, maximum with the target.
void draw_image_plane(std::vector<std::uint8_t>& target, std::uint32_t width, std::uint32_t height,
                      const PdfPageMapping& mapping, const PdfGraphicsState& state,
                      const std::vector<std::uint8_t>& source, std::uint32_t source_width,
                      std::uint32_t source_height, const PdfPixelRect& clip = {});

// draw_image_plane with every source sample 255: where the image lands.
void draw_image_footprint(std::vector<std::uint8_t>& target, std::uint32_t width, std::uint32_t height,
                          const PdfPageMapping& mapping, const PdfGraphicsState& state, std::uint32_t source_width,
                          std::uint32_t source_height, const PdfPixelRect& clip = {});

// What both interpreters share: the graphics-state stack, the current path
// (curves flattened to a quarter pixel) and the clip it leaves on "W" / "W*".
class PdfPathTracker {
 public:
  bool aborted() const { return aborted_; }
  // Appends a device point to the last subpath, counting it against the cap.
  void add_path_element(PdfPoint device);

 protected:
  // `abort_on_path_cap`: a path past kPdfMaxPathElements aborts; otherwise the
  // rest of the path is dropped and, used as a clip, counts as complex.
  PdfPathTracker(const PdfPageMapping& mapping, bool abort_on_path_cap);

  // "q", "Q", "cm", "m", "l", "c", "v", "y", "h", "re", "n", "W", "W*";
  // false for any other operator.
  bool execute_path(const std::string& op, const PdfOperands& operands);
  PdfPoint device(double x, double y) const;
  void close_subpath();
  // Takes a pending clip from the path, then clears it.
  void end_path();
  // False (and aborted) when white paint meets a clip that is not one device rectangle.
  bool may_paint();
  PdfPixelRect clip_pixels() const;

  PdfPageMapping mapping_;
  PdfGraphicsState state_;
  std::vector<std::vector<PdfPoint>> path_;
  bool open_ = false;
  PdfPoint start_;
  bool aborted_ = false;

 private:
  bool over_cap(std::uint64_t more);
  void move_to(PdfPoint p);
  void curve_to(PdfPoint p1, PdfPoint p2, PdfPoint p3);
  void clear_path();

  std::vector<PdfGraphicsState> saved_;
  std::uint64_t elements_ = 0;
  PdfPoint current_;
  bool clip_pending_ = false;
  bool abort_on_path_cap_ = true;
  bool path_dropped_ = false;
};

class PdfSpotWhiteInterpreter : public PdfPathTracker {
 public:
  PdfSpotWhiteInterpreter(SpotColorSpaceMap spaces, const PdfMediaBox& box, std::uint32_t width,
                          std::uint32_t height);
  PdfSpotWhiteInterpreter(SpotColorSpaceMap spaces, const PdfPageMapping& mapping, std::uint32_t width,
                          std::uint32_t height);

  // One content stream; state carries over to the next.
  void run(const PdfTokens& tokens);
  const std::vector<std::uint8_t>& mask() const { return mask_; }
  std::vector<std::uint8_t> take_mask() { return std::move(mask_); }

  void set_color(bool fill, const PdfOperands& operands);
  void stroke_path(bool close);

 private:
  bool execute(const std::string& op, const PdfOperands& operands);
  void fill_path();

  SpotColorSpaceMap spaces_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<std::uint8_t> mask_;
};

struct PdfSpotImageResult {
  std::vector<std::uint8_t> spot_mask;
  std::vector<std::uint8_t> alpha;
  std::vector<std::uint8_t> alpha_mask;
};

// Follows paths only for their clips: a rectangle clip limits the images
// drawn, and a spot-white image under any other clip aborts.
class PdfSpotImageInterpreter : public PdfPathTracker {
 public:
  PdfSpotImageInterpreter(std::map<std::string, std::int32_t> images, const PdfObjectTable& table,
                          std::string resources, const PdfMediaBox& box, std::uint32_t width, std::uint32_t height);
  PdfSpotImageInterpreter(std::map<std::string, std::int32_t> images, const PdfObjectTable& table,
                          std::string resources, const PdfPageMapping& mapping, std::uint32_t width,
                          std::uint32_t height);

  void run(const PdfTokens& tokens);
  // Empty planes after an abort or where nothing was painted.
  PdfSpotImageResult take_result();

 private:
  bool execute(const std::string& op, const PdfOperands& operands);
  void draw(const std::string& name);

  std::map<std::string, std::int32_t> images_;
  const PdfObjectTable& table_;
  std::string resources_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<std::uint8_t> spot_;
  std::vector<std::uint8_t> alpha_;
  std::vector<std::uint8_t> alpha_mask_;
};

}  // namespace qor
