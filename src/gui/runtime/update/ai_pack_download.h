#pragma once

// The runtime's share of the AI pack install task: the status line the worker
// writes and the UI thread reads, the download progress text, the check of the
// downloaded installer against the size and digest of its update component,
// and the failure form of the task's completion. All of it runs on the task.

#include "gui/runtime/update_client_seam.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace qor::gui::runtime {

// The status line shared by the worker and the UI thread.
struct AiPackStatusChannel {
  std::shared_ptr<std::mutex> mutex;
  std::shared_ptr<std::string> text;
};

// Replaces the shared text under its mutex; nothing when either is absent.
void report_ai_pack_install_status(const AiPackStatusChannel& channel, std::string text);

// "AI pack download primary|mirror <pct>% (<MB> / <MB>) <MB/s>", the total
// being the server's or else the component's expected size; without either
// only the received megabytes.
std::string ai_pack_download_progress_text(const std::string& source_label, std::uint64_t received,
                                           std::uint64_t total, std::uint64_t bytes_per_second,
                                           std::uint64_t expected_size);
// The download's progress callback: the text above, reported.
void report_ai_pack_download_progress(const AiPackStatusChannel& channel, std::uint64_t expected_size,
                                      const std::string& source_label, std::uint64_t received, std::uint64_t total,
                                      std::uint64_t bytes_per_second);

// The size first (exact, also for an expected 0), then "Validating AI pack
// checksum..." and the digest through the update client. Empty when the file
// is good, else the reason.
std::string verify_ai_pack_download(UpdateClientSeam& update_client, const std::string& path,
                                    std::uint64_t expected_size, const std::string& expected_sha256,
                                    const AiPackStatusChannel& channel);

// A copy of `completion` that failed with `message`: ok false, cancelled from
// the flag (false when absent), the rest kept.
RuntimeAiPackInstallCompletion set_ai_pack_install_outcome(const RuntimeAiPackInstallCompletion& completion,
                                                           const std::shared_ptr<std::atomic<bool>>& cancel,
                                                           std::string message);

}  // namespace qor::gui::runtime
