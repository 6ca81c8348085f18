// The folder import's scan beside a bare walk measured in the same run:
// 10,000 files in 100 folders (a fifth of them not images, some of those ZIP
// archives) scanned as the path import scans them, against a plain recursive
// walk of the same folders with the same extension test; and the whole
// import of the 100 folders as dropped paths, rows and nests included.
// Prints "name value unit" lines.
#include "gui/runtime/product_runtime_service.h"
#include "gui/runtime/runtime_seams.h"
#include "gui/runtime/update/runtime_update_client.h"
#include "gui/runtime/workspace/import_operations.h"
#include "gui/runtime/workspace/path_import_jobs.h"
#include "imaging/loaded_image.h"

#include "../support/best_seconds.h"
#include "../support/smoke.h"
#include "../support/temp_folder.h"

#include <chrono>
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

const int kFolders = qor::bench::full_or_smoke<int>(100, 5);
const int kFilesPerFolder = qor::bench::full_or_smoke<int>(100, 20);

const char* name_ending(int i) {
  if (i % 5 != 0) return i % 2 == 0 ? ".png" : ".tif";
  return i % 10 == 0 ? ".zip" : ".txt";
}

}  // namespace

int main() {
  qor::gui::runtime::install_runtime_update_client();  // as the program does at start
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

  std::size_t scanned = 0;
  const double import = qor::bench::best_seconds(5, [&] {
    scanned = 0;
    for (const auto& folder : folders) scanned += rt::list_folder_images_recursive(folder).size();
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
  if (walked != scanned) std::abort();

  std::size_t rows = 0;
  const double whole = qor::bench::best_seconds(3, [&] {
    rt::ProductQtRuntimeService service;
    if (import_paths(service, folders, {}).status != 0) std::abort();
    // A large import lands over the window's polls; poll as the window does.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!!service.path_imports().pending()) {
      if (std::chrono::steady_clock::now() > give_up) std::abort();
      (void)service.snapshot();
    }
    rows = service.preparation().size();
    // An empty session at shut-down, so the next run starts empty too.
    service.preparation().clear();
  });
  // One nest row per folder besides the files.
  if (rows != walked + folders.size()) std::abort();

  const double files = static_cast<double>(kFolders) * kFilesPerFolder;
  std::printf("import_paths_folder_scan %.1f ms\n", import * 1e3);
  std::printf("import_paths_folder_scan_rate %.0f files/s\n", files / import);
  std::printf("bare_recursive_walk %.1f ms\n", walk * 1e3);
  std::printf("bare_recursive_walk_rate %.0f files/s\n", files / walk);
  std::printf("import_scan_ratio %.2f x\n", import / walk);
  std::printf("import_scan_images %zu images\n", walked);
  std::printf("import_paths_folders_to_nests %.1f ms\n", whole * 1e3);

  rt::reset_runtime_seams();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
