#pragma once

// The command line of zelvo_nest_bench and how its options are laid over the
// saved job settings.

#include "settings/job_settings.h"
#include "settings/print_modes.h"

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

namespace qor {

struct BenchOptions {
  std::filesystem::path folder;
  std::string out_base;
  std::int32_t qty = 1;
  bool recursive = false;
  bool no_icc = false;
  bool no_choke = false;
  bool head_set = false;
  PrintHead head = PrintHead::i3200;
  std::string mode;             // empty: keep the saved print mode
  float sheet_width_in = 0.0f;  // 0: keep the saved width
  float max_length_in = 0.0f;   // 0: keep the saved length
  float gap_in = -1.0f;         // below 0: keep the saved gap
};

// Thrown by the parser when the run must end at once with `code` ("--help").
// Deliberately outside the std::exception family so the error handler of the
// run does not turn it into an error.
struct BenchExit {
  int code = 0;
};

// The usage text, one line each.
void print_bench_usage(std::ostream& out);
void print_bench_usage();  // to standard error

// Throws std::runtime_error with the operator's message; "--help" or "-h",
// anywhere on the line, writes the usage to standard error and throws
// BenchExit{0} before anything else is checked.
BenchOptions parse_bench_arguments(int argc, const char* const* argv);

// An inch value of 0..100000; `option` is only used in the messages.
float parse_bench_number(std::string_view text, std::string_view option);

// The job settings with the command-line options laid over them; throws when
// the requested print mode is not in the catalogue of the job's printer.
JobSettings apply_bench_overrides(const JobSettings& loaded, const BenchOptions& options);

}  // namespace qor
