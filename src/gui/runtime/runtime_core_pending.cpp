// Runtime-core operations whose code comes with later work on this library;
// until then each notes that it is not built.

#include "gui/runtime/not_built.h"
#include "gui/runtime/product_runtime_service.h"

namespace qor::gui::runtime {

void ProductQtRuntimeService::apply_file_preview_meta(qtui::PreparationRow&, const RuntimeFilePreviewMeta&) {
  note_not_built("apply_file_preview_meta");
}

}  // namespace qor::gui::runtime
