#pragma once

// The operator's road on the runtime alone, with the real engine and real
// files: designs written as PNG files, and the snapshot poll run as the
// window's refresh runs it until a condition holds.

#include "gui/runtime/command_router.h"
#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/rip_jobs/rip_jobs.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/workspace/import_operations.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_operations.h"
#include "imaging/png/png_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace qor::test {

// A square design of `side` pixels at 300 dpi: a solid colour inside a clear
// border of a fifteenth of the side.
inline void write_design(const std::filesystem::path& path, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                         std::uint32_t side = 300) {
  const std::uint32_t border = side / 15;
  std::vector<std::uint8_t> rgba(std::size_t{side} * side * 4, 0);
  for (std::uint32_t y = border; y < side - border; ++y) {
    for (std::uint32_t x = border; x < side - border; ++x) {
      std::uint8_t* p = &rgba[(std::size_t{y} * side + x) * 4];
      p[0] = r;
      p[1] = g;
      p[2] = b;
      p[3] = 255;
    }
  }
  std::string error;
  if (!write_png_file(path.string(), side, side, 300.0f, rgba, &error)) throw std::runtime_error(error);
}

// Runs the snapshot poll (the window's, as the command router answers it)
// until `done` holds after a poll, or `limit` passed;
// between polls it waits on whatever background task runs (metadata probes,
// the pre-RIP guard, the RIP worker, the send), at most 20 ms each.
template <typename Done>
bool poll_snapshots_until(gui::runtime::RuntimeAreas& areas, Done done,
                          std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    (void)areas.command_router().snapshot();
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    const auto step = std::min(deadline, Clock::now() + std::chrono::milliseconds(20));
    if (!areas.workspace().file_previews().running().empty()) {
      areas.workspace().file_previews().wait_for_first(step);
    } else if (areas.rip_jobs().guard_held()) {
      (void)areas.rip_jobs().wait_for_guard(step);
    } else if (!areas.rip_jobs().running().empty()) {
      const auto& job = areas.rip_jobs().running().begin()->second;
      if (job.result.valid()) (void)job.result.wait_until(step);
    } else if (areas.rip_outputs().send_in_slot()) {
      (void)areas.rip_outputs().wait_for_send(step);
    }
  }
}

// Imports the one design at `design`, waits for its metadata, starts its RIP
// as "Send to RIP" does and polls until the job is done.
inline void import_and_rip_one_design(gui::runtime::RuntimeAreas& areas,
                                      const std::filesystem::path& design) {
  ASSERT_EQ(import_paths(areas, {design.string()}, {}).status, 0);
  ASSERT_EQ(areas.preparation().size(), 1u);
  const qtui::PreparationRow row = areas.preparation().rows()[0];
  ASSERT_TRUE(poll_snapshots_until(areas, [&] {
    const auto* meta = find_row_file_meta(areas, row);
    return meta != nullptr && meta->valid;
  }));
  const auto started = start_rip_for_selection(areas, {row.id}, {});
  ASSERT_EQ(started.status, 0) << started.message;
  ASSERT_TRUE(poll_snapshots_until(areas, [&] {
    return !areas.rip_jobs().guard_held() && areas.rip_jobs().guard_requests().empty() &&
           areas.rip_jobs().idle();
  }));
}

}  // namespace qor::test
