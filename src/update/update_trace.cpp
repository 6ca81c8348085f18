/*
 * Builds one JSON line per update event and appends it to a log on disk. The event name drives
 * everything derived: its prefix gives the action, its other markers the chain event, and that in
 * turn the result and, with the prefix, a user error id. append_update_trace_event lets the
 * caller's fields win over the derived ones and holds one mutex from finding the path to the
 * write. Exceptions end there, so a tracing problem costs a log line and not the update.
 */
#include "update/update_trace.h"

#include "platform/app_dirs.h"
#include "settings/rip_settings.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace qor::update {
namespace {

std::mutex g_trace_mutex;
std::atomic<std::uint64_t> g_correlation_counter{0};

bool starts_with_any(const std::string& s, std::initializer_list<const char*> prefixes) {
  for (const char* p : prefixes) {
    if (s.starts_with(p)) return true;
  }
  return false;
}
bool is_verify_event(const std::string& e) {
  return e.starts_with("checksum_") || e == "payload_binary_signature_validate";
}

// The lambda runs once per process, on the first event with an action, and a static's
// initialisation is thread-safe. Later lines of the process therefore repeat one id, such as
// "update-5000-0" for a clock at 5000 ms.
const std::string& correlation_id() {
  static const std::string id = [] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return "update-" + std::to_string(ms) + "-" + std::to_string(g_correlation_counter.fetch_add(1));
  }();
  return id;
}

std::string utc_timestamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  // gmtime_r fills the caller's own struct, whereas gmtime would hand out storage shared between
  // threads.
  gmtime_r(&now, &tm);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf, n);
}

// Sets a derived key unless a field already gave it a non-empty text.
void set_derived(nlohmann::json& line, const char* key, const std::string& value) {
  if (value.empty()) return;
  const auto it = line.find(key);
  // is_string has to come first, because get_ref throws when the value has another type.
  if (it != line.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) return;
  line[key] = value;
}

}  // namespace

// Without either character find_first_of gives npos, and substr then keeps the whole text.
std::string strip_url_query_and_fragment(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

std::string update_trace_action_id(const std::string& e) {
  if (e.starts_with("update_check_")) return "update.check";
  if (e.starts_with("download_")) return "update.download";
  if (is_verify_event(e)) return "update.verify";
  if (starts_with_any(e, {"updater_run_", "extract_", "apply_", "restart_", "deferred_self_replace_"})) {
    return "update.apply";
  }
  // An empty action makes the append leave out both action_id and correlation_id.
  return {};
}

// The order of the tests matters: "download_failover_start" contains "_fail" but is a "start",
// because the suffixes for start, end and timeout are tried first.
std::string update_trace_chain_event(const std::string& e) {
  if (e.ends_with("_start")) return "start";
  if (e.ends_with("_ok") || e.ends_with("_complete") || e == "download_selected") return "end";
  if (e.ends_with("_stall")) return "timeout";
  if (e.find("_fail") != std::string::npos) return "failure";
  if (e.ends_with("_warning")) return "degraded";
  return {};
}

// Takes the chain event and not the event name. "start" and an empty text give nothing, so an
// opening line carries no result.
std::string update_trace_result(const std::string& chain_event) {
  if (chain_event == "end") return "success";
  if (chain_event == "failure") return "failed";
  if (chain_event == "timeout") return "timeout";
  if (chain_event == "degraded") return "degraded";
  return {};
}

std::string update_trace_user_error_id(const std::string& e) {
  const std::string chain = update_trace_chain_event(e);
  if (chain != "failure" && chain != "timeout") return {};
  if (e.starts_with("update_check_")) return "ZELVO-UPDATE-CHECK-FAILED";
  if (e.starts_with("download_")) {
    // Only the download step tells a stall from a failure; a stall in another step gets that
    // step's FAILED id.
    return chain == "timeout" ? "ZELVO-UPDATE-DOWNLOAD-TIMEOUT" : "ZELVO-UPDATE-DOWNLOAD-FAILED";
  }
  if (is_verify_event(e)) return "ZELVO-UPDATE-VERIFY-FAILED";
  if (starts_with_any(e, {"extract_", "apply_", "restart_", "deferred_self_replace_"})) {
    return "ZELVO-UPDATE-APPLY-FAILED";
  }
  // Failures outside the listed groups end here, including "updater_run_" events, although their
  // action is "update.apply".
  return "ZELVO-UPDATE-FAILED";
}

std::string update_trace_log_path() {
  namespace fs = std::filesystem;
  fs::path folder;
  try {
    const AppDirResult settings = app_config_file_path(product_display_name(), "settings.json");
    if (!settings.path.empty()) folder = fs::path(settings.path).parent_path();
    if (folder.empty()) folder = fs::current_path();
  } catch (...) {
    // An empty folder turns the result into the relative path "logs/update_trace.log".
    folder.clear();
  }
  return (folder / "logs" / "update_trace.log").string();
}

void append_update_trace_event(const std::string& event, const TraceFields& fields) {
  if (event.empty()) return;
  try {
    const std::lock_guard<std::mutex> lock(g_trace_mutex);
    const std::filesystem::path path = update_trace_log_path();
    std::error_code ec;
    // With an error code the call reports failure without throwing. The code is not examined,
    // since a missing folder shows up as a failed open.
    std::filesystem::create_directories(path.parent_path(), ec);

    nlohmann::json line = nlohmann::json::object();
    line["ts"] = utc_timestamp();
    line["stage"] = event;
    // The fields come after "ts" and "stage", so a field with one of those names replaces the
    // value, and of two equal keys the last one stays.
    for (const auto& [key, value] : fields) {
      if (!key.empty()) line[key] = value;
    }
    const std::string action = update_trace_action_id(event);
    const std::string chain = update_trace_chain_event(event);
    set_derived(line, "action_id", action);
    if (!action.empty()) set_derived(line, "correlation_id", correlation_id());
    set_derived(line, "chain_event", chain);
    set_derived(line, "result", update_trace_result(chain));
    set_derived(line, "user_error_id", update_trace_user_error_id(event));

    // Strict dump: a text that is not valid UTF-8 throws and the line is lost.
    const std::string text = line.dump() + "\n";
    // One write() on an O_APPEND descriptor, so lines of the two programs never interleave.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // The count is ignored: a short write is not continued, as the rest could land behind a line
    // of the other program.
    [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
  } catch (...) {
    // Tracing never disturbs the update.
  }
}

}  // namespace qor::update
