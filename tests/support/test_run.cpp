/*
 * Wraps RUN_ALL_TESTS() in the private root's setup and removal, returning its code.
 */
#include "support/test_run.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qor::test {

int run_tests_in_private_root() {
  enter_private_temp_root();
  int rc = RUN_ALL_TESTS();
  leave_private_temp_root();
  return rc;
}

}  // namespace qor::test
