/*
 * Runs PDF content streams to find where white spot ink, spot images and soft masks land on a
 * pixel grid. run_content feeds operators and operands to an interpreter, which tries the shared
 * PdfPathTracker first for graphics state, path building and clipping, then its own painting
 * operators. Path points are stored in device space, already transformed by the matrix in force
 * when they were added. Painting must come before end_path, which applies a pending clip and
 * clears the path. Once aborted_ is set the walk stops and the planes are emptied, so a partial
 * result is never handed out.
 */
#include "imaging/pdf/internal/pdf_spot_interpreters.h"

#include <algorithm>
#include <cmath>

namespace qor {
namespace {

// The cap bounds memory on deeply nested "q" operators; the caller aborts the page when it is
// reached.
bool push_state(std::vector<PdfGraphicsState>& saved, const PdfGraphicsState& state) {
  if (saved.size() >= kPdfMaxSavedStates) return false;
  saved.push_back(state);
  return true;
}

void pop_state(std::vector<PdfGraphicsState>& saved, PdfGraphicsState& state) {
  // A "Q" without a matching "q" leaves the state as it is.
  if (saved.empty()) return;
  state = std::move(saved.back());
  saved.pop_back();
}

// Operands are indexed from the top of the stack, so the first one written is number 5. The new
// matrix applies before the current one: under a scale of 2, "1 0 0 1 5 0 cm" moves the origin by
// 10, not 5. With fewer than six operands the matrix stays unchanged.
void concat_matrix(PdfGraphicsState& state, const PdfOperands& ops) {
  if (ops.size() < 6) return;
  const double A = pdf_operand_number(ops, 5), B = pdf_operand_number(ops, 4), C = pdf_operand_number(ops, 3),
               D = pdf_operand_number(ops, 2), E = pdf_operand_number(ops, 1), F = pdf_operand_number(ops, 0);
  // Copied first, since every new entry is computed from several old ones.
  const auto m = state.ctm;
  state.ctm = {A * m[0] + B * m[2], A * m[1] + B * m[3], C * m[0] + D * m[2],
               C * m[1] + D * m[3], E * m[0] + F * m[2] + m[4], E * m[1] + F * m[3] + m[5]};
}

// Takes the name nearest the top of the stack and passes over other operands; without a name the
// result is empty.
std::string top_name(const PdfOperands& ops) {
  for (auto it = ops.rbegin(); it != ops.rend(); ++it)
    if ((*it)->kind == PdfTokenKind::name) return decode_pdf_name((*it)->text);
  return {};
}

PdfPoint transform(const PdfGraphicsState& s, const PdfPageMapping& mapping, double x, double y) {
  const auto& m = s.ctm;
  return mapping.apply(m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]);
}

// An operator this interpreter does not follow takes its own operands along,
// so that ordinary content (text, device colours, shadings, other painting)
// cannot fill the operand list and abort the page. "true", "false" and
// "null" are operands.
bool is_other_operator(const std::string& keyword) {
  return keyword != "true" && keyword != "false" && keyword != "null";
}

// Walks one content stream: a keyword runs its operator (or, unfollowed,
// drops its operands); every other token is stacked, at most kPdfMaxOperands.
template <class Execute>
void run_content(const PdfTokens& tokens, bool& aborted, Execute execute) {
  // Holds pointers into the token list, so the tokens must outlive the walk and must not move
  // during it.
  PdfOperands ops;
  for (const PdfToken& t : tokens) {
    if (aborted) return;
    if (t.kind == PdfTokenKind::keyword && (execute(t.text, ops) || is_other_operator(t.text))) {
      ops.clear();
      continue;
    }
    // Reached only when too many operands pile up with no operator between them, since each
    // operator empties the list.
    if (ops.size() >= kPdfMaxOperands) {
      aborted = true;
      return;
    }
    ops.push_back(&t);
  }
}

// The comparison is false for NaN, so a path with such a point never passes as a rectangle.
bool near(double a, double b) { return std::fabs(a - b) <= 1e-6; }

// The path as one axis-aligned device rectangle (x0, y0, x1, y1), if it is one.
std::optional<std::array<double, 4>> path_rectangle(const std::vector<std::vector<PdfPoint>>& path) {
  if (path.empty()) return std::array<double, 4>{0, 0, 0, 0};  // an empty clip
  if (path.size() != 1) return std::nullopt;
  std::vector<PdfPoint> p = path[0];
  // An explicit close repeats the first point, giving five points for four corners.
  if (p.size() == 5 && near(p[4].x, p[0].x) && near(p[4].y, p[0].y)) p.pop_back();
  if (p.size() != 4) return std::nullopt;
  // The two tests cover an outline whose first side is horizontal or vertical. (0,0) (10,0) (10,5)
  // (0,5) passes the first; the same shape turned by 45 degrees passes neither. Points 0 and 2 are
  // then opposite corners, from which the bounds are taken.
  const bool across = near(p[0].y, p[1].y) && near(p[1].x, p[2].x) && near(p[2].y, p[3].y) && near(p[3].x, p[0].x);
  const bool down = near(p[0].x, p[1].x) && near(p[1].y, p[2].y) && near(p[2].x, p[3].x) && near(p[3].y, p[0].y);
  if (!across && !down) return std::nullopt;
  return std::array<double, 4>{std::min(p[0].x, p[2].x), std::min(p[0].y, p[2].y), std::max(p[0].x, p[2].x),
                               std::max(p[0].y, p[2].y)};
}

}  // namespace

// --- PdfPathTracker --------------------------------------------------------------

PdfPathTracker::PdfPathTracker(const PdfPageMapping& mapping, bool abort_on_path_cap)
    : mapping_(mapping), abort_on_path_cap_(abort_on_path_cap) {}

PdfPoint PdfPathTracker::device(double x, double y) const { return transform(state_, mapping_, x, y); }

// Returns true when the operator was consumed, even if it had no effect or aborted the page, so a
// derived interpreter only sees what is left over.
bool PdfPathTracker::execute_path(const std::string& op, const PdfOperands& ops) {
  if (op.size() > 2) return false;
  // Number 0 is the last operand written: for "x y m", x is num(1) and y is num(0).
  auto num = [&](std::size_t n) { return pdf_operand_number(ops, n); };
  if (op == "q") {
    if (!push_state(saved_, state_)) aborted_ = true;
  } else if (op == "Q") {
    pop_state(saved_, state_);
  } else if (op == "cm") {
    concat_matrix(state_, ops);
  } else if (op == "m") {
    move_to(device(num(1), num(0)));
  } else if (op == "l") {
    const PdfPoint p = device(num(1), num(0));
    // A line without a current point begins a subpath instead.
    if (open_)
      add_path_element(p);
    else
      move_to(p);
  } else if (op == "c") {
    curve_to(device(num(5), num(4)), device(num(3), num(2)), device(num(1), num(0)));
  } else if (op == "v") {
    // "v" uses the current point as its first control point, and "y" below uses its end point as
    // the second.
    curve_to(current_, device(num(3), num(2)), device(num(1), num(0)));
  } else if (op == "y") {
    const PdfPoint end = device(num(1), num(0));
    curve_to(device(num(3), num(2)), end, end);
  } else if (op == "h") {
    close_subpath();
  } else if (op == "re") {
    if (over_cap(4)) return true;
    const double x = num(3), y = num(2), w = num(1), h = num(0);
    // Each corner is transformed on its own, so a rotated or skewed matrix gives the true
    // quadrilateral rather than its bounding box.
    path_.push_back({device(x, y), device(x + w, y), device(x + w, y + h), device(x, y + h)});
    elements_ += 4;
    start_ = current_ = path_.back().front();
    open_ = true;
  } else if (op == "n") {
    end_path();
  } else if (op == "W" || op == "W*") {
    // Only marks the clip. It takes effect in end_path, so the operator that ends this path still
    // paints under the old clip.
    clip_pending_ = true;
  } else {
    return false;
  }
  return true;
}

// True means the caller must not add its points. Depending on the constructor flag, going over the
// cap aborts the page or just marks the path as incomplete, and an incomplete path can no longer
// serve as a rectangle clip.
bool PdfPathTracker::over_cap(std::uint64_t more) {
  if (elements_ + more <= kPdfMaxPathElements) return false;
  if (abort_on_path_cap_)
    aborted_ = true;
  else
    path_dropped_ = true;
  return true;
}

void PdfPathTracker::move_to(PdfPoint p) {
  if (over_cap(1)) return;
  path_.push_back({p});
  ++elements_;
  start_ = current_ = p;
  open_ = true;
}

void PdfPathTracker::add_path_element(PdfPoint p) {
  if (over_cap(1)) return;
  if (path_.empty()) path_.emplace_back();
  path_.back().push_back(p);
  ++elements_;
  current_ = p;
}

// The subpath stays open with the current point back at its start, so a following line continues
// from there.
void PdfPathTracker::close_subpath() {
  if (open_ && !path_.empty()) {
    add_path_element(start_);
    current_ = start_;
  }
}

// Flattened into segments at most a quarter pixel off the curve: with n equal
// steps a cubic strays at most 3/4 * L / n^2 from its chords, L the larger
// second difference of its control points.
void PdfPathTracker::curve_to(PdfPoint p1, PdfPoint p2, PdfPoint p3) {
  // Without a current point there is nothing to bend from, so only the end point is kept as a new
  // start.
  if (!open_) {
    move_to(p3);
    return;
  }
  const PdfPoint p0 = current_;
  const double l = std::max(std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y),
                            std::hypot(p1.x - 2 * p2.x + p3.x, p1.y - 2 * p2.y + p3.y));
  // Written as a negation so that NaN takes this branch as well.
  if (!(l <= 1e12)) {
    // Control points far past any plane (or not finite): kept as corners, so
    // the shape draws nothing instead of asking for billions of segments.
    for (const PdfPoint& p : {p1, p2, p3}) add_path_element(p);
    return;
  }
  // Follows from setting 3/4 * L / n^2 to at most 1/4, which gives n >= sqrt(3 * L). For L = 12
  // that is 6 steps. A straight, evenly spaced curve has L = 0 and still needs one.
  double steps = std::ceil(std::sqrt(3.0 * l));
  if (steps < 1.0) steps = 1.0;
  // The curve adds exactly as many elements as steps, so it is checked against the room left
  // before any point is added. The inner min keeps the unsigned subtraction from wrapping.
  if (steps > static_cast<double>(kPdfMaxPathElements - std::min(elements_, kPdfMaxPathElements))) {
    // Asks for more than the cap so that the call fails whatever elements_ holds, and the usual
    // abort or drop follows.
    over_cap(kPdfMaxPathElements + 1);
    return;
  }
  const auto n = static_cast<std::uint64_t>(steps);
  for (std::uint64_t i = 1; i < n; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(n), s = 1 - t;
    const double a = s * s * s, b = 3 * s * s * t, c = 3 * s * t * t, d = t * t * t;
    add_path_element({a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y});
  }
  // The end point is added as given rather than computed, so the next segment joins without
  // rounding error.
  add_path_element(p3);
}

// Has a side effect: under a complex clip it aborts the page, because the painted area could not
// be limited correctly. Call it only when something would really be painted.
bool PdfPathTracker::may_paint() {
  if (state_.clip != PdfGraphicsState::Clip::complex) return true;
  aborted_ = true;
  return false;
}

// Without a rectangle clip the default rectangle is returned, which does not limit drawing; an
// empty clip gives all zeros instead. The upper bounds are exclusive.
PdfPixelRect PdfPathTracker::clip_pixels() const {
  PdfPixelRect r;
  if (state_.clip != PdfGraphicsState::Clip::rectangle) return r;
  // The pixels a fill of the clip rectangle itself would set.
  auto bound = [](double v) { return static_cast<std::int64_t>(std::clamp(v, -1.0, 4294967296.0)); };
  // Columns widen outwards, while a row counts only if its centre is inside. A clip of x 10.2 to
  // 20.3 and y 10.2 to 20.4 gives columns 10 to 20 and rows 10 to 19.
  const double x0 = std::floor(state_.clip_x0), x1 = std::ceil(state_.clip_x1);
  const double y0 = std::ceil(state_.clip_y0 - 0.5), y1 = std::ceil(state_.clip_y1 - 0.5);
  // Clips that do not overlap arrive here with their bounds crossed, and must become empty rather
  // than unlimited. The finite check comes before the integer casts.
  if (!(std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1)) || x1 <= x0 || y1 <= y0)
    return PdfPixelRect{0, 0, 0, 0};
  r.x0 = std::max<std::int64_t>(bound(x0), 0);
  r.x1 = bound(x1);
  r.y0 = std::max<std::int64_t>(bound(y0), 0);
  r.y1 = bound(y1);
  if (r.x1 <= r.x0 || r.y1 <= r.y0) return PdfPixelRect{0, 0, 0, 0};
  return r;
}

// A pending "W" / "W*" takes the path as it stands when the painting operator ends it.
void PdfPathTracker::end_path() {
  // The clip lives in the saved graphics state, so "Q" brings back the earlier one.
  if (clip_pending_ && !aborted_) {
    clip_pending_ = false;
    const auto rect = path_dropped_ ? std::nullopt : path_rectangle(path_);
    // Once complex, a clip stays complex however many rectangles follow, since the intersection is
    // no longer known to be a rectangle.
    if (!rect || state_.clip == PdfGraphicsState::Clip::complex) {
      state_.clip = PdfGraphicsState::Clip::complex;
    } else if (state_.clip == PdfGraphicsState::Clip::none) {
      state_.clip = PdfGraphicsState::Clip::rectangle;
      state_.clip_x0 = (*rect)[0];
      state_.clip_y0 = (*rect)[1];
      state_.clip_x1 = (*rect)[2];
      state_.clip_y1 = (*rect)[3];
    } else {
      // Intersects the two rectangles. Clips of x 0 to 100 and 200 to 300 leave x0 = 200 and x1 =
      // 100, which clip_pixels reads as empty.
      state_.clip_x0 = std::max(state_.clip_x0, (*rect)[0]);
      state_.clip_y0 = std::max(state_.clip_y0, (*rect)[1]);
      state_.clip_x1 = std::min(state_.clip_x1, (*rect)[2]);
      state_.clip_y1 = std::min(state_.clip_y1, (*rect)[3]);
    }
  }
  clear_path();
}

void PdfPathTracker::clear_path() {
  path_.clear();
  elements_ = 0;
  start_ = current_ = PdfPoint{};
  open_ = false;
  path_dropped_ = false;
}

// --- PdfSpotWhiteInterpreter ----------------------------------------------------

PdfSpotWhiteInterpreter::PdfSpotWhiteInterpreter(SpotColorSpaceMap spaces, const PdfMediaBox& box,
                                                 std::uint32_t width, std::uint32_t height)
    : PdfSpotWhiteInterpreter(std::move(spaces), PdfPageMapping(box, width, height), width, height) {}

// Passes true for the path cap: a path cut short here would leave painted white out of the mask,
// so the whole page is given up.
PdfSpotWhiteInterpreter::PdfSpotWhiteInterpreter(SpotColorSpaceMap spaces, const PdfPageMapping& mapping,
                                                 std::uint32_t width, std::uint32_t height)
    : PdfPathTracker(mapping, true),
      spaces_(std::move(spaces)),
      width_(width),
      height_(height),
      mask_(static_cast<std::size_t>(width) * height, 0) {}

void PdfSpotWhiteInterpreter::run(const PdfTokens& tokens) {
  run_content(tokens, aborted_, [this](const std::string& op, const PdfOperands& ops) { return execute(op, ops); });
  // An empty mask tells an aborted page from one that merely has no white, whose mask keeps its
  // full size with zeros.
  if (aborted_) mask_ = {};
}

bool PdfSpotWhiteInterpreter::execute(const std::string& op, const PdfOperands& ops) {
  if (op.size() > 3) return false;
  if (execute_path(op, ops)) return true;
  if (op == "w") {
    if (!ops.empty()) {
      const double w = pdf_operand_number(ops, 0);
      // Negative and NaN widths become 0, which stroke_path later raises to one pixel.
      state_.line_width = w > 0 ? w : 0.0;
    }
  } else if (op == "cs" || op == "CS") {
    // Selecting a space clears its white flag, so nothing counts as white until a colour is set in
    // it.
    const bool fill = op == "cs";
    (fill ? state_.fill_color_space : state_.stroke_color_space) = top_name(ops);
    (fill ? state_.fill_white : state_.stroke_white) = false;
  } else if (op == "sc" || op == "scn") {
    set_color(true, ops);
  } else if (op == "SC" || op == "SCN") {
    set_color(false, ops);
  } else if (op == "f" || op == "F" || op == "f*") {
    // The fill must come first, as end_path clears the path and may narrow the clip.
    fill_path();
    end_path();
  } else if (op == "S") {
    stroke_path(false);
  } else if (op == "s") {
    stroke_path(true);
  } else {
    return false;
  }
  return true;
}

// White means any tint above zero; the amount is not kept. With the white component at index 1, "0
// 0.8 scn" sets the flag and "0.8 0 scn" clears it. An unknown space or a colour without numbers
// leaves it cleared.
void PdfSpotWhiteInterpreter::set_color(bool fill, const PdfOperands& ops) {
  bool& flag = fill ? state_.fill_white : state_.stroke_white;
  flag = false;
  const auto it = spaces_.find(fill ? state_.fill_color_space : state_.stroke_color_space);
  if (it == spaces_.end() || !it->second.valid) return;
  std::vector<double> numbers;
  for (const PdfToken* t : ops)
    if (t->kind == PdfTokenKind::number) numbers.push_back(t->number);
  if (numbers.empty()) return;
  // Keeps the index valid when fewer numbers are given than the space has components; the last one
  // is then used.
  const auto index = std::clamp<std::int64_t>(it->second.white_component_index, 0,
                                              static_cast<std::int64_t>(numbers.size()) - 1);
  flag = numbers[static_cast<std::size_t>(index)] > 0;
}

void PdfSpotWhiteInterpreter::fill_path() {
  // may_paint comes last on purpose: a fill that is not white, or has no path, must not abort the
  // page because of a complex clip.
  if (!state_.fill_white || path_.empty() || !may_paint()) return;
  const PdfPixelRect clip = clip_pixels();
  for (const auto& subpath : path_) fill_mask_polygon(mask_, width_, height_, subpath, clip);
}

void PdfSpotWhiteInterpreter::stroke_path(bool close) {
  if (aborted_) return;
  if (close && open_) {
    add_path_element(start_);
    if (aborted_) return;
  }
  if (state_.stroke_white && !path_.empty() && may_paint()) {
    // Measures the line width in pixels along both user axes, with the origin subtracted to cancel
    // translation. A width of 2 under scales of 3 and 1 gives 6 and 2, and the larger is used for
    // every direction.
    const PdfPoint o = device(0, 0);
    const PdfPoint ax = device(state_.line_width, 0);
    const PdfPoint ay = device(0, state_.line_width);
    double w = std::max(std::hypot(ax.x - o.x, ax.y - o.y), std::hypot(ay.x - o.x, ay.y - o.y));
    if (!(w >= 1.0)) w = 1.0;  // NaN too
    const PdfPixelRect clip = clip_pixels();
    for (const auto& subpath : path_)
      for (std::size_t i = 1; i < subpath.size(); ++i)
        stroke_mask_segment(mask_, width_, height_, subpath[i - 1], subpath[i], w, clip);
  }
  end_path();
}

// --- PdfSpotImageInterpreter ----------------------------------------------------

PdfSpotImageInterpreter::PdfSpotImageInterpreter(std::map<std::string, std::int32_t> images,
                                                 const PdfObjectTable& table, std::string resources,
                                                 const PdfMediaBox& box, std::uint32_t width, std::uint32_t height)
    : PdfSpotImageInterpreter(std::move(images), table, std::move(resources), PdfPageMapping(box, width, height),
                              width, height) {}

// Passes false for the path cap: paths matter here only as clips, so an overlong one costs at most
// a clip that is treated as complex.
PdfSpotImageInterpreter::PdfSpotImageInterpreter(std::map<std::string, std::int32_t> images,
                                                 const PdfObjectTable& table, std::string resources,
                                                 const PdfPageMapping& mapping, std::uint32_t width,
                                                 std::uint32_t height)
    : PdfPathTracker(mapping, false),
      images_(std::move(images)),
      table_(table),
      resources_(std::move(resources)),
      width_(width),
      height_(height),
      spot_(static_cast<std::size_t>(width) * height, 0),
      alpha_(static_cast<std::size_t>(width) * height, 0),
      alpha_mask_(static_cast<std::size_t>(width) * height, 0) {}

void PdfSpotImageInterpreter::run(const PdfTokens& tokens) {
  run_content(tokens, aborted_, [this](const std::string& op, const PdfOperands& ops) { return execute(op, ops); });
  if (aborted_) spot_ = alpha_ = alpha_mask_ = {};
}

bool PdfSpotImageInterpreter::execute(const std::string& op, const PdfOperands& ops) {
  if (execute_path(op, ops)) return true;
  if (op == "Do") {
    draw(top_name(ops));
  } else if (op == "f" || op == "F" || op == "f*" || op == "S" || op == "s" || op == "B" || op == "B*" ||
             op == "b" || op == "b*") {
    end_path();  // painting ends the path, which may set a clip
  } else {
    return false;
  }
  return true;
}

// Names missing from images_ and objects missing from the table are skipped without aborting. One
// image can feed both the spot plane and the soft mask planes.
void PdfSpotImageInterpreter::draw(const std::string& name) {
  const auto image = images_.find(name);
  if (image == images_.end()) return;
  const auto object = table_.find(image->second);
  if (object == table_.end()) return;
  const std::string& body = object->second.body;
  // A rectangle clip limits all three planes. Under any other clip a white
  // image aborts, while soft masks are still placed unclipped (the rendered
  // alpha comes from the renderer, which clips; these planes only add to it).
  const PdfPixelRect clip = clip_pixels();
  if (auto spot = decode_spot_image_plane(body, table_, resources_)) {
    // Checked only after decoding succeeds, so ordinary images under a complex clip do not abort
    // the page.
    if (!may_paint()) return;
    draw_image_plane(spot_, width_, height_, mapping_, state_, spot->samples, spot->width, spot->height, clip);
  }
  if (auto soft = decode_image_soft_mask(body, table_, resources_)) {
    draw_image_plane(alpha_, width_, height_, mapping_, state_, soft->samples, soft->width, soft->height, clip);
    draw_image_footprint(alpha_mask_, width_, height_, mapping_, state_, soft->width, soft->height, clip);
  }
}

// Call it once, after run: the planes are moved out. A plane without a set byte is left out of the
// result.
PdfSpotImageResult PdfSpotImageInterpreter::take_result() {
  PdfSpotImageResult result;
  if (aborted_) return result;
  auto any = [](const std::vector<std::uint8_t>& p) {
    return std::any_of(p.begin(), p.end(), [](std::uint8_t b) { return b != 0; });
  };
  if (any(spot_)) result.spot_mask = std::move(spot_);
  // Decided by the footprint, not by the alpha values, so a soft mask that is zero throughout is
  // still reported as covering its area.
  if (any(alpha_mask_)) {
    result.alpha = std::move(alpha_);
    result.alpha_mask = std::move(alpha_mask_);
  }
  return result;
}

}  // namespace qor
