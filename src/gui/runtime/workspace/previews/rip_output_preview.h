#pragma once

// The preview sheets a RIP job carries besides its print data: the one sheet
// of a single file row, laid out and labelled as the printed image, the one
// sheet of a linearization chart, and the thumbnails of a nest's sheets; and
// the one-item nesting sheet those layouts share with the sheet annotations.

#include "gui/runtime/main_window_snapshot.h"
#include "nesting/nesting_records.h"
#include "nesting/vector/nest_build.h"
#include "nesting/vector/preview_image.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qor::gui::runtime {

class RuntimeAreas;

// One sheet "<row id>:rip-output-preview" of the row's printed size, with
// its processed detail preview (else its thumbnail), crop and annotation
// labels; nothing for a row without a positive size.
std::vector<qtui::PreviewSheet> build_rip_output_preview(RuntimeAreas& areas,
                                                         const qtui::PreparationRow& row);

// One sheet "<title>:wizard-rip-output-preview" showing the chart page,
// without labels; nothing unless both sizes are positive.
std::vector<qtui::PreviewSheet> build_wizard_rip_output_preview(const std::string& path, const std::string& title,
                                                                std::int32_t page_index, std::int32_t page_count,
                                                                double width_in, double height_in);

// The designs of a sheet job's preview sheets that have no thumbnail get the
// one their row has by now (it may have come after the sheets were built).
// Answers, each once, the sources of the designs whose rows have none yet:
// the RIP task decodes those (decode_rip_preview_thumbnails), so that a long
// list decodes no thumbnail before it is needed, and none on the UI thread.
std::vector<NestSource> fill_rip_preview_thumbnails(RuntimeAreas& areas,
                                                    std::vector<qtui::PreviewSheet>& sheets, bool vector);

// On the RIP task: decodes the thumbnail of each source and gives it to the
// designs of that source that have none. A source that does not decode stays
// without; `cancelled` is asked before each decode and stops the work.
void decode_rip_preview_thumbnails(std::vector<qtui::PreviewSheet>& sheets, const std::vector<NestSource>& sources,
                                   const std::function<bool()>& cancelled);

// Sheet 0 of 1, `length_in` long, labelled `label` (the row's caption when
// empty), with one placement of the item at 0, 0 in width x length.
NestingSheet make_single_item_nesting_sheet(const qtui::PreparationRow& row, const qtui::PreviewSheetItem& item,
                                            float width_in, float length_in, const std::string& label);

}  // namespace qor::gui::runtime
