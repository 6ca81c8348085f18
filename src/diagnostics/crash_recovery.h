#pragma once

// Recovery of orphan crash dumps: a ".dmp" in the crash folder whose crash
// text was never written (the process died inside its own crash report) gets
// a recovered crash text beside it and a pending "crash" report. Runs at each
// start of the uploader, at most 5 dumps per start, newest first.

#include <filesystem>

namespace qor {

// Never handles more than 5 dumps per call; a dump that has its ".txt" is
// skipped and does not count. Raises when the crash folder cannot be walked.
void recover_orphan_crash_dumps();

// True when `a` has the newer last-write time; a time that cannot be read
// counts as the oldest.
bool compare_entries_by_write_time(const std::filesystem::directory_entry& a,
                                   const std::filesystem::directory_entry& b);

}  // namespace qor
