#pragma once

// A runtime service in its own configuration folder with generated print
// files and preview sheets, for the RIP output list, its state file and the
// saving of outputs.

#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/runtime_state.h"
#include "runtime_service_fixture.h"

#include "gui/runtime/rip_jobs/rip_output_files.h"
#include "gui/runtime/runtime_folders.h"
#include "platform/crypto.h"
#include "support/text_file.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace qor::test {

namespace rt = gui::runtime;

class RipOutputTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    prints_ = make_temp_dir("prints");
    service = std::make_unique<RuntimeUnderTest>();
  }
  void TearDown() override {
    service.reset();
    RuntimeServiceTest::TearDown();
  }

  // A print file whose bytes name it, in a folder of its own per call.
  std::string print_file(const std::string& name, const std::string& bytes = {}) {
    const auto folder = prints_ / std::to_string(++files_);
    const auto path = folder / name;
    write_text(path, bytes.empty() ? "PRT:" + name + ":" + std::to_string(files_) : bytes);
    return path.string();
  }
  static qtui::PreviewSheet sheet(const std::string& id, double width_in, double height_in) {
    qtui::PreviewSheet s;
    s.id = id;
    s.title = id;
    s.width_in = width_in;
    s.height_in = height_in;
    return s;
  }
  static std::string sha_of(const std::string& path) { return sha256_hex(read_text(path)); }
  const qtui::QueueRow& row(std::size_t i) const { return service->rip_outputs().rows().at(i); }
  std::vector<std::string> row_ids() const {
    std::vector<std::string> ids;
    for (const auto& r : service->rip_outputs().rows()) ids.push_back(r.id);
    return ids;
  }
  static std::filesystem::path state_file() { return rt::ready_rip_outputs_dir() / "state.json"; }
  // Waits for every preview-store write of the service, at most 30 s each.
  void wait_for_store_writes() {
    ASSERT_TRUE(service->rip_outputs().wait_for_preview_store_writes(std::chrono::seconds(30)));
  }
  // A second service on the same configuration folder, as after a restart.
  void restart() {
    wait_for_store_writes();
    service.reset();
    service = std::make_unique<RuntimeUnderTest>();
  }

  std::filesystem::path prints_;
  int files_ = 0;
  std::unique_ptr<RuntimeUnderTest> service;
};

}  // namespace qor::test
