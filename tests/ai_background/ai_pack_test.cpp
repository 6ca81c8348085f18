/*
 * Checks where the background-removal pack is looked for and what is reported about it. Small
 * placeholder files stand for the model and the runtime library, laid out in temporary folders,
 * and the lookups are then compared with the paths and status texts expected for that layout. The
 * lookups depend on environment variables and the working folder, both shared by the whole
 * process, so each test that touches the disk first redirects them through guard objects.
 */
#include "ai/background/ai_pack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ai/background/ai_model_descriptor.h"
#include "core/text_encoding.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders first, since ofstream does not. The content is a single "x", so
// the tests depend on a file being present and not on a loadable model.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

// A pack folder with the model and, optionally, the runtime library.
fs::path make_pack(const fs::path& dir, bool runtime) {
  touch(dir / "background_removal_models" / "ben2_base_fp16.onnx");
  if (runtime) touch(dir / "winml_runtime" / "libonnxruntime.so.1");
  return dir;
}

// The working folder for one test (each test runs in its own process).
class ScopedWorkingDir {
 public:
  // The old folder is saved in the initializer, before the body changes it, and the destructor
  // goes back to it even when an ASSERT leaves the test early.
  explicit ScopedWorkingDir(const fs::path& dir) : before_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedWorkingDir() { fs::current_path(before_); }

 private:
  fs::path before_;
};

// No override and an empty per-user data folder.
struct CleanEnv {
  fs::path data = test::make_temp_dir("data");
  test::ScopedEnv env;
  CleanEnv() { env.set("ZELVO_BG_AI_PACK_DIR", std::nullopt).set("XDG_DATA_HOME", data.string()); }
  // Where the per-user pack is expected under the redirected data folder. Nothing is created here;
  // tests that need the pack call make_pack on this path.
  fs::path user_pack() const { return data / "ZELVO" / "components" / "background-removal.ben2-winml"; }
};

TEST(AiPackTest, CandidatesInOrderWithTheirSources) {
  CleanEnv clean;
  clean.env.set("ZELVO_BG_AI_PACK_DIR", "/packs/override");
  // With an override and a base folder given, all four places are listed: override, per-user, the
  // given base, then the program's own folder.
  const auto c = ai_pack_candidate_dirs("/base");
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0].dir, "/packs/override");
  EXPECT_EQ(c[0].source, "env_override");
  EXPECT_EQ(c[1].dir, clean.user_pack().string());
  EXPECT_EQ(c[1].source, "user_component");
  EXPECT_EQ(c[2].dir, "/base/components/background-removal.ben2-winml");
  EXPECT_EQ(c[3].dir, program_directory() + "/components/background-removal.ben2-winml");
  EXPECT_EQ(c[3].source, "app_component");
  EXPECT_EQ(ai_pack_default_root(), (clean.data / "ZELVO" / "components").string());

  clean.env.set("ZELVO_BG_AI_PACK_DIR", "");  // empty: ignored
  // The empty override and the empty base each drop one entry, so 4 - 2 = 2 remain and the
  // per-user pack moves to the front.
  const auto without = ai_pack_candidate_dirs("");
  ASSERT_EQ(without.size(), 2u);
  EXPECT_EQ(without[0].source, "user_component");
  EXPECT_EQ(wide_to_utf8(read_environment_variable(u"XDG_DATA_HOME", "XDG_DATA_HOME")), clean.data.string());
}

TEST(AiPackTest, FirstCandidateWithAModelWins) {
  CleanEnv clean;
  make_pack(clean.user_pack(), true);
  const auto complete = query_ai_pack_status("");
  EXPECT_TRUE(complete.installed && complete.model_available && complete.runtime_available);
  EXPECT_EQ(complete.source, "user_component");
  EXPECT_EQ(complete.status_text, "AI pack installed");
  EXPECT_EQ(complete.model_path, ai_pack_model_file(clean.user_pack().string()));

  // This pack has a model but no runtime, while the per-user pack has both. The override must
  // still win: the model alone decides the search, and a missing runtime changes only the flag and
  // the status text.
  const fs::path override_dir = make_pack(test::make_temp_dir("override"), false);
  clean.env.set("ZELVO_BG_AI_PACK_DIR", override_dir.string());
  const auto status = query_ai_pack_status("");
  EXPECT_TRUE(status.installed);
  EXPECT_FALSE(status.runtime_available);
  EXPECT_EQ(status.source, "env_override");
  EXPECT_EQ(status.pack_dir, override_dir.string());
  EXPECT_EQ(status.status_text, "AI pack installed - runtime unavailable");
  // These calls look at one given pack, independent of which candidate won above.
  EXPECT_FALSE(ai_pack_runtime_files_present(override_dir.string()));
  EXPECT_TRUE(ai_pack_runtime_files_present(clean.user_pack().string()));
}

TEST(AiPackTest, LegacyModelAndMissingPack) {
  CleanEnv clean;
  const fs::path work = test::make_temp_dir("work");
  ScopedWorkingDir cwd(work);
  // A folder where the model should be is no model.
  fs::create_directories(work / "background_removal_models" / "ben2_base_fp16.onnx");
  // The folder bearing the model's name must not count, so the source stays empty. The runtime
  // flag is nevertheless expected to be true, so it does not follow from installed.
  const auto missing = query_ai_pack_status("");
  EXPECT_FALSE(missing.installed);
  EXPECT_EQ(missing.status_text, "AI pack missing - not installed");
  EXPECT_TRUE(missing.runtime_available);
  EXPECT_EQ(missing.source, "");

  // The folder has to go before touch can create a file with the same name. fs::remove suffices
  // because the folder is empty.
  fs::remove(work / "background_removal_models" / "ben2_base_fp16.onnx");
  touch(work / "background_removal_models" / "ben2_base_fp16.onnx");
  // No candidate pack has a model now, so the one under the working folder is taken and the
  // working folder itself is reported as the pack.
  const auto legacy = query_ai_pack_status("");
  EXPECT_TRUE(legacy.installed && legacy.runtime_available);
  EXPECT_EQ(legacy.source, "legacy_model_directory");
  EXPECT_EQ(legacy.status_text, "Local BEN2 AI model installed");
  EXPECT_EQ(legacy.pack_dir, work.string());
}

TEST(AiPackTest, ModelPathsAndTheirPackRoots) {
  // The root is the parent of a folder named background_removal_models; under any other folder
  // name, as in the next case, there is no root. The paths need not exist.
  EXPECT_EQ(ai_pack_root_from_model_path("/x/background_removal_models/m.onnx"), "/x");
  EXPECT_EQ(ai_pack_root_from_model_path("/x/models/m.onnx"), "");
  EXPECT_EQ(ai_pack_root_from_model_path(""), "");
  EXPECT_EQ(ai_pack_runtime_dir("/p"), "/p/winml_runtime");
  EXPECT_EQ(ai_pack_model_file("/p"), "/p/background_removal_models/ben2_base_fp16.onnx");
  // rfind with position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(ai_pack_download_page_url().rfind("https://", 0), 0u);

  CleanEnv clean;
  const fs::path work = test::make_temp_dir("resolve");
  ScopedWorkingDir cwd(work);
  // Existing or absolute requests stand; others are searched.
  EXPECT_EQ(resolve_ai_model_file("/nowhere/m.onnx", "d.onnx"), "/nowhere/m.onnx");
  touch(work / "mine.onnx");
  // An existing relative path comes back as it was given and is not made absolute.
  EXPECT_EQ(resolve_ai_model_file("mine.onnx", "d.onnx"), "mine.onnx");
  touch(work / "background_removal_models" / "other.onnx");
  // This name does not exist directly in the working folder, so it is found in the model subfolder
  // and returned as a full path.
  EXPECT_EQ(resolve_ai_model_file("other.onnx", "d.onnx"), (work / "background_removal_models" / "other.onnx").string());
  // Nothing found: the first candidate, the per-user pack's model.
  EXPECT_EQ(resolve_ai_model_file("", "absent.onnx"), ai_pack_model_file(clean.user_pack().string()));
  // From here on the per-user model exists, so the same path is now returned for a real file and
  // no longer as the fallback. The descriptor below needs it for model_file_present.
  make_pack(clean.user_pack(), false);
  EXPECT_EQ(resolve_ai_model_file("absent.onnx", "d.onnx"), ai_pack_model_file(clean.user_pack().string()));

  // The device text is trimmed, lowered and stripped of its colon: " GPU:1 " becomes "gpu1". The
  // empty model path resolves to the per-user pack's model.
  const auto d = ben2_model_descriptor("", " GPU:1 ");
  EXPECT_EQ(d.name, "BEN2 Base FP16");
  EXPECT_EQ(d.id, "ben2");
  EXPECT_EQ(d.licence, "MIT");
  EXPECT_EQ(d.device, "gpu1");
  EXPECT_EQ(d.output_kind, "probability_mask");
  EXPECT_EQ(d.input_width, 1024u);
  EXPECT_TRUE(d.reserved_text.empty());
  EXPECT_TRUE(d.configured);
  EXPECT_TRUE(d.model_file_present);
  EXPECT_EQ(d.model_path, ai_pack_model_file(clean.user_pack().string()));
}

}  // namespace
}  // namespace qor
