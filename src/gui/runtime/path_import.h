#pragma once

// The folder scan behind the import of dropped or chosen paths.

#include <string>
#include <vector>

namespace qor::gui::runtime {

// Every regular file below `folder` whose name passes the supported-image
// test (ZIP archives are not collected), sorted byte-wise. Linked folders are
// not entered. A walk error logs "ProductGuiRuntimeMain:
// folder import scan failed for <folder>: <error>" and keeps what was found.
std::vector<std::string> list_folder_images_recursive(const std::string& folder);

// The folder without the "/" it may end in (the root stays "/"), so that its
// names are its own.
std::string without_trailing_separators(std::string folder);

}  // namespace qor::gui::runtime
