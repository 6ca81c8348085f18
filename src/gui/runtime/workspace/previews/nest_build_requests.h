#pragma once

// Turning a preparation row into the nest build it stands for, and running
// that build. The request side (make_row_nest_build_request and
// make_nest_source_for_row) is in preview_operations.h.

#include "gui/runtime/main_window_snapshot.h"
#include "gui/runtime/workspace/workspace_task_records.h"
#include "nesting/vector/nest_build.h"

#include <string>

namespace qor::gui::runtime {

class RuntimeAreas;

inline constexpr const char* kNoNestableSourcesMessage = "No nestable source files are available.";

// The file stem of the row's title, else of its source path, else the title itself.
std::string caption_text_for_row(const qtui::PreparationRow& row);

// The row as a source of a nest, with the thumbnail its preview shows (none
// when the row has not got one yet) and without the raster: what a design of
// a preview sheet is drawn from.
NestSource nest_source_with_thumbnail(RuntimeAreas& areas, const qtui::PreparationRow& row, bool vector);

// The vector build for a vector row, else the box build. Without sources the
// result fails with kNoNestableSourcesMessage (a vector one still names its
// mode, "grouped" or "mixed"). A vector result carries the request's
// preparation time. The hook, when set, sees the request and the result.
NestBuildResult build_nest_for_request(RowNestBuildRequest build, const NestBuildHook& hook = {});

}  // namespace qor::gui::runtime
