#pragma once

// The saved workspace on the runtime service (workspace_session.cpp): the
// list, the selection and the row counter in "workspace_session.json" of the
// configuration folder (else beside "settings.json"), written within seconds
// of each change and at the close. UI thread only; the writing itself runs
// on the session writer's thread (workspace_session_writer.h).

#include "gui/runtime/main_window_snapshot.h"
#include "gui/runtime/workspace/row_stores.h"
#include "gui/runtime/workspace/workspace_task_records.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace qor::gui::runtime {

class RuntimeAreas;

std::string workspace_session_path(const RuntimeAreas& areas);
// Written atomically with an indent of 2 by the session writer, waited for;
// a failure pushes one warning and leaves the old file.
void save_workspace_session(RuntimeAreas& areas);
// How long after one save the next waits at least, so that a crash loses at
// most this much (and the poll's period) of the list's changes.
inline constexpr std::chrono::seconds kWorkspaceSessionSaveInterval{2};
// The snapshot poll's save: when the rows, the selection or the row counter
// changed since the state last handed to the writer and the interval has
// passed, the state goes to the writer, which writes it on its own thread.
// The restore notes the state it read, so an unchanged list is not written
// again. A failed background write is told of here, once.
void save_workspace_session_when_due(RuntimeAreas& areas);
// Read once by the constructor. Rows whose source is gone are dropped, and
// nests left without files. A missing file changes nothing; an unusable one
// (unreadable, over 256 MiB, not JSON, or a value of another JSON type than
// the session's) is renamed to "workspace_session.json.bad", the list
// stays empty and nothing throws.
void restore_workspace_session(RuntimeAreas& areas);
// One saved row: false when it is skipped (no id, another kind, a missing
// source). `size` gets the row's saved size override when it is usable;
// with a managed source lifecycle `meta` gets the saved identity, pinned. Throws nlohmann::json::type_error
// for a value of the wrong JSON type.
bool restore_workspace_row(RuntimeAreas& areas, const nlohmann::json& value, qtui::PreparationRow& row,
                           RuntimeFilePreviewMeta& meta, std::optional<RowSizeOverride>& size);
// next_row_number passes the number after the id's last ":", when it has one.
void advance_next_id_past(RuntimeAreas& areas, const std::string& row_id);

}  // namespace qor::gui::runtime
