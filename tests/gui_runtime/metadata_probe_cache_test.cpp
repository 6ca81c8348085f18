// A restart takes the metadata of unchanged files from the last run's
// probes: the restored rows have their sizes at once and only a file that
// changed since is probed again. Real files, the real prober, the session
// and the cache written by one service and read by the next.

#include "gui/runtime/workspace/import_operations.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_stores.h"
#include "runtime_service_fixture.h"

#include "gui/runtime/workspace/previews/metadata_probe_cache.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/row_operations.h"
#include "support/manual_preview_launcher.h"
#include "support/png_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
namespace rt = gui::runtime;

void write_noise_design(const std::string& path, std::uint32_t width) {
  PngFixture png;
  png.width = width;
  png.height = 30;
  png.data = noise_rgba(png.width, png.height, width);
  png.phys = PngPhys{11811, 11811, 1};
  write_png_fixture(path, png);
}

class MetadataProbeCacheTest : public RuntimeServiceTest {
 protected:
  fs::path art = make_temp_dir("probe_cache_art");
};

TEST_F(MetadataProbeCacheTest, ARestartProbesOnlyTheFilesThatChanged) {
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    paths.push_back((art / ("d" + std::to_string(i) + ".png")).string());
    write_noise_design(paths.back(), 40 + 10 * static_cast<std::uint32_t>(i));
  }
  std::vector<std::string> ids;
  {
    ManualPreviewLauncher launcher;
    RuntimeUnderTest first;
    first.workspace().set_task_launcher(launcher.launcher());
    std::vector<rt::ImportSpec> specs;
    for (const auto& path : paths) specs.push_back({path, 0, 1, ""});
    ids = import_file_specs(first, specs);
    for (int round = 0; round < 20 && !first.workspace().file_previews().running().empty(); ++round) {
      launcher.run_all();
      apply_file_preview_completions(first);
    }
    ASSERT_TRUE(first.workspace().file_previews().idle());
    for (const auto& id : ids) ASSERT_TRUE(first.row_stores().row_file_meta().at(id).valid) << id;
  }  // the session and the probe cache are saved as the program closes
  write_noise_design(paths[1], 90);  // changed since: another size

  RuntimeUnderTest second;
  const std::map<std::string, std::string> requests = file_preview_requests(second);
  // A list this short asks for thumbnails; metadata only where the file changed.
  const auto request_of = [&](const std::string& id) {
    const auto it = requests.find(id);
    return it == requests.end() ? std::string("none") : it->second;
  };
  EXPECT_EQ(request_of(ids[0]), "t");
  EXPECT_EQ(request_of(ids[1]), "m");
  EXPECT_EQ(request_of(ids[2]), "t");
  for (const std::size_t i : {std::size_t{0}, std::size_t{2}}) {
    const auto& meta = second.row_stores().row_file_meta().at(ids[i]);
    EXPECT_TRUE(meta.valid);
    EXPECT_EQ(meta.width_px, 40u + 10u * i);
    EXPECT_EQ(find_preparation_row(second, ids[i])->size_text, i == 0 ? "0.13 x 0.10 in" : "0.20 x 0.10 in")
        << "the size shows at once";
  }
}

// The file is read on a thread of its own while results come in: what comes
// in meanwhile is newer than the file's entry of the same key, and nothing of
// either is lost, neither in the cache nor in the file it writes.
TEST(MetadataProbeCacheFile, ResultsStoredWhileTheFileIsReadJoinItsEntries) {
  const std::string file = (make_temp_dir("probe_cache_file") / "metadata_probe_cache.json").string();
  const auto meta = [](std::uint32_t width) {
    rt::RuntimeFilePreviewMeta m;
    m.width_px = width;
    m.height_px = 10;
    m.width_in = static_cast<float>(width) / 100.0f;
    m.height_in = 0.1f;
    m.valid = true;
    return m;
  };
  {
    rt::MetadataProbeCache first(file);
    first.store("a", meta(10));
    first.store("b", meta(20));
    first.save();
  }
  const auto width_of = [](rt::MetadataProbeCache& cache, const std::string& key) {
    const auto found = cache.find(key);
    return found ? found->width_px : 0u;
  };
  {
    rt::MetadataProbeCache second(file);
    second.store("a", meta(30));  // before the file is in
    second.store("c", meta(40));
    EXPECT_EQ(width_of(second, "a"), 30u) << "the newer result wins";
    EXPECT_EQ(width_of(second, "b"), 20u);
    EXPECT_EQ(width_of(second, "c"), 40u);
    second.save();
  }
  rt::MetadataProbeCache third(file);
  EXPECT_EQ(width_of(third, "a"), 30u);
  EXPECT_EQ(width_of(third, "b"), 20u);
  EXPECT_EQ(width_of(third, "c"), 40u);
  EXPECT_EQ(width_of(third, "d"), 0u);
}

TEST(MetadataProbeCacheKey, NamesTheFileAsItIsNowAndNothingForAMissingOne) {
  const fs::path dir = make_temp_dir("probe_cache_key");
  const std::string path = (dir / "a.png").string();
  write_noise_design(path, 10);
  ImageProcessingSettings settings;
  const std::string key = rt::metadata_probe_cache_key(path, 0, settings);
  EXPECT_FALSE(key.empty());
  EXPECT_NE(rt::metadata_probe_cache_key(path, 1, settings), key);
  settings.auto_crop_enabled = !settings.auto_crop_enabled;
  EXPECT_NE(rt::metadata_probe_cache_key(path, 0, settings), key);
  EXPECT_EQ(rt::metadata_probe_cache_key((dir / "missing.png").string(), 0, settings), "");
}

}  // namespace
}  // namespace qor::test
