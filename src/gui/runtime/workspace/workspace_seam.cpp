#include "gui/runtime/workspace/workspace_seam.h"

#include "gui/runtime/product_runtime_service.h"
#include "gui/runtime/workspace/previews/nest_build_requests.h"

#include <utility>

namespace qor::gui::runtime {

NestBuildResult DefaultWorkspaceSeam::build_nest_for_request(RowNestBuildRequest build) {
  return runtime::build_nest_for_request(std::move(build));
}

bool DefaultWorkspaceSeam::apply_transparency_effect(std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                                     std::uint32_t height, const ImageProcessingSettings& settings,
                                                     std::string* error) {
  return qor::apply_transparency_effect(rgba, width, height, settings, nullptr, error);
}

}  // namespace qor::gui::runtime
