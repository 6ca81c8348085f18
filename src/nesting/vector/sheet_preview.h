#pragma once

// The common end of both nest builds: a laid-out sheet is moved inside the
// printable area, annotated, named, signed and turned into a preview sheet.

#include <cstdint>
#include <string>
#include <vector>

#include "core/display_units.h"
#include "nesting/rect/nesting_layout.h"
#include "nesting/nesting_records.h"
#include "nesting/vector/nest_build.h"
#include "nesting/vector/preview_image.h"
#include "settings/job_settings.h"
#include "settings/sheet_annotation_settings.h"

namespace qor {

// A copy of the sheet whose content sits inside the margins by the job's
// placement mode. Sheet x runs from the right margin's side to the left's.
NestingSheet align_sheet_placements(const NestingSheet& sheet, const JobSettings& job, float sheet_width_in);

// Aligned sheets whose render frames run past the job's maximum length are
// cut there: the placements past it go below the content of the next sheet
// when it has the room, else to a sheet of their own after it while
// `max_sheets` allows, else (and when one alone is too tall) they are
// unplaced with the reason.
void keep_sheets_within_length(NestingLayoutResult& layout, const JobSettings& job, float sheet_width_in,
                               std::size_t max_sheets);

// "<title or Nest> #<i+1>" and, for a known size, two spaces and the size text.
std::string nest_sheet_title(const std::string& title, std::size_t index, const NestingSheet& sheet,
                             float sheet_width_in, DisplayUnits units);

// Identity of the laid-out content; placements that differ by less than
// 1/10000 inch sign the same.
std::uint64_t nest_sheet_content_signature(const NestingSheet& sheet);

SheetAnnotationSettings sheet_annotation_options_from_request(const NestBuildRequest& request,
                                                              bool allow_item_labels);

// The part of the item's thumbnail that shows the printed crop of the source.
void thumbnail_crop_for_item(qtui::PreviewSheetItem& item, const NestSource& source);

// Gives the item its source's thumbnail, with the part that shows the printed
// crop, as a composed sheet has it; nothing when the source has none.
void set_item_thumbnail(qtui::PreviewSheetItem& item, const NestSource& source);

// Appends one label per annotation of the laid-out sheet (captions, the
// sheet counter, the logo), in drawing order; labels already there stay.
void add_annotation_labels(qtui::PreviewSheet& sheet, const NestingSheet& laid_out,
                           const SheetAnnotationSettings& settings, float sheet_width_in);

qtui::PreviewSheet compose_nest_sheet_preview(const NestingSheet& sheet, const std::string& id,
                                              const std::string& caption, float sheet_width_in,
                                              const std::vector<NestSource>& sources,
                                              const SheetAnnotationSettings& annotations,
                                              bool show_debug_contours);

// The preview step of the vector build: labels and numbers the first sheets of
// the result's layout in place and previews them with their contours.
void render_vector_nest_sheets(NestBuildResult& result, const NestBuildRequest& request, float sheet_width_in);

}  // namespace qor
