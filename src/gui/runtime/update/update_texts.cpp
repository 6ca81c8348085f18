/*
 * Turns the state of the update manager into the texts of the update dialog.
 * make_update_dialog_view_model is the widest entry: it reads the manager's build, guard and last
 * check, and fills the model through the smaller functions, which can also be called alone.
 * build_whats_new_text composes the details from the version, policy and status texts. The
 * functions keep no state of their own, so the same input and language give the same choice of
 * texts.
 */
#include "gui/runtime/update/update_texts.h"

#include "core/ascii_text.h"
#include "gui/runtime/update/release_notes.h"
#include "gui/text/ui_text.h"
#include "update/net/service_origins.h"

#include <vector>

namespace qor::gui::runtime {
namespace {

using qtui::UiLanguage;
using qtui::UiTextId;

std::string text(UiTextId id, UiLanguage language) { return qtui::ui_text(id, language); }

bool newer_build(const UpdateGuardResult& guard) { return guard.decision.newer_build_of_same_version; }

std::string labelled(UiTextId label, const std::string& value, UiLanguage language) {
  return text(label, language) + ": " + value;
}

// The separator depends on the text so far, not on the position, so empty lines at the start leave
// no blank line: {"", "a", "b"} gives "a\r\nb". An empty line further down does keep its
// separator.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += "\r\n";
    out += line;
  }
  return out;
}

// Looks at the first character only, so the caller has to trim first. A leading quote counts too,
// because a document may arrive wrapped in a JSON string.
bool starts_like_json(const std::string& trimmed) {
  return !trimmed.empty() && (trimmed.front() == '{' || trimmed.front() == '[' || trimmed.front() == '"');
}

// The dialog's release-notes area for an offered update: a document (given
// directly or as a JSON string) localized, plain prose as it is, anything
// else that looks like a broken document the "not available" text.
std::string offered_release_notes(const std::string& notes, UiLanguage language) {
  // Parsing comes first, so a readable document is never shown as raw JSON. Without a title the
  // body stands alone, with no blank lines above it.
  ReleaseNotes parsed;
  if (!notes.empty() && parse_release_notes_text(notes, parsed)) {
    const std::string title = localized_release_note_text(parsed.title, language);
    const std::string body = localized_release_note_text(parsed.body, language);
    return title.empty() ? body : title + "\r\n\r\n" + body;
  }
  // Trimming serves only the test; prose is returned with its own whitespace. Text such as
  // "{broken" fails to parse, starts like JSON and so ends in the catalogue's "no notes" text, as
  // do empty or blank notes.
  const std::string trimmed = trim_ascii_whitespace(notes);
  if (!trimmed.empty() && !starts_like_json(trimmed)) return notes;
  return text(UiTextId::WhatsNewNoNotesBody, language);
}

}  // namespace

// The two gaps are filled differently: a missing version is unknown, a missing build id is none.
// In English, "2.1" with build id "77" gives "2.1 (build 77)".
std::string version_build_text(const std::string& version, const std::string& build_id, UiLanguage language) {
  const std::string v = version.empty() ? text(UiTextId::CommonUnknown, language) : version;
  const std::string b = build_id.empty() ? text(UiTextId::CommonNone, language) : build_id;
  return v + " (" + qtui::ui_translate_source_text("build", language) + " " + b + ")";
}

std::string update_guard_status_text(const UpdateGuardResult& guard, UiLanguage language) {
  switch (guard.state) {
    case UpdateGuardState::optional_update_available:
      return text(newer_build(guard) ? UiTextId::UpdateStatusOptionalBuildAvailable
                                     : UiTextId::UpdateStatusOptionalAvailable,
                  language);
    case UpdateGuardState::mandatory_update_required:
      return text(newer_build(guard) ? UiTextId::UpdateStatusMandatoryBuildRequired
                                     : UiTextId::UpdateStatusMandatoryRequired,
                  language);
    case UpdateGuardState::check_unavailable:
      return text(UiTextId::UpdateStatusCheckUnavailable, language);
    // Any state not named above reads as "no update", so a new guard state needs its own case here
    // and in update_availability_text.
    default:
      return text(UiTextId::UpdateStatusNoUpdate, language);
  }
}

std::string update_availability_text(const UpdateGuardResult& guard, UiLanguage language) {
  switch (guard.state) {
    case UpdateGuardState::optional_update_available:
      return text(UiTextId::UpdatePolicyOptionalAvailable, language);
    case UpdateGuardState::mandatory_update_required:
      return text(UiTextId::UpdatePolicyMandatoryBlocked, language);
    case UpdateGuardState::check_unavailable:
      return text(UiTextId::UpdatePolicyCheckUnavailable, language);
    default:
      return text(UiTextId::UpdatePolicyUpToDate, language);
  }
}

std::string build_whats_new_text(const BuildInfo& build, const std::optional<UpdateGuardResult>& guard,
                                 UiLanguage language) {
  std::vector<std::string> lines;
  lines.push_back(labelled(UiTextId::UpdateDetailsCurrent, version_build_text(build.version, build.build_id, language),
                           language));
  // Without a guard there is no check to describe, so the block ends after the running build and
  // the "not started" line.
  if (!guard) {
    lines.push_back(text(UiTextId::UpdateDetailsLastCheckNotStarted, language));
    return join_lines(lines);
  }
  const update::UpdateCheckResult& check = guard->check;
  lines.push_back(labelled(UiTextId::UpdateDetailsLatest,
                           version_build_text(check.latest_version, check.latest_build_id, language), language));
  lines.push_back(labelled(UiTextId::UpdateDetailsPolicy, update_availability_text(*guard, language), language));
  lines.push_back(labelled(UiTextId::UpdateDetailsStatus, update_guard_status_text(*guard, language), language));
  // The order of the tests matters: a failed check is reported before its update flag is looked
  // at, and the package fields count only once an update is offered. An offered update with a URL
  // but an empty sha256 is therefore "incomplete", not "ready".
  if (!check.check_ok) {
    const std::string error = check.error.empty() ? text(UiTextId::CommonUnknown, language) + " " +
                                                        text(UiTextId::UpdateDetailsTransportParseError, language)
                                                  : qtui::ui_translate_source_text(check.error, language);
    lines.push_back(labelled(UiTextId::UpdateDetailsCheckError, error, language));
  } else if (!check.update_available) {
    lines.push_back(text(UiTextId::UpdateDetailsPayloadNotNeeded, language));
  } else if (check.download_url.empty() || check.sha256.empty()) {
    lines.push_back(text(UiTextId::UpdateDetailsPayloadIncomplete, language));
  } else {
    lines.push_back(text(UiTextId::UpdateDetailsPayloadReady, language));
    if (newer_build(*guard)) lines.push_back(text(UiTextId::UpdateDetailsSameVersionNote, language));
  }
  return join_lines(lines);
}

UpdateDialogViewModel make_update_dialog_view_model(const UpdateManager& manager, const net::UpdateTrust& trust,
                                                    UiLanguage language) {
  UpdateDialogViewModel model;
  const std::vector<std::string> origins = net::service_base_url_candidates(trust);
  if (origins.empty()) {
    model.server = net::default_service_base_url(trust);
  } else {
    model.server = origins.front();
    // Only the first two candidates are shown: origins A, B and C give "A (fallback: B)".
    if (origins.size() >= 2) model.server += " (fallback: " + origins[1] + ")";
  }
  model.current_version = manager.build().version;
  model.current_build = manager.build().build_id;
  // Leaving here keeps the model's defaults: no release notes, and both flags false, so the dialog
  // can't offer an update before a check has been made.
  if (!manager.has_last_check()) {
    model.latest_version = text(UiTextId::CommonNotChecked, language);
    model.latest_build = text(UiTextId::CommonNotChecked, language);
    model.policy = text(UiTextId::UpdateNotChecked, language);
    model.details = build_whats_new_text(manager.build(), std::nullopt, language);
    return model;
  }
  // The guard and the check come from separate calls and describe the same check only while the
  // caller's lock keeps the manager unchanged, so it must be held until the model is complete.
  const UpdateGuardResult guard = manager.current_guard();
  const update::UpdateCheckResult& check = manager.last_check();
  model.latest_version = check.latest_version.empty() ? text(UiTextId::CommonUnknown, language) : check.latest_version;
  model.latest_build = check.latest_build_id.empty() ? text(UiTextId::CommonNone, language) : check.latest_build_id;
  model.policy = update_availability_text(guard, language);
  model.details = build_whats_new_text(manager.build(), guard, language);
  model.update_available = check.update_available;
  if (check.update_available) model.release_notes = offered_release_notes(check.release_notes, language);
  // The same conditions lead build_whats_new_text to its "ready" line. Change both together, or
  // the button and the details will contradict each other.
  model.can_update_now =
      check.check_ok && check.update_available && !check.download_url.empty() && !check.sha256.empty();
  return model;
}

}  // namespace qor::gui::runtime
