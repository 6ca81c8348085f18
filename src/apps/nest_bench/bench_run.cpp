#include "apps/nest_bench/bench_run.h"

#include "apps/nest_bench/bench_signals.h"
#include "core/ascii_text.h"

#include "core/build_info.h"
#include "core/logger.h"
#include "core/text_encoding.h"
#include "imaging/probe/image_meta_probe.h"
#include "rip/stream/rip_job_runner.h"
#include "rip/stream/stream_rip.h"
#include "settings/job_settings_file.h"
#include "settings/print_modes.h"
#include "settings/rip_settings_file.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <locale>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace qor {
namespace {

constexpr std::int32_t kBenchMaxSheets = 40;

// One line per call, so lines from the RIP's worker threads do not interleave
// inside a line (stdio locks the stream for the call). Each line is flushed at
// once: a reader on a pipe or file sees progress as it happens, not when the
// buffer fills or the program ends.
void write_line(std::FILE* stream, const std::string& line) {
  std::string text = line;
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void out_line(const std::string& line) { write_line(stdout, line); }
void err_line(const std::string& line) { write_line(stderr, line); }

// A stream in the C locale with the default number format (six significant digits).
std::ostringstream number_stream() {
  std::ostringstream os;
  os.imbue(std::locale::classic());
  return os;
}

std::string path_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string lowered_name(const std::filesystem::path& path) {
  std::string name = to_lower_ascii(path_utf8(path.filename()));
  return name;
}

bool is_png_file(const std::filesystem::directory_entry& entry) {
  std::error_code ec;
  return entry.is_regular_file(ec) && has_png_extension(entry.path());
}

// The RIP job was stopped by SIGINT or SIGTERM; the program ends with
// 128 + the signal number.
class BenchStopped : public std::runtime_error {
 public:
  explicit BenchStopped(int signo, const char* what = "RIP cancelled") : std::runtime_error(what), signo_(signo) {}
  int exit_code() const { return 128 + signo_; }

 private:
  int signo_;
};

std::string bench_output_line(const std::string& path) { return "output " + quote_report_text(path); }
std::string bench_removed_line(const std::string& path) { return "removed " + quote_report_text(path); }

struct BenchRipResult {
  std::vector<std::string> outputs;
  std::vector<std::string> removed;  // print files of an earlier job on the base
};

// Runs the sheet RIP with SIGINT and SIGTERM (caught by the caller's
// BenchStopSignals) turned into its cancel check.
// A job that fails or is stopped keeps the sheets it finished: the report
// names them and the earlier job's files they replaced before the error (the
// log says which sheets were not written); a job that completed names its
// files and the earlier job's files it removed, even when a stop came after
// its last cancel point.
BenchRipResult run_bench_rip(const NestingLayoutResult& nest, const BenchOptions& options,
                             const RipSettings& rip_settings, const JobSettings& job) {
  BenchRipResult result;
  RipJobCallbacks callbacks;
  callbacks.log = print_bench_message;
  callbacks.progress = print_bench_progress;
  callbacks.cancel = &BenchStopSignals::stop_requested;
  callbacks.forward_engine_log = true;
  callbacks.removed = [&result](const std::string& path) { result.removed.push_back(path); };
  std::vector<std::string> kept;
  callbacks.written = [&kept](std::size_t, const std::string& path) { kept.push_back(path); };
  try {
    result.outputs = run_sheet_rip_job(nest.sheets, options.out_base, rip_settings, job.icc, callbacks, job);
  } catch (...) {
    for (const std::string& path : kept) out_line(bench_output_line(path));
    for (const std::string& path : result.removed) out_line(bench_removed_line(path));
    if (BenchStopSignals::received() != 0) throw BenchStopped(BenchStopSignals::received());
    throw;
  }
  if (BenchStopSignals::received() != 0) {
    for (const std::string& path : result.outputs) out_line(bench_output_line(path));
    for (const std::string& path : result.removed) out_line(bench_removed_line(path));
    throw BenchStopped(BenchStopSignals::received());
  }
  return result;
}

// The time between two progress lines, and before the first: a second.
// ZELVO_NEST_BENCH_PROGRESS_MS (whole milliseconds, at most 7 digits) sets
// another, so that a test of the lines does not depend on how fast the
// machine nests.
std::chrono::milliseconds nest_progress_interval() {
  const std::string text = get_environment_utf8("ZELVO_NEST_BENCH_PROGRESS_MS");
  const bool digits = std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (text.empty() || text.size() > 7 || !digits) return std::chrono::seconds(1);
  return std::chrono::milliseconds(std::stol(text));
}

// A line "[P%] Nesting: pass D/N" at most once a second, the first a second
// after the nest starts; once the passes are done "[99%] Nesting: arranging
// the sheets" (at once when a line came before, and again at most once a
// second while the rows are spread, which for many copies takes seconds), and
// "[100%] Nesting: pass N/N" when the nest is done, once any line was
// printed: a nest of many copies shows it is going on to its end, a short one
// adds no line to the report.
std::function<void(const NestingProgress&)> make_nest_progress_printer() {
  using Clock = std::chrono::steady_clock;
  struct State {
    Clock::time_point last = Clock::now();
    bool printed = false;
    bool finishing = false;
  };
  auto state = std::make_shared<State>();
  const std::chrono::milliseconds interval = nest_progress_interval();
  return [state, interval](const NestingProgress& p) {
    const Clock::time_point now = Clock::now();
    const bool done = p.done >= p.passes && !p.finishing;
    const bool first_finishing = p.finishing && !state->finishing && state->printed;
    state->finishing = state->finishing || p.finishing;
    const bool due = now - state->last >= interval;
    if (done ? !state->printed : !(due || first_finishing)) return;
    state->last = now;
    state->printed = true;
    ProgressInfo info;
    info.current = p.done;
    info.total = p.passes;
    if (p.finishing) {
      info.percent = 99.0f;
      info.message = "Nesting: arranging the sheets";
    } else {
      info.percent = p.passes > 0 ? 100.0f * static_cast<float>(p.done) / static_cast<float>(p.passes) : 0.0f;
      // 100 % is said only when the nest is done.
      if (!done) info.percent = std::min(info.percent, 99.0f);
      info.message = "Nesting: pass " + std::to_string(p.done) + "/" + std::to_string(p.passes);
    }
    print_bench_progress(info);
  };
}

int run_bench(int argc, char** argv) {
  if (argc >= 2 && argv[1] != nullptr && std::string_view(argv[1]) == "--print-app-version-json") {
    out_line(build_info_json());
    return 0;
  }
  Logger::instance().set_global_min_level(LogLevel::info);

  const BenchOptions options = parse_bench_arguments(argc, argv);
  const auto started = std::chrono::steady_clock::now();

  const RipSettings app = load_rip_settings();
  const JobSettings job = apply_bench_overrides(load_job_settings(app), options);

  const std::vector<std::filesystem::path> inputs = collect_png_inputs(options);
  std::vector<NestingItem> items;
  std::vector<NestingUnplacedItem> unprintable;
  items.reserve(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const BenchInput input = probe_bench_input(path_utf8(inputs[i]), i, options.qty);
    out_line(bench_input_line(input.item));
    // Kept out of the nest: a design below one dot would be ripped into nothing.
    std::vector<NestingUnplacedItem> refused = bench_unprintable_copies(input, job.print_mode);
    if (refused.empty()) {
      items.push_back(input.item);
    } else {
      unprintable.insert(unprintable.end(), refused.begin(), refused.end());
    }
  }

  // From here on SIGINT and SIGTERM ask the nest, then the RIP, to stop.
  const BenchStopSignals signals;
  NestingLayout layout = make_bench_layout(job);
  layout.stop = &BenchStopSignals::stop_requested;
  layout.progress = make_nest_progress_printer();
  NestingLayoutResult nest;
  try {
    nest = layout.nest(items);
  } catch (const NestingCancelledError&) {
    throw BenchStopped(BenchStopSignals::received(), "nesting cancelled");
  }
  if (BenchStopSignals::received() != 0) throw BenchStopped(BenchStopSignals::received(), "nesting cancelled");
  nest.unplaced.insert(nest.unplaced.end(), unprintable.begin(), unprintable.end());

  out_line(bench_job_line(job, layout.sheet_w));
  out_line(bench_nest_line(nest));
  for (std::size_t s = 0; s < nest.sheets.size(); ++s) out_line(bench_sheet_line(s + 1, nest.sheets[s]));

  if (!nest.unplaced.empty()) {
    for (const NestingUnplacedItem& item : nest.unplaced) err_line(bench_unplaced_line(item));
    std::fflush(stdout);
    return 3;
  }

  const RipSettings rip_settings = make_bench_rip_settings(app, job);
  const BenchRipResult rip = run_bench_rip(nest, options, rip_settings, job);
  const std::vector<std::string>& outputs = rip.outputs;
  const auto finished = std::chrono::steady_clock::now();
  const double elapsed_s =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(finished - started).count()) / 1e9;

  {
    auto os = number_stream();
    os << "outputs=" << outputs.size();
    out_line(os.str());
  }
  for (const std::string& path : outputs) out_line(bench_output_line(path));
  for (const std::string& path : rip.removed) out_line(bench_removed_line(path));
  auto os = number_stream();
  os << "bench_elapsed_s=" << elapsed_s;
  out_line(os.str());
  std::fflush(stdout);
  return 0;
}

}  // namespace

namespace {

// Appends a newline as \n and another control byte as \xHH; false for
// every other byte.
bool append_control_escape(std::string& out, char ch) {
  static const char* const kHex = "0123456789abcdef";
  const auto c = static_cast<unsigned char>(ch);
  if (c == '\n') {
    out += "\\n";
    return true;
  }
  if (c >= 0x20 && c != 0x7f) return false;
  out += "\\x";
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0x0f]);
  return true;
}

}  // namespace

std::string escape_report_controls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    if (!append_control_escape(out, ch)) out.push_back(ch);
  }
  return out;
}

std::string escape_report_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    if (ch == '\\' || ch == '"') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (!append_control_escape(out, ch)) {
      out.push_back(ch);
    }
  }
  return out;
}

std::string quote_report_text(const std::string& text) { return "\"" + escape_report_text(text) + "\""; }

bool has_png_extension(const std::filesystem::path& path) {
  std::string ext = to_lower_ascii(path_utf8(path.extension()));
  return ext == ".png";
}

std::vector<std::filesystem::path> collect_png_inputs(const BenchOptions& options) {
  namespace fs = std::filesystem;
  const std::string folder_text = path_utf8(options.folder);
  std::error_code ec;
  const fs::file_status status = fs::status(options.folder, ec);
  if (ec || !fs::is_directory(status)) throw std::runtime_error("folder does not exist: " + folder_text);

  std::vector<fs::path> found;
  if (options.recursive) {
    // Throws on a folder that cannot be opened; the run reports it as an error.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(options.folder)) {
      if (is_png_file(entry)) found.push_back(entry.path());
    }
  } else {
    for (const fs::directory_entry& entry : fs::directory_iterator(options.folder)) {
      if (is_png_file(entry)) found.push_back(entry.path());
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    return lowered_name(a) < lowered_name(b);
  });
  if (found.empty()) throw std::runtime_error("no PNG files found in: " + folder_text);
  return found;
}

BenchInput probe_bench_input(const std::string& path, std::size_t index, std::int32_t copies) {
  const ImageMeta meta = probe_image_meta(path);
  BenchInput input;
  input.width_px = meta.width;
  input.height_px = meta.height;
  input.dpi_x = meta.dpi_x > 0.0f ? meta.dpi_x : 96.0f;
  input.dpi_y = meta.dpi_y > 0.0f ? meta.dpi_y : input.dpi_x;
  NestingItem& item = input.item;
  item.source_id = "png_" + std::to_string(index);
  item.source_path = path;
  item.width = static_cast<float>(meta.width) / input.dpi_x;
  item.height = static_cast<float>(meta.height) / input.dpi_y;
  item.copies = copies;
  return input;
}

std::vector<NestingUnplacedItem> bench_unprintable_copies(const BenchInput& input, const PrintMode& mode) {
  const NestingItem& item = input.item;
  const bool sized = std::isfinite(item.width) && std::isfinite(item.height) && item.width > 0.0f &&
                     item.height > 0.0f;
  // A size of exactly one dot must not fall short by the rounding of its float.
  constexpr double kOneDot = 1.0 - 1e-6;
  const bool prints = static_cast<double>(item.width) * mode.x_dpi >= kOneDot &&
                      static_cast<double>(item.height) * mode.y_dpi >= kOneDot;
  if (!sized || prints || item.copies < 1) return {};
  auto os = number_stream();
  os << "smaller than one device dot (item " << input.width_px << "x" << input.height_px << " px at " << input.dpi_x
     << "x" << input.dpi_y << " dpi = " << item.width << "x" << item.height << " in, print mode " << mode.x_dpi << "x"
     << mode.y_dpi << " dpi)";
  const std::string reason = os.str();
  std::vector<NestingUnplacedItem> out;
  out.reserve(static_cast<std::size_t>(item.copies));
  for (std::int32_t i = 0; i < item.copies; ++i) {
    NestingUnplacedItem u;
    u.id = nesting_copy_id(item, i);
    u.source_id = item.source_id;
    u.source_path = item.source_path;
    u.width = item.width;
    u.height = item.height;
    u.reason = reason;
    u.page_index = item.page_index;
    u.page_count = item.page_count;
    u.crop = item.crop;
    u.label = item.label;
    out.push_back(std::move(u));
  }
  return out;
}

NestingLayout make_bench_layout(const JobSettings& job) {
  const float usable = std::max(
      job.sheet_width_in - std::max(job.sheet_margin_left_in, 0.0f) - std::max(job.sheet_margin_right_in, 0.0f),
      0.01f);
  return NestingLayout(usable, std::max(job.max_length_in, 0.01f), nest_gap_in(job),
                       kBenchMaxSheets);
}

RipSettings make_bench_rip_settings(const RipSettings& loaded, const JobSettings& job) {
  RipSettings out = loaded;
  out.print_mode_id = job.print_mode.id.empty() ? default_print_mode_id(job.target()) : job.print_mode.id;
  out.nesting_gap_in = job.nesting_gap_in;
  out.sheet_width_in = job.sheet_width_in;
  out.max_length_in = job.max_length_in;
  return out;
}

std::string bench_input_line(const NestingItem& item) {
  auto os = number_stream();
  os << "input " << item.source_id << " qty=" << item.copies << " size_in=" << item.width << "x" << item.height
     << " path=" << quote_report_text(item.source_path);
  return os.str();
}

std::string bench_job_line(const JobSettings& job, float usable_width_in) {
  auto os = number_stream();
  os << "job head=" << print_head_name(job.print_head) << " mode=" << job.print_mode.id
     << " sheet_width=" << job.sheet_width_in << " usable_width=" << usable_width_in
     << " max_length=" << job.max_length_in << " gap=" << job.nesting_gap_in
     << " icc=" << (job.icc.enabled ? "on" : "off") << " white_choke=" << (job.white_choke_enabled ? "on" : "off");
  return os.str();
}

std::string bench_nest_line(const NestingLayoutResult& result) {
  auto os = number_stream();
  os << "nest sheets=" << result.sheets.size() << " unplaced=" << result.unplaced.size()
     << " score=" << result.score;
  return os.str();
}

std::string bench_sheet_line(std::size_t number, const NestingSheet& sheet) {
  auto os = number_stream();
  os << "sheet " << number << " items=" << sheet.placements.size() << " h_in=" << sheet.used_length;
  return os.str();
}

std::string bench_unplaced_line(const NestingUnplacedItem& item) {
  return "unplaced " + item.id + " source=" + escape_report_text(item.source_path) +
         " reason=" + quote_report_text(item.reason);
}

void print_bench_progress(const ProgressInfo& info) {
  if (info.message.empty()) return;
  // Truncated toward zero; a value that is not a number, or beyond any
  // integer, must not reach the conversion.
  const float percent = std::isfinite(info.percent) ? std::clamp(info.percent, -1e9f, 1e9f) : 0.0f;
  auto os = number_stream();
  os << "[" << static_cast<long long>(percent) << "%] " << escape_report_controls(info.message);
  out_line(os.str());
}

// Log lines carry file names too ("Output: " + path); each stays one line.
void print_bench_message(const std::string& line) { out_line(escape_report_controls(line)); }

int nest_bench_main(int argc, char** argv) {
  try {
    return run_bench(argc, argv);
  } catch (const BenchExit& exit_request) {
    std::fflush(stdout);
    return exit_request.code;
  } catch (const BenchStopped& stopped) {
    std::fflush(stdout);
    err_line(std::string("error: ") + stopped.what());
    return stopped.exit_code();
  } catch (const std::exception& error) {
    std::fflush(stdout);
    // A file name in the message must not split the line.
    err_line("error: " + escape_report_controls(error.what()));
    return 2;
  }
}

}  // namespace qor
