/*
 * Builds real dialogs, measures them and returns the verdicts as JSON text.
 * qt_dialog_geometry_report runs the two sub-probes in turn, parses their text back into objects
 * and is ok only when both are. The draft linearization probe leaves the measuring to
 * dialog_wait_json, while the image processing probe shows, resizes and measures its dialog
 * itself. Both need an existing Qt application and answer with "ok" false when there is none.
 */
#include "apps/gui/probes/dialog_geometry_probes.h"

#include "color/draft_linearization.h"
#include "gui/common/application_style.h"
#include "gui/qtui/dialogs/image_processing_dialog.h"
#include "gui/qtui/linearization/dialog_geometry_probe.h"
#include "gui/qtui/linearization/draft_graph_widget.h"
#include "gui/qtui/linearization/draft_linearization_dialog.h"
#include "gui/text/ui_text.h"
#include "settings/image_processing_settings.h"
#include "settings/rip_settings.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QSize>

#include <exception>

namespace qor::app_gui {
namespace {

using json = nlohmann::json;

// Invalid UTF-8 in a string is replaced instead of making dump throw, and the indent of -1 keeps
// the report on one line.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Strict on purpose: a missing "ok", or one that is not a boolean, such as 1 or "true", counts as
// a failure.
bool ok_of(const json& report) {
  const auto ok = report.find("ok");
  return ok != report.end() && ok->is_boolean() && ok->get<bool>();
}

}  // namespace

std::string probe_qt_dialog_geometry_draft_linearization() {
  json report = {{"ok", false}, {"probe", "draft_linearization_dialog_geometry"}};
  if (qtui::qt_application() == nullptr) {
    report["details"] = "Qt application could not be created.";
    return compact(report);
  }
  RipSettings settings;
  json dialogs = json::array();
  {
    // The block ends this dialog's life before the zoom dialog is built, so the two never exist
    // together.
    qtui::DraftLinearizationDialog dialog(settings, qtui::UiLanguage::english, std::nullopt);
    dialogs.push_back(qtui::dialog_wait_json(dialog, "draft_linearization"));
  }
  // Declared outside the block below because the zoom dialog is given its address; the data has to
  // outlive it.
  DraftLinearizationData data;
  data.init_from_channel_curves(settings.channel_curves);
  data.status_text = ui_translate_source_text("Probe draft linearization status.", qtui::UiLanguage::english);
  {
    qtui::DraftGraphZoomDialog zoom(&data, DraftLinearizationGraphKind::measurement_sample, qtui::UiLanguage::english,
                                    nullptr);
    dialogs.push_back(qtui::dialog_wait_json(zoom, "draft_linearization_graph_zoom"));
  }
  // The indices follow the order of the push_back calls above: 0 is the dialog, 1 its graph zoom.
  const bool ok = ok_of(dialogs[0]) && ok_of(dialogs[1]);
  report["dialogs"] = dialogs;
  report["details"] = "Draft linearization dialogs use layout-derived minimum size and remain growable.";
  report["ok"] = ok;
  return compact(report);
}

std::string probe_qt_dialog_geometry_image_processing() {
  json report = {{"name", "image_processing"}, {"ok", false}};
  if (qtui::qt_application() == nullptr) {
    report["details"] = "QApplication is unavailable";
    return compact(report);
  }
  qtui::ImageProcessingDialog dialog(ImageProcessingSettings{}, qtui::UiLanguage::english, nullptr);
  dialog.show();
  // Lets Qt handle the events that show() has queued, so that the sizes read next are those of a
  // dialog already laid out.
  QCoreApplication::processEvents();
  const QSize initial = dialog.size();
  const QSize hint = dialog.sizeHint();
  const QSize minimum = dialog.minimumSize();
  const QSize maximum = dialog.maximumSize();
  // An initial 600x400 asks for 720x480. The result is only tested for being larger, not for
  // matching the request, since the size granted may differ.
  dialog.resize(initial.width() + 120, initial.height() + 80);
  QCoreApplication::processEvents();
  const QSize resized = dialog.size();
  const auto size_json = [](const QSize& size) { return json{{"w", size.width()}, {"h", size.height()}}; };
  const bool hint_valid = hint.isValid() && hint.width() > 0 && hint.height() > 0;
  const bool minimum_valid = minimum.isValid() && minimum.width() > 0 && minimum.height() > 0;
  // Room in one direction is enough: a maximum of 600x900 over an initial 600x400 passes on its
  // height alone.
  const bool can_grow = maximum.width() > initial.width() || maximum.height() > initial.height();
  const bool grip = dialog.isSizeGripEnabled();
  const bool larger = resized.width() > initial.width() || resized.height() > initial.height();
  report["layout_size_hint_valid"] = hint_valid;
  report["minimum_size_valid"] = minimum_valid;
  report["maximum_not_locked_to_current_size"] = can_grow;
  report["size_grip_enabled"] = grip;
  report["initial_size"] = size_json(initial);
  report["minimum_size"] = size_json(minimum);
  report["resized_size"] = size_json(resized);
  report["resized_larger"] = larger;
  const bool ok = hint_valid && minimum_valid && can_grow && grip && larger;
  report["ok"] = ok;
  report["details"] =
      ok ? "Image processing dialog is layout-minimum resizable." : "Image processing dialog geometry policy is incomplete.";
  dialog.close();
  QCoreApplication::processEvents();
  return compact(report);
}

std::string qt_dialog_geometry_report() {
  json report = {{"ok", false}, {"probe", "qt_dialog_geometry"}};
  // The sub-probes catch nothing themselves, so an exception from a dialog or from parsing ends
  // here. A sub-report stored before the failure stays in the document, but "ok" is false.
  try {
    report["draft_linearization"] = json::parse(probe_qt_dialog_geometry_draft_linearization());
    report["image_processing"] = json::parse(probe_qt_dialog_geometry_image_processing());
    report["details"] =
        "Checked the draft linearization dialog, its graph zoom dialog and the image processing dialog for a "
        "layout-derived minimum size and room to grow.";
    report["ok"] = ok_of(report["draft_linearization"]) && ok_of(report["image_processing"]);
  } catch (const std::exception& error) {
    report["ok"] = false;
    report["details"] = std::string("Qt dialog geometry probe failed: ") + error.what();
  } catch (...) {
    report["ok"] = false;
    report["details"] = "Qt dialog geometry probe failed.";
  }
  return compact(report);
}

}  // namespace qor::app_gui
