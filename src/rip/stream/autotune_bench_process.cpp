#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <system_error>

#include "platform/app_dirs.h"
#include "platform/process_runner.h"
#include "rip/stream/rip_autotune.h"

extern char** environ;

namespace qor {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBenchName = "zelvo_nest_bench";
// The child's output is kept whole for the case result; this only bounds a
// runaway program.
constexpr std::uint64_t kMaxBenchOutputBytes = 64ull << 20;

const char* const kRemovedNames[] = {
    "QOR_RIP_PROFILE",        "QOR_RIP_PROFILE_JSONL", "QOR_RIP_PARALLEL_SHEETS", "QOR_RIP_SHEET_THREADS",
    "QOR_RIP_PARALLEL_CHANNELS", "QOR_RIP_PARALLEL_ROWS", "QOR_RIP_ROW_THREADS", "QOR_RIP_MAX_CONCURRENT_JOBS",
};
constexpr std::string_view kGuiPrefix = "QOR_RIP_GUI_AUTOTUNE_";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The order of a case-insensitive wide compare: letters compared folded.
bool iless(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(lower(x)) < static_cast<unsigned char>(lower(y));
  });
}

std::string entry_name(const std::string& entry) {
  const std::size_t eq = entry.size() > 1 ? entry.find('=', 1) : std::string::npos;
  return eq == std::string::npos ? entry : entry.substr(0, eq);
}

bool removed_from_child(const std::string& name) {
  for (const char* n : kRemovedNames) {
    if (iequals(name, n)) return true;
  }
  return name.size() >= kGuiPrefix.size() && iequals(std::string_view(name).substr(0, kGuiPrefix.size()), kGuiPrefix);
}

std::string lower_text(std::string s) {
  for (auto& c : s) c = lower(c);
  return s;
}

}  // namespace

std::string format_general_number(double value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

std::optional<double> parse_bench_elapsed(const std::string& output) {
  static constexpr std::string_view key = "bench_elapsed_s=";
  const std::size_t at = output.find(key);
  if (at == std::string::npos) return std::nullopt;
  std::size_t end = at + key.size();
  while (end < output.size() && std::string_view("0123456789.eE+-").find(output[end]) != std::string_view::npos) ++end;
  const std::string run = output.substr(at + key.size(), end - at - key.size());
  std::string_view text = run;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);  // a sign as strtod takes it
  double v = 0.0;
  // from_chars: the C locale whatever LC_NUMERIC says, longest valid prefix.
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr == text.data()) return std::nullopt;
  return v;
}

std::vector<std::string> split_child_output_lines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = output.find('\n', start);
    const bool last = lf == std::string::npos;
    std::string line = output.substr(start, last ? std::string::npos : lf - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (last) {
      if (start < output.size()) lines.push_back(std::move(line));
      break;
    }
    lines.push_back(std::move(line));
    start = lf + 1;
  }
  return lines;
}

std::vector<std::string> make_bench_arguments(const RipPerformanceAutotuneRequest& request,
                                              const fs::path& source_dir, const std::string& output_base) {
  const JobSettings& job = request.job;
  std::vector<std::string> args;
  args.push_back(source_dir.string());
  args.push_back(output_base);
  args.push_back("--qty");
  args.push_back(std::to_string(request.qty));
  args.push_back("--head");
  args.push_back(print_head_name(job.print_head));
  args.push_back("--mode");
  args.push_back(job.print_mode.id.empty() ? default_print_mode_id(job.target()) : job.print_mode.id);
  args.push_back("--sheet-width");
  args.push_back(format_general_number(static_cast<double>(job.sheet_width_in)));
  args.push_back("--max-length");
  args.push_back(format_general_number(static_cast<double>(job.max_length_in)));
  args.push_back("--gap");
  args.push_back(format_general_number(static_cast<double>(job.nesting_gap_in)));
  if (!job.icc.enabled) args.push_back("--no-icc");
  if (!job.white_choke_enabled) args.push_back("--no-choke");
  return args;
}

std::vector<std::string> make_bench_environment(const AutotuneEnv& child_vars, const std::vector<std::string>* parent) {
  std::vector<std::string> own;
  if (!parent) {
    for (char** e = environ; e && *e; ++e) own.emplace_back(*e);
    parent = &own;
  }
  std::vector<std::string> out;
  for (const auto& entry : *parent) {
    if (!removed_from_child(entry_name(entry))) out.push_back(entry);
  }
  for (const auto& [name, value] : child_vars) out.push_back(name + "=" + value);
  std::stable_sort(out.begin(), out.end(), iless);
  return out;
}

std::vector<std::string> make_bench_env_arguments(const AutotuneEnv& child_vars,
                                                  const std::vector<std::string>* parent) {
  std::vector<std::string> own;
  if (!parent) {
    for (char** e = environ; e && *e; ++e) own.emplace_back(*e);
    parent = &own;
  }
  std::vector<std::string> out;
  for (const auto& entry : *parent) {
    const std::string name = entry_name(entry);
    if (!name.empty() && name.front() != '=' && removed_from_child(name)) {
      out.push_back("-u");
      out.push_back(name);
    }
  }
  for (const auto& [name, value] : child_vars) {
    // env(1) reads an argument without "=" after the first as the program.
    if (name.empty() || name.find('=') != std::string::npos) continue;
    out.push_back(name + "=" + value);
  }
  return out;
}

fs::path executable_dir() {
  const AppDirResult dir = program_dir();
  return dir.ok ? fs::path(dir.path) : fs::path();
}

void remove_case_print_files(const fs::path& case_dir) {
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(case_dir, ec);
  if (ec || !fs::is_directory(root, ec)) return;
  const std::string prefix = root.string();
  std::vector<fs::path> doomed;
  // Links are neither followed into nor removed: only the run's own files go.
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
    const auto status = it->symlink_status();
    if (!fs::is_regular_file(status)) continue;
    const std::string ext = lower_text(it->path().extension().string());
    if (ext != ".prt" && ext != ".prn") continue;
    const fs::path full = fs::weakly_canonical(it->path(), ec);
    if (ec) continue;
    const std::string s = full.string();
    if (s.size() > prefix.size() && s.compare(0, prefix.size(), prefix) == 0 && s[prefix.size()] == '/') {
      doomed.push_back(full);
    }
  }
  for (const auto& p : doomed) fs::remove(p, ec);
}

RipPerformanceAutotuneCaseResult run_autotune_case(const RipPerformanceAutotuneRequest& request,
                                                   const RipPerformanceAutotuneCase& autotune_case,
                                                   const fs::path& source_dir, const fs::path& case_dir,
                                                   const RipPerformanceAutotuneCallbacks& callbacks) {
  RipPerformanceAutotuneCaseResult result;
  result.name = autotune_case.name;
  result.env = autotune_case.env;

  const fs::path program =
      request.bench_program.empty() ? executable_dir() / kBenchName : fs::path(request.bench_program);
  std::error_code ec;
  const auto status = fs::symlink_status(program, ec);
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    throw fs::filesystem_error("cannot check benchmark program", program, ec);
  }
  if (!fs::exists(status)) {
    result.error = "zelvo_nest_bench not found next to the GUI executable.";
    return result;
  }
  // The child's environment goes through env(1): our process runner passes
  // an argument vector only, and env needs no shell.
  if (program.string().find('=') != std::string::npos) {
    result.error = "benchmark program path cannot contain '=': " + program.string();
    return result;
  }

  fs::create_directories(case_dir, ec);
  if (ec || !fs::is_directory(case_dir, ec)) {
    result.error = "cannot create autotune output directory";
    return result;
  }

  AutotuneEnv vars = autotune_case.env;
  vars["QOR_RIP_PROFILE"] = "1";
  vars["QOR_RIP_PROFILE_JSONL"] = (case_dir / "profile.jsonl").string();
  const std::string output_base = (case_dir / "out").string();

  ProcessRunRequest run;
  run.executable = "/usr/bin/env";
  run.arguments = make_bench_env_arguments(vars);
  run.arguments.push_back(program.string());
  for (auto& a : make_bench_arguments(request, source_dir, output_base)) run.arguments.push_back(std::move(a));
  run.timeout_seconds = request.case_timeout_seconds;
  run.hide_window = true;
  run.capture_output = true;
  run.max_output_bytes = kMaxBenchOutputBytes;
  run.cancel_requested = callbacks.cancel_requested;

  const ProcessRunResult ran = ProcessRunner().run(run);
  result.output = ran.output;
  const bool started = ran.error.empty() || ran.cancelled || ran.timed_out;
  if (ran.cancelled) {
    // A cancel seen before the start leaves no exit code.
    result.exit_code = ran.exit_code == 0 ? -1 : static_cast<std::int32_t>(ran.exit_code);
    result.error = "Autotune cancelled.";
  } else if (ran.timed_out) {
    result.exit_code = static_cast<std::int32_t>(ran.exit_code);
    result.error = "benchmark timed out after " + std::to_string(request.case_timeout_seconds) + " s";
  } else if (!started) {
    result.error = ran.error;
  } else {
    result.exit_code = static_cast<std::int32_t>(ran.exit_code);
  }
  if (callbacks.log_line) {
    for (const auto& line : split_child_output_lines(result.output)) callbacks.log_line(line);
  }
  if (const auto elapsed = parse_bench_elapsed(result.output)) {
    result.elapsed_s = *elapsed;
    result.has_elapsed = true;
  }
  remove_case_print_files(case_dir);
  return result;
}

}  // namespace qor
