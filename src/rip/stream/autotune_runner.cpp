/*
 * Runs the whole autotune: it validates the request, prepares a private run folder and source
 * images, times each case in turn, and returns the recommended settings. Progress and errors go
 * out through the callbacks, while the outcome comes back in the result. The run folder sits under
 * a shared temp folder and is owned by a guard that deletes it on success, failure, cancel or
 * exception. Deletion goes through a path check that keeps it inside the temp folder and removes
 * links without following them.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/app_dirs.h"
#include "rip/screening/rip_parallel.h"
#include "rip/stream/rip_autotune.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAutotuneDirName = "qor_rip_gui_autotune";

void log_line(const RipPerformanceAutotuneCallbacks& callbacks, const std::string& line) {
  if (callbacks.log_line) callbacks.log_line(line);
}

bool cancelled(const RipPerformanceAutotuneCallbacks& callbacks) {
  return callbacks.cancel_requested && callbacks.cancel_requested();
}

// Removes the run folder on every way out once armed.
class AutotuneRunFolderGuard {
 public:
  void arm(fs::path root, fs::path run) {
    root_ = std::move(root);
    run_ = std::move(run);
    armed_ = true;
  }
  // Can be called early and again from the destructor: once removal returns, the guard is disarmed
  // and a second call does nothing.
  void remove_now() {
    if (armed_) remove_tree_within_root(root_, run_);
    armed_ = false;
  }
  ~AutotuneRunFolderGuard() {
    // An exception leaving a destructor would end the program, so a failed cleanup is dropped
    // here.
    try {
      remove_now();
    } catch (...) {
    }
  }

 private:
  fs::path root_;
  fs::path run_;
  bool armed_ = false;
};

// Returns an empty string on failure. The "run_" prefix must match the one prune_old_autotune_runs
// looks for, or leftover folders would stay.
std::string make_run_dir(const fs::path& autotune_dir) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // mkdtemp adds a unique tail, so no other process can have made the folder first.
  std::string pattern = (autotune_dir / ("run_" + std::to_string(::getpid()) + "_" + std::to_string(ms) + "_XXXXXX")).string();
  // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer, and
  // pattern then holds the real path.
  if (!::mkdtemp(pattern.data())) return {};
  return pattern;
}

// Best effort: a file that cannot be opened or fully written does not affect the autotune result.
void write_summary(const fs::path& run_dir, const std::vector<RipPerformanceAutotuneCaseResult>& cases) {
  std::FILE* f = std::fopen((run_dir / "summary.txt").c_str(), "wb");
  if (!f) return;
  for (const auto& c : cases) {
    const std::string line = c.name + " exit=" + std::to_string(c.exit_code) +
                             " elapsed=" + (c.has_elapsed ? format_general_number(c.elapsed_s) : "n/a") +
                             " error=" + c.error + "\n";
    if (std::fwrite(line.data(), 1, line.size(), f) != line.size()) break;
  }
  std::fclose(f);
}

RipPerformanceAutotuneCase make_case(const char* name, AutotuneEnv env) {
  return RipPerformanceAutotuneCase{name, std::move(env)};
}

}  // namespace

void report_autotune_status(const RipPerformanceAutotuneCallbacks& callbacks, const std::string& text,
                            bool is_error) {
  if (callbacks.status) callbacks.status(text, is_error);
}

// "auto" comes first, so it wins exact ties and is the baseline for the others. "smoke" yields
// that 1 case, "full" yields 11, and other presets yield 8. Each name also becomes a folder under
// the run folder, so names must be unique, valid as file names and different from "source".
std::vector<RipPerformanceAutotuneCase> make_autotune_cases(const std::string& preset) {
  std::vector<RipPerformanceAutotuneCase> cases;
  cases.push_back(make_case("auto", {}));
  if (preset == "smoke") return cases;
  cases.push_back(make_case("channels_off", {{"QOR_RIP_PARALLEL_CHANNELS", "0"}}));
  cases.push_back(make_case("channels_forced", {{"QOR_RIP_PARALLEL_CHANNELS", "1"}}));
  for (const char* n : {"4", "8", "12"}) {
    cases.push_back(make_case(("rows_" + std::string(n)).c_str(),
                              {{"QOR_RIP_PARALLEL_ROWS", "1"}, {"QOR_RIP_ROW_THREADS", n}}));
  }
  for (const char* n : {"2", "4"}) {
    cases.push_back(make_case(("sheets_" + std::string(n)).c_str(),
                              {{"QOR_RIP_PARALLEL_SHEETS", "1"}, {"QOR_RIP_SHEET_THREADS", n}}));
  }
  if (preset == "full") {
    for (const char* n : {"16", "24"}) {
      cases.push_back(make_case(("rows_" + std::string(n)).c_str(),
                                {{"QOR_RIP_PARALLEL_ROWS", "1"}, {"QOR_RIP_ROW_THREADS", n}}));
    }
    cases.push_back(make_case("sheets_6", {{"QOR_RIP_PARALLEL_SHEETS", "1"}, {"QOR_RIP_SHEET_THREADS", "6"}}));
  }
  return cases;
}

// Compares resolved paths, so ".." and links cannot make an outside path look inside. The root
// itself counts as within, and an error while resolving counts as outside.
bool path_is_within_root(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  const std::string r = fs::weakly_canonical(root, ec).string();
  if (ec) return false;
  const std::string p = fs::weakly_canonical(path, ec).string();
  if (ec || r.empty() || r.size() > p.size()) return false;
  // Paths fold no case here: the file system does not.
  if (p.compare(0, r.size(), r) != 0) return false;
  // A shared prefix is not enough: /tmp/ab starts with /tmp/a but has 'b' where a separator is
  // needed. The last test covers a root such as "/", which already ends in the separator.
  return p.size() == r.size() || p[r.size()] == '/' || r.back() == '/';
}

namespace {

// Deletes depth first, since a directory must be empty before it can go. Errors are ignored here;
// the caller checks whether anything is left.
void remove_entry_no_follow(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec) return;
  if (fs::is_directory(status)) {
    // Children are collected before any is deleted, so the directory does not change while it is
    // being iterated.
    std::vector<fs::path> children;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
    for (const auto& c : children) remove_entry_no_follow(c);
  }
  fs::remove(path, ec);  // a link goes as a link
}

}  // namespace

void remove_tree_within_root(const fs::path& root, const fs::path& path) {
  if (root.empty() || path.empty() || !path_is_within_root(root, path)) return;
  // The check resolved links; the folder itself must not be one either.
  std::error_code ec;
  // A link whose target lies inside the root passes the check above; only the link is removed and
  // its target stays. A link that leads outside was already refused.
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    fs::remove(path, ec);
    return;
  }
  // Entries can appear or fail to delete during a pass, so up to ten passes are made without a
  // pause. What remains after that is left without a report.
  for (int attempt = 0; attempt < 10; ++attempt) {
    remove_entry_no_follow(path);
    if (!fs::exists(fs::symlink_status(path, ec))) return;
  }
}

// Clears folders left by runs that ended without cleanup. The directory must exist and be
// readable, because the iterator throws otherwise.
void prune_old_autotune_runs(const fs::path& autotune_dir) {
  const auto now = fs::file_time_type::clock::now();
  std::vector<fs::path> old;
  for (const auto& entry : fs::directory_iterator(autotune_dir)) {
    std::error_code ec;
    // symlink_status does not follow links, so a link to a directory is skipped.
    if (!fs::is_directory(entry.symlink_status(ec)) || ec) continue;
    const std::string name = entry.path().filename().string();
    if (name.rfind("run_", 0) != 0) continue;
    const auto written = fs::last_write_time(entry.path(), ec);
    if (ec) continue;
    // The one-day limit spares recent folders, which may belong to a run still in progress in
    // another process.
    if (now - written > std::chrono::hours(24)) old.push_back(entry.path());
  }
  for (const auto& p : old) remove_tree_within_root(autotune_dir, p);
}

// Reports expected failures through the result and the callbacks, but can also throw filesystem
// errors.
RipPerformanceAutotuneResult run_rip_performance_autotune(const RipPerformanceAutotuneRequest& request_in,
                                                          const RipPerformanceAutotuneCallbacks& callbacks) {
  RipPerformanceAutotuneResult result;
  RipPerformanceAutotuneRequest request = request_in;
  const unsigned threads = hardware_thread_count();
  RipPerformanceSettings perf = normalize_rip_performance_settings(request.performance, threads);
  perf.autotune_inputs.workload = request.workload;
  perf.autotune_inputs.folder_path = request.folder_path;
  perf.autotune_inputs.preset = request.preset;
  perf.autotune_inputs.qty = request.qty;
  // The second pass covers the workload, preset and quantity just copied in. The cleaned values
  // then go back into the request, so the steps below and the saved profile agree.
  perf = normalize_rip_performance_settings(perf, threads);
  request.performance = perf;
  request.workload = perf.autotune_inputs.workload;
  request.preset = perf.autotune_inputs.preset;
  request.qty = perf.autotune_inputs.qty;
  // Until a winner is found, the recommendation is the caller's own normalized settings, so a
  // failed run still returns usable values.
  result.recommended = perf;

  const auto fail = [&](const std::string& message, bool logged) {
    result.message = message;
    report_autotune_status(callbacks, message, true);
    if (logged) log_line(callbacks, message);
    return result;
  };

  if (request.workload == "custom") {
    if (request.folder_path.empty()) return fail("Select an existing benchmark folder first.", false);
    std::error_code ec;
    const auto st = fs::status(fs::path(request.folder_path), ec);
    // A missing path falls through to the plain message below. Other errors, such as denied
    // permission, throw instead of being reported as a missing folder.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
      throw fs::filesystem_error("cannot check benchmark folder", fs::path(request.folder_path), ec);
    }
    if (!fs::is_directory(st)) return fail("Select an existing benchmark folder first.", false);
  }
  // The benchmark program takes only these two heads; a case run with any
  // other would fail on its command line, so none is started.
  if (request.job.print_head != PrintHead::i3200 && request.job.print_head != PrintHead::i1600) {
    return fail(std::string("Autotune cannot benchmark print head ") + print_head_name(request.job.print_head) +
                    ": the benchmark program supports i3200 and i1600 only.",
                true);
  }

  result.message = "Autotune is running. Progress is shown in the log.";
  report_autotune_status(callbacks, result.message, false);
  log_line(callbacks, result.message);

  const std::string autotune_dir_text = temp_root_dir(kAutotuneDirName);
  if (autotune_dir_text.empty()) return fail("Cannot locate the temp folder for autotune.", true);
  const fs::path autotune_dir(autotune_dir_text);
  AutotuneRunFolderGuard guard;
  if (!ensure_private_directory(autotune_dir.string())) return fail("Cannot create autotune temp folder.", true);
  // Runs after the folder is known to exist and before this run adds its own.
  prune_old_autotune_runs(autotune_dir);
  const std::string run_text = make_run_dir(autotune_dir);
  if (run_text.empty()) return fail("Cannot create autotune temp folder.", true);
  const fs::path run_dir(run_text);
  // Armed before images are generated, so a half-written workload is removed too.
  guard.arm(autotune_dir, run_dir);

  fs::path source_dir;
  if (request.workload == "custom") {
    // The user's folder lies outside what the guard was given, so cleanup leaves it alone.
    source_dir = fs::path(request.folder_path);
  } else {
    source_dir = run_dir / "source";
    std::string error;
    if (!generate_synthetic_workload(request, source_dir, callbacks, &error)) {
      // The folder goes before the failure is reported. A cancel during generation also arrives
      // here, with its message in error.
      guard.remove_now();
      return fail(error.empty() ? "Synthetic workload generation failed." : error, true);
    }
  }

  const auto cases = make_autotune_cases(request.preset);
  result.cases.reserve(cases.size());
  const auto end_cancelled = [&]() {
    guard.remove_now();
    return fail("Autotune cancelled.", true);
  };
  const std::size_t n = cases.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& c = cases[i];
    if (cancelled(callbacks)) return end_cancelled();
    result.message = "Running case " + c.name + " (" + std::to_string(i + 1) + "/" + std::to_string(n) + ")";
    report_autotune_status(callbacks, result.message, false);
    log_line(callbacks, "");
    log_line(callbacks, "=== " + result.message + " ===");
    result.cases.push_back(run_autotune_case(request, c, source_dir, run_dir / c.name, callbacks));
    // Checked again so that a cancel during the case ends the run before that case is logged as a
    // result.
    if (cancelled(callbacks)) return end_cancelled();
    const auto& r = result.cases.back();
    // A case can have a time and still a nonzero exit code; it is logged here but
    // choose_best_autotune_case passes over it.
    if (r.has_elapsed) {
      log_line(callbacks, "case " + c.name + " elapsed=" + format_general_number(r.elapsed_s) +
                              "s exit=" + std::to_string(r.exit_code));
    } else {
      log_line(callbacks, "case " + c.name + " failed exit=" + std::to_string(r.exit_code) + " " + r.error);
    }
  }

  write_summary(run_dir, result.cases);
  const RipPerformanceAutotuneCaseResult* best = choose_best_autotune_case(result.cases);
  // best points into result.cases, not into the folder, so it stays valid after the removal.
  guard.remove_now();
  if (!best) return fail("Autotune failed: all benchmark cases failed.", true);
  result.recommended = write_autotune_profile(request, *best);
  result.message = autotune_recommendation_text(*best);
  result.ok = true;
  log_line(callbacks, "");
  log_line(callbacks, result.message);
  report_autotune_status(callbacks, result.message, false);
  return result;
}

}  // namespace qor
