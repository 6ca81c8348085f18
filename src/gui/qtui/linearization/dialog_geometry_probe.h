#pragma once

// Whether a dialog's size follows its layout and can still grow, as JSON for
// the self-test reports: measured as it stands, or once its own event loop runs.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <string>

class QDialog;

namespace qor::qtui {

// "name", the four checks, the four sizes and "ok" (all four checks hold).
// Only reads the dialog.
nlohmann::json dialog_size_policy_json(const QDialog& dialog, const std::string& name);

// Runs the dialog modally, measures it from a zero timer of its event loop
// and rejects it; a dialog that has not been measured within `limit` is
// rejected anyway and answers {"name", "ok": false, "timed_out": true}.
// Otherwise the measurement with "timed_out" false.
nlohmann::json dialog_wait_json(QDialog& dialog, const std::string& name,
                                std::chrono::milliseconds limit = std::chrono::milliseconds(3000));

}  // namespace qor::qtui
