#pragma once

// Parts that scripts/setup.sh installs (ONNX Runtime, the ICC profiles) and a
// few tests need. Where the run went through the setup (scripts/test.sh sets
// ZELVO_REQUIRE_SETUP_PARTS=1), a missing part fails the test: a skip there
// would hide that the setup or the tree lost it. Elsewhere (a developer build
// without the setup) the test is skipped, with a warning on standard error.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace qor::test {

inline bool setup_parts_required() {
  const char* value = std::getenv("ZELVO_REQUIRE_SETUP_PARTS");
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

inline void warn_missing_setup_part(const std::string& what) {
  std::fprintf(stderr, "WARNING: %s: run scripts/setup.sh; the test is skipped\n", what.c_str());
}

}  // namespace qor::test

// Fails or skips the running test when `present` is false; `what` (a
// std::string) says which part is missing and where it was looked for.
#define ZELVO_REQUIRE_SETUP_PART(present, what)                          \
  do {                                                                   \
    if (!(present)) {                                                    \
      const std::string zelvo_missing_part_ = (what);                    \
      if (::qor::test::setup_parts_required()) {                         \
        FAIL() << zelvo_missing_part_ << " (scripts/setup.sh installs it)"; \
      }                                                                  \
      ::qor::test::warn_missing_setup_part(zelvo_missing_part_);         \
      GTEST_SKIP() << zelvo_missing_part_ << "; run scripts/setup.sh";   \
    }                                                                    \
  } while (false)
