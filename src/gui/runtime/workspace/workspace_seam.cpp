#include "gui/runtime/workspace/workspace_seam.h"

#include "gui/runtime/product_runtime_service.h"
#include "gui/runtime/workspace/previews/metadata_probe.h"
#include "gui/runtime/workspace/previews/nest_build_requests.h"
#include "gui/runtime/workspace/previews/preview_decode.h"

#include <algorithm>
#include <cstdint>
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

RuntimeThumbnailPreview DefaultWorkspaceSeam::decode_preview_raster(const std::string& source_path, std::uint32_t page,
                                                                    std::uint32_t shorter_edge_px,
                                                                    std::uint64_t pixel_budget,
                                                                    std::uint32_t longer_edge_px,
                                                                    const std::string& label) {
  return runtime::decode_preview_raster(source_path, page, shorter_edge_px,
                                        static_cast<std::int64_t>(std::min<std::uint64_t>(pixel_budget, INT64_MAX)),
                                        longer_edge_px, label);
}

RuntimeFilePreviewMeta DefaultWorkspaceSeam::probe_preview_metadata(const std::string& source_path,
                                                                    std::uint32_t page,
                                                                    const ImageProcessingSettings& settings) {
  return runtime::probe_preview_metadata(source_path, page, settings);
}

}  // namespace qor::gui::runtime
