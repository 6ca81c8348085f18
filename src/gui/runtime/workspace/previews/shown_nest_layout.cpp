/*
 * Decides whether the nest layout on screen still matches what a build request asks for. A request
 * is reduced to a basis, a plain record of its mode, sources, job settings and captions. The basis
 * kept with the shown layout is then compared with the wanted one, and the first difference
 * becomes a phrase for the operator. An empty answer means that the layout matches and was not cut
 * short by the preview's sheet limit.
 */
#include "gui/runtime/workspace/previews/shown_nest_layout.h"

#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/workspace/row_operations.h"


#include <algorithm>

namespace qor::gui::runtime {
namespace {

// Combines the request's source with the file identity from the row's metadata. If the row or its
// metadata is missing, the identity fields keep their defaults, so gaining or losing metadata can
// itself count as a change.
NestLayoutSourceBasis source_basis(const RuntimeAreas& areas, const NestSource& source) {
  NestLayoutSourceBasis b;
  b.id = source.id;
  b.title = source.title;
  b.path = source.path;
  b.width_in = source.width_in;
  b.height_in = source.height_in;
  b.copies = source.copies;
  b.page_index = source.page_index;
  b.page_count = source.page_count;
  b.source_width_px = source.source_width_px;
  b.source_height_px = source.source_height_px;
  b.crop = {source.crop_x_px, source.crop_y_px, source.crop_w_px, source.crop_h_px};
  b.rgba_width = source.rgba_width;
  b.rgba_height = source.rgba_height;
  b.rgba_crop = source.rgba_crop;
  b.rgba_signature = source.rgba_signature;
  const qtui::PreparationRow* row = find_preparation_row(areas, source.id);
  const RuntimeFilePreviewMeta* meta = row == nullptr ? nullptr : find_row_file_meta(areas, *row);
  if (meta != nullptr) {
    const SourceIdentitySnapshot& id = meta->identity;
    b.identity_backed = id.source_backed;
    b.identity_kind = id.kind;
    b.identity_path = id.normalized_path;
    b.identity_size_bytes = id.size_bytes;
    b.identity_write_time = id.last_write_unix_seconds;
    b.identity_fingerprint = id.fingerprint;
    b.identity_content = id.content_signature;
  }
  return b;
}

// Everything of a source but its id, copies and size.
bool same_source_content(NestLayoutSourceBasis a, NestLayoutSourceBasis b) {
  // Both arguments are copies, so the excluded fields can be overwritten before comparing. The
  // title is not excluded: a renamed source counts as changed.
  b.id = a.id;
  b.copies = a.copies;
  b.width_in = a.width_in;
  b.height_in = a.height_in;
  return a == b;
}

// The first difference between two bases, named as the operator knows it.
std::string basis_change(const NestLayoutBasis& shown, const NestLayoutBasis& now) {
  if (shown.vector != now.vector || shown.grouped != now.grouped) return "its nest mode changed";
  const auto& a = shown.sources;
  const auto& b = now.sources;
  const auto same_ids = [](const NestLayoutSourceBasis& x, const NestLayoutSourceBasis& y) { return x.id == y.id; };
  // The size test comes first to keep std::equal and the indexed loops below within bounds. Order
  // matters too: A, B against B, A counts as changed files.
  if (a.size() != b.size() || !std::equal(a.begin(), a.end(), b.begin(), same_ids)) return "its files changed";
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Each kind of change has its own loop, so changed copies of the second file are reported
    // before a changed size of the first.
    if (a[i].copies != b[i].copies) return "the copies of " + b[i].title + " changed";
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].width_in != b[i].width_in || a[i].height_in != b[i].height_in) {
      return "the size of " + b[i].title + " changed";
    }
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_source_content(a[i], b[i])) return "the source of " + b[i].title + " changed";
  }
  if (!(shown.job == now.job)) return "its job settings changed";
  // Catches whatever the checks above did not name, such as the nest title, units or annotations.
  if (shown != now) return "its sheet captions changed";
  return {};
}

}  // namespace

// Only the settings copied here can make a layout count as outdated. Sources keep the request's
// order, which the comparison relies on.
NestLayoutBasis nest_layout_basis(const RuntimeAreas& areas, const RowNestBuildRequest& build) {
  NestLayoutBasis basis;
  const NestBuildRequest& request = build.request;
  basis.row_id = build.row_id;
  basis.nest_id = request.nest_id;
  basis.title = request.title;
  basis.vector = build.vector;
  basis.grouped = request.grouped;
  const JobSettings& job = request.job_settings;
  basis.job.nesting_gap_in = job.nesting_gap_in;
  basis.job.sheet_width_in = job.sheet_width_in;
  basis.job.max_length_in = job.max_length_in;
  basis.job.margins_in = {job.sheet_margin_left_in, job.sheet_margin_right_in, job.sheet_margin_top_in,
                          job.sheet_margin_bottom_in};
  basis.job.placement = job.sheet_placement_mode;
  basis.units = request.units;
  basis.annotations = request.annotations;
  basis.sources.reserve(request.sources.size());
  for (const NestSource& source : request.sources) basis.sources.push_back(source_basis(areas, source));
  return basis;
}

std::string shown_layout_mismatch(const std::optional<ShownNestLayout>& shown, const NestLayoutBasis& wanted) {
  if (!shown || shown->basis.row_id != wanted.row_id) return "it has no preview layout";
  if (std::string change = basis_change(shown->basis, wanted); !change.empty()) {
    return change + " since the preview";
  }
  // A preview stops at its sheet limit: a full last sheet with designs left
  // over, or more sheets than it previewed, may need the RIP's longer run.
  const NestingLayoutResult& layout = shown->result.layout;
  // A stored limit of 0 is read as 1.
  const std::size_t limit = std::max<std::uint64_t>(shown->sheet_limit, 1);
  // With a limit of 3, three sheets with everything placed pass, but three with designs left over,
  // or four, do not. Two sheets with leftovers pass, because the limit was not what stopped them.
  if (layout.sheets.size() > limit || (layout.sheets.size() == limit && !layout.unplaced.empty())) {
    return "it needs more sheets than the preview's " + std::to_string(limit);
  }
  return {};
}

}  // namespace qor::gui::runtime
