#pragma once

// The run of a test main: the whole suite inside a private temp folder, so no
// test touches the user's real configuration, cache or logs.

namespace qor::test {

// GoogleTest must have been initialised; answers RUN_ALL_TESTS().
int run_tests_in_private_root();

}  // namespace qor::test
