// The folder import's scan beside a bare walk measured in the same run:
// 10,000 files in 100 folders (a fifth of them not images, some of those ZIP
// archives) dropped as 100 folder paths on import_paths with importers that
// do nothing, against a plain recursive walk of the same folders with the
// same extension test. Prints "name value unit" lines.
#include "gui/runtime/product_runtime_service.h"
#include "gui/runtime/runtime_seams.h"
#include "imaging/loaded_image.h"

#include "../support/best_seconds.h"
#include "../support/temp_folder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace rt = qor::gui::runtime;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;

// Importers that take the lists and do nothing with them.
class NoopImporters : public rt::DefaultWorkspaceSeam {
 public:
  std::vector<std::string> import_files_into_list_or_nest(rt::ProductQtRuntimeService&,
                                                          const std::vector<std::string>&, bool) override {
    return {};
  }
  void import_folder(rt::ProductQtRuntimeService&, const std::string&, const std::vector<std::string>& images) override {
    images_seen += images.size();
  }
  void import_zip_archive(rt::ProductQtRuntimeService&, const std::string&) override {}
  void rebuild_preview_from_selection(rt::ProductQtRuntimeService&) override {}
  std::size_t images_seen = 0;
};

const char* name_ending(int i) {
  if (i % 5 != 0) return i % 2 == 0 ? ".png" : ".tif";
  return i % 10 == 0 ? ".zip" : ".txt";
}

}  // namespace

int main() {
  const std::string dir = qor::bench::make_bench_folder("zelvo_import_scan_bench");
  ::setenv("ZELVO_CONFIG_HOME", (dir + "/config").c_str(), 1);

  std::vector<std::string> folders;
  for (int f = 0; f < kFolders; ++f) {
    const fs::path folder = fs::path(dir) / "drop" / ("folder_" + std::to_string(f));
    fs::create_directories(folder / "nested");
    for (int i = 0; i < kFilesPerFolder; ++i) {
      const fs::path file = (i % 4 == 0 ? folder / "nested" : folder) / ("item_" + std::to_string(i) + name_ending(i));
      std::ofstream(file) << 'x';
    }
    folders.push_back(folder.string());
  }

  auto importers = std::make_shared<NoopImporters>();
  rt::RuntimeSeams seams;
  seams.workspace = importers;
  rt::install_runtime_seams(std::move(seams));
  rt::ProductQtRuntimeService service;

  const double import = qor::bench::best_seconds(5, [&] {
    importers->images_seen = 0;
    if (service.import_paths(folders, {}).status != 0) std::abort();
  });
  std::size_t walked = 0;
  const double walk = qor::bench::best_seconds(5, [&] {
    walked = 0;
    for (const auto& folder : folders) {
      for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string path = entry.path().string();
        if (entry.is_regular_file() && qor::lower_case_extension(path) != "zip" && qor::is_supported_image_path(path)) {
          ++walked;
        }
      }
    }
  });
  if (walked != importers->images_seen) std::abort();

  const double files = static_cast<double>(kFolders) * kFilesPerFolder;
  std::printf("import_paths_folder_scan %.1f ms\n", import * 1e3);
  std::printf("import_paths_folder_scan_rate %.0f files/s\n", files / import);
  std::printf("bare_recursive_walk %.1f ms\n", walk * 1e3);
  std::printf("bare_recursive_walk_rate %.0f files/s\n", files / walk);
  std::printf("import_scan_ratio %.2f x\n", import / walk);
  std::printf("import_scan_images %zu images\n", walked);

  rt::reset_runtime_seams();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
