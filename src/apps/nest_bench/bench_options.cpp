/*
 * Parses the benchmark's command line into BenchOptions and lays the result over the saved job
 * settings. The two halves share a convention: an option that was not given keeps a value that the
 * parser's user can recognise, such as an empty mode, a width of 0 or a negative gap, and
 * apply_bench_overrides() then leaves the saved setting alone. Bad input ends in a
 * std::runtime_error with the operator's message, while a request for help leaves through
 * BenchExit.
 */
#include "apps/nest_bench/bench_options.h"

#include "core/ascii_text.h"
#include "settings/output_channels.h"

#include <charconv>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <system_error>

namespace qor {
namespace {

constexpr std::int32_t kMaxQty = 100000;
constexpr float kMaxInches = 100000.0f;

// A fixed set, so the result does not depend on the locale as isspace() would.
bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view skip_leading_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_c_space(text[i])) ++i;
  // Text made only of white space gives an empty view, which both number parsers refuse as
  // invalid.
  return text.substr(i);
}

// Base-10 like strtol: leading white space and one sign allowed, and the
// digits must use up the whole text.
std::int32_t parse_bench_qty(std::string_view text) {
  const std::string option = "--qty";
  if (text.empty()) throw std::runtime_error("empty value for " + option);
  std::string_view rest = skip_leading_space(text);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  // Requires a digit right after the optional sign, so "+", "+-5" and "+ 5" are refused as
  // invalid.
  if (rest.empty() || rest.front() < '0' || rest.front() > '9') {
    throw std::runtime_error("invalid integer for " + option);
  }
  unsigned long long magnitude = 0;
  const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), magnitude, 10);
  // Syntax is judged before range. "12x" stops at the x and is invalid, whereas a number with
  // thirty digits is consumed whole and falls through to the range error.
  if (ptr != rest.data() + rest.size()) throw std::runtime_error("invalid integer for " + option);
  // The sign was only remembered until now, so "-5" is reported as out of range and not as a
  // malformed integer. On overflow magnitude is not set, which is why ec is tested first.
  if (ec == std::errc::result_out_of_range || negative || magnitude < 1 ||
      magnitude > static_cast<unsigned long long>(kMaxQty)) {
    throw std::runtime_error("out of range value for " + option);
  }
  return static_cast<std::int32_t>(magnitude);
}

PrintHead parse_bench_head(std::string_view text) {
  const std::string lowered = to_lower_ascii(std::string(text));
  if (lowered == "i3200") return PrintHead::i3200;
  if (lowered == "i1600") return PrintHead::i1600;
  // The message shows the lowered text, not the operator's own spelling.
  throw std::runtime_error("unsupported --head value: " + lowered);
}

}  // namespace

void print_bench_usage(std::ostream& out) {
  out << "usage: zelvo_nest_bench <folder> <out_base_no_ext> [options]\n"
         "\n"
         "options:\n"
         "  --qty N              copies per PNG (default: 1)\n"
         "  --recursive          include PNG files in subfolders\n"
         "  --no-icc             force ICC off for this benchmark\n"
         "  --no-choke           force white choke/subtraction off for this benchmark\n"
         "  --head i3200|i1600   force print head\n"
         "  --mode ID            force print mode id\n"
         "  --sheet-width IN     override sheet width in inches\n"
         "  --max-length IN      override max sheet length in inches\n"
         "  --gap IN             override nest gap in inches\n";
}

void print_bench_usage() {
  print_bench_usage(std::cerr);
  std::cerr.flush();
}

float parse_bench_number(std::string_view text, std::string_view option) {
  const std::string name(option);
  if (text.empty()) throw std::runtime_error("empty value for " + name);
  std::string_view rest = skip_leading_space(text);
  // strtof takes one leading plus sign; from_chars does not.
  if (!rest.empty() && rest.front() == '+' && (rest.size() < 2 || (rest[1] != '-' && rest[1] != '+'))) {
    // "+2.5" becomes "2.5". "+-3" keeps its plus, which from_chars refuses; stripping it would
    // leave a readable -3.
    rest.remove_prefix(1);
  }
  float value = 0.0f;
  const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (rest.empty() || ptr != rest.data() + rest.size() || ec == std::errc::invalid_argument) {
    throw std::runtime_error("invalid number for " + name);
  }
  // from_chars accepts "nan" and "inf". NaN compares false with both limits and needs its own
  // test, while infinity is caught by the upper limit.
  if (ec == std::errc::result_out_of_range || std::isnan(value) || value < 0.0f || value > kMaxInches) {
    throw std::runtime_error("out of range value for " + name);
  }
  return value;
}

BenchOptions parse_bench_arguments(int argc, const char* const* argv) {
  // Asking for help is answered wherever it stands, even in place of the
  // positional arguments or as the value of an option.
  for (int i = 1; argv != nullptr && i < argc; ++i) {
    const std::string_view arg = argv[i] ? argv[i] : "";
    if (arg == "--help" || arg == "-h") {
      print_bench_usage();
      throw BenchExit{0};
    }
  }
  // The program name and the two positional arguments make three.
  if (argc < 3 || argv == nullptr) {
    print_bench_usage();
    throw std::runtime_error("missing required arguments");
  }
  BenchOptions options;
  // Paths are UTF-8 bytes on this platform, so the argument is the path as given.
  options.folder = std::filesystem::path(std::string(argv[1] ? argv[1] : ""));
  options.out_base = argv[2] ? argv[2] : "";
  // A null argument was turned into empty text above, so it is refused here as well.
  if (options.out_base.empty()) throw std::runtime_error("output base is empty");

  // Options are applied in order, so a repeated one overrides the earlier value.
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    // Moves the loop's own index forward, so the value is not read again as an option. The next
    // word is taken whatever it looks like: "--gap -1" reaches the range check and fails there.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error("missing value for " + arg);
      ++i;
      return argv[i] ? argv[i] : "";
    };
    if (arg == "--qty") {
      options.qty = parse_bench_qty(value());
    } else if (arg == "--recursive") {
      options.recursive = true;
    } else if (arg == "--no-icc") {
      options.no_icc = true;
    } else if (arg == "--no-choke") {
      options.no_choke = true;
    } else if (arg == "--head") {
      options.head = parse_bench_head(value());
      // head has a valid default, so a separate flag has to tell a requested i3200 from no
      // request.
      options.head_set = true;
    } else if (arg == "--mode") {
      options.mode = value();
    } else if (arg == "--sheet-width") {
      options.sheet_width_in = parse_bench_number(value(), arg);
    } else if (arg == "--max-length") {
      options.max_length_in = parse_bench_number(value(), arg);
    } else if (arg == "--gap") {
      options.gap_in = parse_bench_number(value(), arg);
    } else {
      throw std::runtime_error("unknown argument: " + arg);
    }
  }
  return options;
}

// The order of the steps matters: job.target() is asked for the mode and the channel map, so the
// head has to be settled first and the mode before the channel map.
JobSettings apply_bench_overrides(const JobSettings& loaded, const BenchOptions& options) {
  JobSettings job = loaded;
  if (options.head_set) {
    job.print_head = options.head;
    // The saved mode and channel map were chosen for the saved head, so a forced head starts from
    // its own defaults. An explicit --mode can still replace the mode below.
    job.print_mode = default_print_mode(job.target());
    job.output_channel_map = default_output_channel_map(job.target());
  }
  if (options.mode.empty()) {
    job.print_mode = resolve_print_mode(job.target(), job.print_mode);
  } else {
    // A mode named by the operator must exist for the selected head, so an unknown id is an error
    // here and is not replaced by another mode.
    const PrintMode* found = find_print_mode(job.target(), options.mode);
    if (found == nullptr) throw std::runtime_error("unsupported print mode for selected head: " + options.mode);
    job.print_mode = *found;
  }
  job.output_channel_map = effective_output_channel_map(job.target(), job.output_channel_map);
  if (options.no_icc) job.icc.enabled = false;
  if (options.no_choke) {
    job.white_choke_enabled = false;
    job.white_choke_amount_px_at_300dpi = 0.0f;
  }
  // An explicit "--sheet-width 0" passes the parser but equals the default, so the saved width
  // stays. The same holds for the length.
  if (options.sheet_width_in > 0.0f) job.sheet_width_in = options.sheet_width_in;
  if (options.max_length_in > 0.0f) job.max_length_in = options.max_length_in;
  // A gap of 0 is a real setting, so here "not given" is a negative value, which the parser does
  // not let through from the command line.
  if (options.gap_in >= 0.0f) job.nesting_gap_in = options.gap_in;
  return job;
}

}  // namespace qor
