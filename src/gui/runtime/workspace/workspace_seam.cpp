/*
 * Forwards the seam's nest build to the workspace's free function, moving the request along.
 */
#include "gui/runtime/workspace/workspace_seam.h"

#include "gui/runtime/product_runtime_service.h"
#include "gui/runtime/workspace/previews/nest_build_requests.h"

#include <utility>

namespace qor::gui::runtime {

NestBuildResult DefaultWorkspaceSeam::build_nest_for_request(RowNestBuildRequest build) {
  // Unqualified, the name would find this member and recurse.
  return runtime::build_nest_for_request(std::move(build));
}

}  // namespace qor::gui::runtime
