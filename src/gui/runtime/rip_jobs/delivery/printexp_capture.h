#pragma once

// The captures in PrintExp's capture folder: one file per received job, or
// one folder per receive session holding the job cut into numbered section
// files. Listed as candidates (newest first), remembered by snapshots so
// that a later listing can tell what is new, narrowed to those that can
// belong to the file just sent, and compared with it byte for byte. Never
// throws for file-system problems.

#include "gui/runtime/rip_jobs/delivery/printexp_records.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qor::gui::runtime {

inline constexpr std::size_t kPrintExpCompareBufferBytes = 65536;
inline constexpr std::uint32_t kNoCaptureSection = 2147483647;

PrintExpCaptureSnapshot snapshot_printexp_capture(const PrintExpCaptureOptions& options);

// Newest first (then larger first); at most `max_count` when it is not 0.
std::vector<PrintExpCaptureCandidate> list_printexp_capture_candidates(const std::string& capture_folder,
                                                                       std::uint64_t max_count);
PrintExpCaptureCandidate make_file_capture_candidate(const std::filesystem::path& path);
// Without section files the candidate has no files (and is no candidate).
PrintExpCaptureCandidate make_sections_capture_candidate(const std::filesystem::path& folder);

bool is_capture_section_file(const std::filesystem::path& path);
bool is_capture_file(const std::filesystem::path& path);
std::uint32_t capture_section_number(const std::string& file_name);
bool capture_section_less(const std::filesystem::path& a, const std::filesystem::path& b);

PrintExpCaptureEntry make_capture_snapshot_entry(const PrintExpCaptureCandidate& candidate);
bool capture_candidate_changed(const PrintExpCaptureCandidate& candidate, const PrintExpCaptureSnapshot& snapshot);

// The candidates to compare, in listed order; `session` is the one the
// receive log points to, possibly empty.
std::vector<PrintExpCaptureCandidate> filter_capture_candidates(const std::vector<PrintExpCaptureCandidate>& candidates,
                                                                const PrintExpCaptureOptions& options,
                                                                const std::string& session);

// A gap in the section numbers (which start at 0): true with the bytes of
// the files before it. Always false for a "file" candidate.
bool find_missing_capture_section(const PrintExpCaptureCandidate& candidate, std::uint64_t& bytes_before);

PrintExpCaptureComparison compare_capture_candidate(const std::string& sent_path,
                                                    const PrintExpCaptureCandidate& candidate);

}  // namespace qor::gui::runtime
