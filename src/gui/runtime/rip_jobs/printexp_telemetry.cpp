/*
 * Flattens one capture verification into a single line of key=value pairs in a fixed order, with
 * the optional totals last, and hands it to the runtime trace in one call.
 */
#include "gui/runtime/rip_jobs/printexp_telemetry.h"

#include "gui/runtime/runtime_telemetry.h"

namespace qor::gui::runtime {

void log_printexp_capture_verify_event(const PrintExpCaptureVerification& v, std::uint64_t file_index,
                                       std::uint64_t file_count, const std::string& endpoint) {
  std::string line = "event=printexp_capture_verify";
  // The space goes before the key, so leaving out the optional pairs leaves no trailing blank.
  const auto add = [&line](const char* key, const std::string& value) {
    line += ' ';
    line += key;
    line += '=';
    line += value;
  };
  const auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
  // The verdict comes from the flag alone; the record's own result text follows as the reason.
  add("result", v.ok ? "ok" : "failed");
  add("reason", v.result);
  add("found", flag(v.found_candidate));
  add("exact", flag(v.exact_match));
  add("size_match", flag(v.size_match));
  add("source_size", std::to_string(v.source_size));
  add("candidate_size", std::to_string(v.candidate_size));
  add("mismatch_offset", std::to_string(v.mismatch_offset));
  add("sections", std::to_string(v.section_count));
  // Index 0 of 3 files gives file=1 files=3.
  add("file", std::to_string(file_index + 1));
  add("files", std::to_string(file_count));
  add("endpoint", endpoint);
  add("source", v.source_name);
  add("session", v.session_name);
  // An absent total is left out, so it cannot be mistaken for a total of 0.
  if (v.has_receive_total) add("receive_total", std::to_string(v.receive_total));
  if (v.has_saved_total) add("saved_total", std::to_string(v.saved_total));
  append_runtime_trace_line(line);
}

}  // namespace qor::gui::runtime
