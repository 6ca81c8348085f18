#pragma once

// What the running program knows about updates: the last check worth keeping,
// the guard of the last evaluation, and the mandatory latch, a small file that
// keeps a mandatory update for this exact build blocking gated work across
// restarts, also while the service cannot be reached. No lock of its own: the
// runtime serialises every use.

#include "core/build_info.h"
#include "update/update_check.h"
#include "update/update_version.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace qor {

enum class UpdateGuardState : std::int32_t {
  allowed = 0,
  optional_update_available = 1,
  mandatory_update_required = 2,
  check_unavailable = 3,
};

struct UpdateGuardResult {
  bool may_proceed = true;
  UpdateGuardState state = UpdateGuardState::allowed;
  update::UpdateCheckResult check;
  update::UpdateDecision decision;
  std::string message;
};

// "mandatory_update_latch.json" beside "settings.json" (the folder is made);
// empty when it cannot be determined.
std::string mandatory_update_latch_path();

// The member's text; empty when `value` is no object or lacks the key. A
// member that is not a string throws the JSON library's type error 302.
std::string json_string_field_or_empty(const nlohmann::json& value, const char* key);

using UpdateCheckFunction = std::function<update::UpdateCheckResult(const update::UpdateCheckRequest&)>;

class UpdateManager {
 public:
  // An empty function means a fresh UpdateApiClient per check. An empty path
  // means mandatory_update_latch_path() unless a function was injected, in
  // which case the latch stays disabled.
  explicit UpdateManager(UpdateCheckFunction check_function = {}, std::string latch_path = {});

  // Only reads members fixed at construction, so it may run outside the
  // caller's lock; apply_check then applies the result under it.
  update::UpdateCheckResult run_update_check() const;
  UpdateGuardResult guard_from_check(const update::UpdateCheckResult& check) const;
  UpdateGuardResult current_guard() const;
  // run_update_check, then apply_check.
  UpdateGuardResult evaluate_update_guard();
  // Steps 2 to 6 of an evaluation: the guard with the latch as it stood, the
  // kept check, and the latch rewritten after a successful check.
  UpdateGuardResult apply_check(const update::UpdateCheckResult& check);
  std::string status_text() const;
  void load_mandatory_latch();
  void save_mandatory_latch(bool latched);

  bool latched() const { return latched_; }
  bool has_last_check() const { return has_last_check_; }
  const update::UpdateCheckResult& last_check() const { return last_check_; }
  const std::string& latch_path() const { return latch_path_; }
  const BuildInfo& build() const { return build_; }

 private:
  BuildInfo build_;
  UpdateCheckFunction check_function_;
  bool has_last_check_ = false;
  update::UpdateCheckResult last_check_;
  bool latched_ = false;
  std::string latch_path_;
  bool has_guard_ = false;
  UpdateGuardResult guard_;
};

}  // namespace qor
