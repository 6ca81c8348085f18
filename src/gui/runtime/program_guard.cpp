/*
 * Keeps one process-wide text behind a mutex; the getter returns a copy, so no caller holds a
 * reference into the guarded string.
 */
#include "gui/runtime/program_guard.h"

#include <mutex>
#include <utility>

namespace qor::gui::runtime {
namespace {

struct ProgramGuardRecord {
  std::mutex mutex;
  std::string missing;
};

ProgramGuardRecord& program_guard_record() {
  // Built once, on first use, even when several threads arrive together.
  static ProgramGuardRecord record;
  return record;
}

}  // namespace

void set_program_guard_missing(std::string why) {
  ProgramGuardRecord& record = program_guard_record();
  std::lock_guard lock(record.mutex);
  record.missing = std::move(why);
}

std::string program_guard_missing() {
  ProgramGuardRecord& record = program_guard_record();
  std::lock_guard lock(record.mutex);
  return record.missing;
}

}  // namespace qor::gui::runtime
