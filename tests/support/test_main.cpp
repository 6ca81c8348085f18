// Shared main for every test executable: runs the suite inside a private temp
// folder so no test touches the user's real configuration, cache or logs.
#include "support/temp_dir.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  qor::test::enter_private_temp_root();
  int rc = RUN_ALL_TESTS();
  qor::test::leave_private_temp_root();
  return rc;
}
