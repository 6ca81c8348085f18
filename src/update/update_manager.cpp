/*
 * Turns update checks into a decision on whether the program may go on, and remembers a confirmed
 * mandatory update in a small JSON file. Construction picks the check function and latch path,
 * then loads the latch. An evaluation runs the check, derives a guard from it and the current
 * latch, stores both, and rewrites the latch if the check succeeded. current_guard and status_text
 * then answer from the stored state without a new check.
 */
#include "update/update_manager.h"

#include "core/logger.h"
#include "platform/installation.h"
#include "platform/json_file_io.h"
#include "settings/rip_settings_file.h"

#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace qor {
namespace {

constexpr std::uint64_t kLatchCap = 65536;
constexpr const char* kLatchedMessage = "A mandatory update was previously confirmed for this app build.";

// All five fields must agree for a stored latch to apply. A latch saved by version 1.4 build 10
// does not hold for version 1.4 build 11, so installing another build releases it.
bool same_build(const BuildInfo& a, const BuildInfo& b) {
  return a.version == b.version && a.build_id == b.build_id && a.channel == b.channel && a.platform == b.platform &&
         a.arch == b.arch;
}

}  // namespace

std::string mandatory_update_latch_path() {
  try {
    const std::filesystem::path settings = rip_settings_path();
    const std::filesystem::path folder = settings.parent_path();
    if (settings.empty()) return {};
    if (!folder.empty()) std::filesystem::create_directories(folder);
    return (folder / "mandatory_update_latch.json").string();
  } catch (...) {
    // An empty path turns the latch off: loading and saving both return at once, and the manager
    // still works within this run.
    return {};
  }
}

std::string json_string_field_or_empty(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return {};
  const auto it = value.find(key);
  if (it == value.end()) return {};
  return it->get<std::string>();  // type error 302 for a non-string
}

UpdateManager::UpdateManager(UpdateCheckFunction check_function, std::string latch_path)
    : build_(current_build_info()), check_function_(std::move(check_function)) {
  // Must be taken before the default is filled in below, after which check_function_ is never
  // empty. With an injected function and no path, latch_path_ stays empty and no file is touched.
  const bool injected = static_cast<bool>(check_function_);
  if (!injected) {
    check_function_ = [](const update::UpdateCheckRequest& request) {
      return update::UpdateApiClient().check_for_update(request);
    };
  }
  latch_path_ = !latch_path.empty() || injected ? std::move(latch_path) : mandatory_update_latch_path();
  // Comes last because it needs latch_path_ and compares the file with build_.
  load_mandatory_latch();
}

update::UpdateCheckResult UpdateManager::run_update_check() const {
  update::UpdateCheckRequest request;
  request.current_version = build_.version;
  request.channel = build_.channel;
  request.platform = build_.platform;
  request.arch = build_.arch;
  request.build_id = build_.build_id;
  request.distribution_mode = install_kind_name(detect_installation().kind);
  return check_function_(request);
}

UpdateGuardResult UpdateManager::guard_from_check(const update::UpdateCheckResult& check) const {
  UpdateGuardResult g;
  g.check = check;
  update::UpdateDecisionInput in;
  in.check_ok = check.check_ok;
  in.update_available = check.update_available;
  in.mandatory = check.mandatory;
  in.latest_version = check.latest_version;
  in.latest_build_id = check.latest_build_id;
  in.current_version = build_.version;
  in.current_build_id = build_.build_id;
  g.decision = update::update_decision(in);
  // The only branch that reads the latch. A failed check blocks if a mandatory update was
  // confirmed earlier and otherwise lets work proceed, since may_proceed starts as true. A
  // successful check is judged on its own content, whatever the latch says.
  if (!check.check_ok) {
    g.may_proceed = !latched_;
    g.state = latched_ ? UpdateGuardState::mandatory_update_required : UpdateGuardState::check_unavailable;
    g.message = latched_ ? "Update check unavailable, but a mandatory update was previously confirmed."
                         : "Update check unavailable.";
  } else if (!check.update_available || !g.decision.update) {
    // An answer that flags an update the decision does not confirm (no newer
    // version, same build) offers nothing: no update, and never latched.
    g.state = UpdateGuardState::allowed;
    g.message = "No update available.";
  } else if (!check.mandatory) {
    g.state = UpdateGuardState::optional_update_available;
    g.message = g.decision.message.empty() ? "An update is available." : g.decision.message;
  } else {
    g.may_proceed = false;
    g.state = UpdateGuardState::mandatory_update_required;
    g.message = g.decision.message.empty() ? "A mandatory update is required." : g.decision.message;
  }
  return g;
}

UpdateGuardResult UpdateManager::current_guard() const {
  // The stored guard wins, so the answer reflects the latest evaluation even if that check failed.
  // Before any evaluation, the loaded latch alone decides.
  if (has_guard_) return guard_;
  if (has_last_check_) return guard_from_check(last_check_);
  UpdateGuardResult g;
  if (latched_) {
    g.may_proceed = false;
    g.state = UpdateGuardState::mandatory_update_required;
    g.decision.state = 2;
    g.decision.update = true;
    g.decision.message = kLatchedMessage;
    g.message = kLatchedMessage;
  } else {
    g.decision.message = "No update available.";
    g.message = "No update available.";
  }
  return g;
}

UpdateGuardResult UpdateManager::evaluate_update_guard() { return apply_check(run_update_check()); }

UpdateGuardResult UpdateManager::apply_check(const update::UpdateCheckResult& check) {
  const UpdateGuardResult g = guard_from_check(check);
  guard_ = g;
  has_guard_ = true;
  // A failed check is kept only when there is none yet. After a success followed by a failure,
  // last_check_ still holds the success while guard_ describes the failure.
  if (check.check_ok || !has_last_check_) {
    last_check_ = check;
    has_last_check_ = true;
  }
  // Only a successful check may change the latch, so losing the connection cannot release it. Any
  // other successful outcome writes false, which replaces an earlier true in the file.
  if (check.check_ok) {
    latched_ = g.state == UpdateGuardState::mandatory_update_required;
    save_mandatory_latch(latched_);
  }
  return g;
}

std::string UpdateManager::status_text() const {
  if (!has_guard_ && !has_last_check_ && !latched_) return "Update check not started.";
  const UpdateGuardResult g = current_guard();
  if (!g.check.check_ok) {
    // The check's own error takes precedence over the guard's message, so the latch wording shows
    // only when that error is empty.
    if (!g.check.error.empty()) return "Update check unavailable: " + g.check.error;
    return g.message.empty() ? "Update check unavailable." : g.message;
  }
  std::string text = g.message.empty() ? "No update available." : g.message;
  if (g.check.update_available) {
    text += " Latest: " + g.check.latest_version;
    // With version "2.1" and build "77" the text ends in " Latest: 2.1 (77)".
    if (!g.check.latest_build_id.empty()) text += " (" + g.check.latest_build_id + ")";
  }
  return text;
}

void UpdateManager::load_mandatory_latch() {
  // Every early return below leaves the latch off, so an unreadable or foreign file never blocks
  // work.
  latched_ = false;
  if (latch_path_.empty()) return;
  try {
    nlohmann::json doc;
    std::string error;
    bool missing = false;
    if (!read_json_file(latch_path_, kLatchCap, doc, &error, &missing)) {
      // A missing file is the normal state before the first save and is not logged.
      if (!missing) Logger::error("UpdateManager: ignoring mandatory latch state '", latch_path_, "': ", error);
      return;
    }
    // A "mandatory_latched" member of another type makes value() throw; the handler below logs it
    // and leaves the latch off.
    if (!doc.is_object() || !doc.value("mandatory_latched", false)) return;
    BuildInfo stored;
    stored.version = json_string_field_or_empty(doc, "current_version");
    stored.build_id = json_string_field_or_empty(doc, "current_build_id");
    stored.channel = json_string_field_or_empty(doc, "channel");
    stored.platform = json_string_field_or_empty(doc, "platform");
    stored.arch = json_string_field_or_empty(doc, "arch");
    latched_ = same_build(stored, build_);
  } catch (const std::exception& e) {
    latched_ = false;
    Logger::error("UpdateManager: ignoring mandatory latch state '", latch_path_, "': ", e.what());
  } catch (...) {
    latched_ = false;
    Logger::error("UpdateManager: ignoring mandatory latch state '", latch_path_, "': unknown error");
  }
}

void UpdateManager::save_mandatory_latch(bool latched) {
  if (latch_path_.empty()) return;
  try {
    const nlohmann::json doc = {{"mandatory_latched", latched},     {"current_version", build_.version},
                                {"current_build_id", build_.build_id}, {"channel", build_.channel},
                                {"platform", build_.platform},       {"arch", build_.arch}};
    std::string error;
    // A failed save is logged and not reported to the caller. latched_ keeps its value in memory,
    // so the guard holds for this run, but the next start reads whatever the file then contains.
    if (!write_json_file_atomic(latch_path_, doc, 2, &error)) {
      Logger::error("UpdateManager: cannot save mandatory latch state '", latch_path_, "': ", error);
    }
  } catch (const std::exception& e) {
    Logger::error("UpdateManager: cannot save mandatory latch state '", latch_path_, "': ", e.what());
  } catch (...) {
    Logger::error("UpdateManager: cannot save mandatory latch state '", latch_path_, "': unknown error");
  }
}

}  // namespace qor
