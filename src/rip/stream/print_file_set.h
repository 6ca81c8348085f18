#pragma once

// The print files of one output base as a whole: the names the sheet naming
// gives it, the temporary files dead writers left for any of them, the
// record of the set its last job put in place, and the files of that set the
// next job did not write again.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qor {

// True when `file_name` is a name the sheet naming gives the base file name
// `base_name` (no folder, no print-file extension): base_name + ".prt" or
// ".prn", or base_name + "_S" + n + one of them, n counted from 1 and written
// without leading zeros. "r_S1.prt" is therefore a name of base "r" and of
// base "r_S1" alike; "r_S1_S2.prt" belongs to "r_S1" only.
bool is_print_file_name_of_base(const std::string& file_name, const std::string& base_name);

// Removes the temporary files beside `base` (the output base without its
// print-file extension) whose writer process is gone, for every print-file
// name of the base and for the writer's own temporary files of those (a
// staged sheet is written through one); files of live writers and of other
// names stay. Returns the count removed; never fails.
std::size_t remove_stale_temps_of_base(const std::string& base);

// The record of the set of print files a job on `base` last put in place: a
// hidden file beside the base ("." + the base's file name + ".qor_set") that
// names each file with what identifies that very file (inode, size and
// modification time). A file that was replaced or rewritten since, by
// another job or another program, no longer counts as the base's own.
std::string print_file_set_record_path(const std::string& base);
// Whether `file_name` is such a record (".<name>.qor_set"): no print file.
bool is_print_file_set_record_name(const std::string& file_name);

// Removes the recorded files of `base` that are not one of `keep` (paths as
// the sheet naming makes them) and records `keep` as the base's set. Files
// the record does not hold stay, whatever their names. Returns the paths
// removed, in name order. Folders stay, and a link is removed, not its
// target. Never fails: a file that cannot be removed is logged, stays in the
// record and is not returned; a record that cannot be written is logged.
std::vector<std::string> replace_recorded_print_file_set(const std::string& base,
                                                         const std::vector<std::string>& keep);

// A print file a job on `base` would write that stands in its folder as a
// recorded file of another base: "r_S1.prt" is sheet 1 of base "r" and the
// single file of base "r_S1".
struct PrintFileNameClash {
  std::string path;        // the file both names lead to
  std::string other_base;  // the base whose set holds it
};
std::optional<PrintFileNameClash> find_print_file_name_clash(const std::string& base,
                                                             const std::vector<std::string>& paths);

// "Output '<base>' would overwrite '<path>', a print file of output
// '<other base>'. Choose another output name."
std::string describe_print_file_name_clash(const std::string& base, const PrintFileNameClash& clash);
// Throws std::runtime_error with that text when `paths` clash.
void throw_on_print_file_name_clash(const std::string& base, const std::vector<std::string>& paths);

// A sheet's file is first written under a temporary name of its path and
// only moved onto the path once every sheet of the job is complete.
struct StagedPrintFile {
  std::string staged;  // where the sheet is written
  std::string path;    // the name it takes when the job completes
};

StagedPrintFile stage_print_file(const std::string& path, std::size_t sheet);

// Moves every staged file onto its path, in order, and flushes the folders.
// Before the first move it makes sure that no path is a folder; a move that
// fails throws "RIP job: cannot move '<staged>' to '<path>': <reason>".
void commit_staged_print_files(const std::vector<StagedPrintFile>& files);

// Removes the staged files that are still there; never fails.
void discard_staged_print_files(const std::vector<StagedPrintFile>& files) noexcept;

}  // namespace qor
