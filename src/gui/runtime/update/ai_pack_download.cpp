/*
 * Gives the install task its texts and its verdict on the downloaded file. Progress figures become
 * one line that replaces the shared status text, so a reader sees just the latest state.
 * Verification runs after the download and returns a reason instead of throwing; the caller puts
 * such a reason into a failed completion, which keeps whatever the task had already filled in.
 */
#include "gui/runtime/update/ai_pack_download.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace qor::gui::runtime {

namespace {

std::string fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// Uses units of 1024 * 1024 bytes with one decimal: 1572864 bytes become "1.5 MB".
std::string megabytes(std::uint64_t bytes) { return fixed(static_cast<double>(bytes) / 1048576.0, 1) + " MB"; }

}  // namespace

void report_ai_pack_install_status(const AiPackStatusChannel& channel, std::string text) {
  if (!channel.mutex || !channel.text) return;
  std::lock_guard lock(*channel.mutex);
  *channel.text = std::move(text);
}

std::string ai_pack_download_progress_text(const std::string& source_label, std::uint64_t received,
                                           std::uint64_t total, std::uint64_t bytes_per_second,
                                           std::uint64_t expected_size) {
  std::string text = "AI pack download ";
  // Any label other than "rf_fallback" reads as the primary source, so a caller downloading from
  // the mirror must pass exactly that role.
  text += source_label == "rf_fallback" ? "mirror " : "primary ";
  const std::uint64_t whole = total != 0 ? total : expected_size;
  if (whole != 0) {
    // 52428800 of 209715200 bytes give "25% (50.0 MB / 200.0 MB)". The cap at 100 matters when
    // more bytes arrive than the total or the expected size announced.
    auto percent = static_cast<std::uint32_t>(received * 100 / whole);
    if (percent > 100) percent = 100;
    text += std::to_string(percent) + "% (" + megabytes(received) + " / " + megabytes(whole) + ")";
  } else {
    text += megabytes(received);
  }
  text += " ";
  text += bytes_per_second != 0 ? fixed(static_cast<double>(bytes_per_second) / 1048576.0, 2) + " MB/s" : "? MB/s";
  return text;
}

void report_ai_pack_download_progress(const AiPackStatusChannel& channel, std::uint64_t expected_size,
                                      const std::string& source_label, std::uint64_t received, std::uint64_t total,
                                      std::uint64_t bytes_per_second) {
  report_ai_pack_install_status(
      channel, ai_pack_download_progress_text(source_label, received, total, bytes_per_second, expected_size));
}

std::string verify_ai_pack_download(UpdateClientSeam& update_client, const std::string& path,
                                    std::uint64_t expected_size, const std::string& expected_sha256,
                                    const AiPackStatusChannel& channel) {
  std::error_code ec;
  const std::uintmax_t actual = std::filesystem::file_size(path, ec);
  // The error_code overload turns a missing or unreadable file into a returned reason, not an
  // exception.
  if (ec) return "AI pack download size probe failed: " + ec.message();
  if (actual != expected_size) {
    return "AI pack download size mismatch: expected=" + std::to_string(expected_size) +
           " actual=" + std::to_string(actual);
  }
  report_ai_pack_install_status(channel, "Validating AI pack checksum...");
  std::string error;
  if (update_client.verify_file_sha256(path, expected_sha256, &error)) return {};
  return "AI pack checksum validation failed: " + error;
}

RuntimeAiPackInstallCompletion set_ai_pack_install_outcome(const RuntimeAiPackInstallCompletion& completion,
                                                           const std::shared_ptr<std::atomic<bool>>& cancel,
                                                           std::string message) {
  RuntimeAiPackInstallCompletion outcome = completion;
  outcome.ok = false;
  // The flag is read now, not when the step failed: a cancel set in between marks the outcome as
  // cancelled although the message names another cause.
  outcome.cancelled = cancel && cancel->load();
  outcome.message = std::move(message);
  return outcome;
}

}  // namespace qor::gui::runtime
