#pragma once

// A private language folder named by QOR_UI_LANG_DIR, with the catalogue
// forgotten before and after each test so every case reads its files afresh.

#include "gui/text/ui_catalogue.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace qor::test {

class LanguageFolderTest : public ::testing::Test {
 protected:
  LanguageFolderTest() : folder_(make_temp_dir("lang")) {
    env_.set("QOR_UI_LANG_DIR", folder_.string());
    qtui::ui_catalogue_reset_for_tests();
  }
  ~LanguageFolderTest() override { qtui::ui_catalogue_reset_for_tests(); }

  // Writes the bytes exactly as given (no byte-order mark, no newline added).
  void write_file(const std::string& name, const std::string& bytes) const {
    std::ofstream out(folder_ / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << name;
  }

  const std::filesystem::path& folder() const { return folder_; }
  ScopedEnv& env() { return env_; }

 private:
  std::filesystem::path folder_;
  ScopedEnv env_;
};

}  // namespace qor::test
