// Main of the plain test executables that build the runtime service: the
// plain main with the real update client installed as the runtime's default
// update seam, as the program does at start.
#include "gui/runtime/update/runtime_update_client.h"
#include "support/test_run.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  qor::gui::runtime::install_runtime_update_client();
  return qor::test::run_tests_in_private_root();
}
