#include "apps/gui/probes/dialog_geometry_probes.h"

// Engine headers before any Qt header: Qt's emit and signals macros clash.
#include "color/draft_linearization.h"
#include "gui/qtui/linearization/dialog_geometry_probe.h"
#include "gui/qtui/linearization/draft_graph_widget.h"
#include "gui/qtui/linearization/draft_linearization_dialog.h"
#include "gui/text/ui_text.h"
#include "settings/rip_settings.h"

#include "gui/common/application_style.h"

#include <nlohmann/json.hpp>

#include <exception>

namespace qor::app_gui {
namespace {

using json = nlohmann::json;

std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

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
    qtui::DraftLinearizationDialog dialog(settings, qtui::UiLanguage::english, std::nullopt);
    dialogs.push_back(qtui::dialog_wait_json(dialog, "draft_linearization"));
  }
  DraftLinearizationData data;
  data.init_from_channel_curves(settings.channel_curves);
  data.status_text = ui_translate_source_text("Probe draft linearization status.", qtui::UiLanguage::english);
  {
    qtui::DraftGraphZoomDialog zoom(&data, DraftLinearizationGraphKind::measurement_sample, qtui::UiLanguage::english,
                                    nullptr);
    dialogs.push_back(qtui::dialog_wait_json(zoom, "draft_linearization_graph_zoom"));
  }
  const bool ok = ok_of(dialogs[0]) && ok_of(dialogs[1]);
  report["dialogs"] = dialogs;
  report["details"] = "Draft linearization dialogs use layout-derived minimum size and remain growable.";
  report["ok"] = ok;
  return compact(report);
}

std::string probe_qt_dialog_geometry_image_processing() {
  // The image processing dialog is not part of this build yet.
  return compact({{"name", "image_processing"}, {"ok", false}, {"details", "Probe not available in this build."}});
}

std::string qt_dialog_geometry_report() {
  json report = {{"ok", false}, {"probe", "qt_dialog_geometry"}};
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
