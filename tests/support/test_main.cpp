// Shared main for every test executable: runs the suite inside a private temp
// folder so no test touches the user's real configuration, cache or logs.
#include "support/test_run.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return qor::test::run_tests_in_private_root();
}
