#pragma once

#include <filesystem>

namespace qor::test {

// The private folder this test process runs in (mode 0700, made with mkdtemp).
// ZELVO_CONFIG_HOME, ZELVO_CACHE_HOME, ZELVO_LOG_HOME and TMPDIR point below it.
const std::filesystem::path& private_temp_root();

// A fresh, empty folder below the private root, unique per call.
std::filesystem::path make_temp_dir(const char* hint = "case");

// Used by the test mains: make the private root and point the program's
// folders into it; remove it again unless ZELVO_KEEP_TEST_DIR is set.
void enter_private_temp_root();
void leave_private_temp_root();

}  // namespace qor::test
