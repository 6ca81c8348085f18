#pragma once

#include <filesystem>

namespace qor::test {

// The private folder this test process runs in (mode 0700, made with mkdtemp).
// ZELVO_CONFIG_HOME, ZELVO_CACHE_HOME and ZELVO_LOG_HOME point below it.
const std::filesystem::path& private_temp_root();

// A fresh, empty folder below the private root, unique per call.
std::filesystem::path make_temp_dir(const char* hint = "case");

}  // namespace qor::test
