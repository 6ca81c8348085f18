#pragma once

// The run of zelvo_nest_bench: settings, PNG inputs, the rectangle nest, the
// sheet RIP and the report lines, ending with "bench_elapsed_s=".

#include "apps/nest_bench/bench_options.h"
#include "nesting/rect/nesting_layout.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qor {

struct ProgressInfo;

// The process entry: returns 0 (report complete, version JSON or help),
// 2 (error, "error: " + message on standard error) or 3 (items left unplaced).
int nest_bench_main(int argc, char** argv);

// The PNG files of the folder (and its subfolders with `recursive`), sorted by
// file name alone, ASCII case ignored. Throws when the folder is missing or
// holds no PNG file.
std::vector<std::filesystem::path> collect_png_inputs(const BenchOptions& options);

// The path's extension, ASCII letters lower-cased, is ".png".
bool has_png_extension(const std::filesystem::path& path);

// One probed PNG: its nest item and the pixels and resolution it was sized from.
struct BenchInput {
  NestingItem item;
  std::uint32_t width_px = 0;
  std::uint32_t height_px = 0;
  float dpi_x = 96.0f;
  float dpi_y = 96.0f;
};

// The nest input for one PNG: named "png_" + index, sized in inches from its
// pixels and resolution (96 dpi when it states none).
BenchInput probe_bench_input(const std::string& path, std::size_t index, std::int32_t copies);

// An input whose printed width is below one dot at the print mode's x
// resolution, or its height below one dot at the y resolution, would vanish
// from the print file: its copies, named as the nester names them, each with a
// reason giving its pixels, resolution and printed size. Empty when it prints
// (or when its size is no positive number, which the nester itself refuses).
std::vector<NestingUnplacedItem> bench_unprintable_copies(const BenchInput& input, const PrintMode& mode);

// The nester's settings from the effective job: usable width (sheet width
// minus the side margins, at least 0.01), length (at least 0.01) and gap
// (at least 0), 40 sheets.
NestingLayout make_bench_layout(const JobSettings& job);

// The application settings the RIP gets: the loaded ones with the job's print
// mode id, gap, sheet width and maximum length.
RipSettings make_bench_rip_settings(const RipSettings& loaded, const JobSettings& job);

// Texts in report lines stay on their line: a newline becomes \n and other
// control bytes \xHH. escape_report_text also writes \ as \\ and " as \",
// and quote_report_text puts the result in double quotes, so a quoted file
// name can neither end its quotes early nor fake a line of its own.
std::string escape_report_controls(const std::string& text);
std::string escape_report_text(const std::string& text);
std::string quote_report_text(const std::string& text);

// Report lines in the standard stream's default number format.
std::string bench_input_line(const NestingItem& item);
std::string bench_job_line(const JobSettings& job, float usable_width_in);
std::string bench_nest_line(const NestingLayoutResult& result);
std::string bench_sheet_line(std::size_t number, const NestingSheet& sheet);
std::string bench_unplaced_line(const NestingUnplacedItem& item);

// Callbacks of the sheet RIP job; they may run on its worker threads.
void print_bench_progress(const ProgressInfo& info);
void print_bench_message(const std::string& line);

}  // namespace qor
