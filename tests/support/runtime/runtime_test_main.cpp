// Main of the plain test executables that build the runtime service: the
// plain main with the real update client installed as the runtime's default
// update seam, as the program does at start. Every poll of the preparation
// rows is checked against a walk that builds every row: a test whose poll
// shows a row edit that nobody marked fails.
#include "gui/runtime/preparation_rows_publisher.h"
#include "gui/runtime/update/runtime_update_client.h"
#include "support/test_run.h"

#include <gtest/gtest.h>

namespace {

class PublishedRowsCheck : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { faults_ = qor::gui::runtime::preparation_publish_faults(); }
  void OnTestEnd(const testing::TestInfo&) override {
    if (qor::gui::runtime::preparation_publish_faults() == faults_) return;
    ADD_FAILURE() << "a poll published preparation rows out of date: "
                  << qor::gui::runtime::last_preparation_publish_fault();
  }
  std::size_t faults_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  qor::gui::runtime::install_runtime_update_client();
  qor::gui::runtime::set_preparation_publish_check(true);
  testing::UnitTest::GetInstance()->listeners().Append(new PublishedRowsCheck);
  return qor::test::run_tests_in_private_root();
}
