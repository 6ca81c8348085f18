/*
 * Carries out the changes that touch several fields at once, so that the values taken from the RIP
 * settings move together with them, and tells new file problems from known ones.
 */
#include "gui/runtime/settings_in_force.h"

#include "settings/rip_settings_file.h"

namespace qor::gui::runtime {
namespace {

const char* background_name(PreviewBackgroundMode mode) {
  return mode == PreviewBackgroundMode::solid ? "solid" : "checkerboard";
}

}  // namespace

void SettingsInForce::replace_rip_settings(const RipSettings& settings) {
  rip_settings_ = settings;
  rip_settings_defaults_unchosen_.clear();
  image_processing_ = normalize_image_processing_settings(settings.image_processing);
  default_nest_mode_ = parse_nesting_mode_name(settings.default_nesting_mode);
  // Read from the normalized copy, so this must come after the normalizing step.
  preview_background_ = background_name(image_processing_.preview_background_mode);
  preview_background_color_ = image_processing_.preview_background_color_rgb & 0xFFFFFFu;
}

void SettingsInForce::set_preview_background(bool solid, std::uint32_t rgb) {
  const std::uint32_t color = rgb & 0xFFFFFFu;
  const PreviewBackgroundMode mode = solid ? PreviewBackgroundMode::solid : PreviewBackgroundMode::checkerboard;
  preview_background_ = background_name(mode);
  preview_background_color_ = color;
  image_processing_.preview_background_mode = mode;
  image_processing_.preview_background_color_rgb = color;
  // Copies the whole struct, so changes made earlier through replace_image_processing reach the
  // RIP settings here too.
  rip_settings_.image_processing = image_processing_;
}

void SettingsInForce::replace_image_processing(const ImageProcessingSettings& settings) {
  image_processing_ = normalize_image_processing_settings(settings);
}

bool SettingsInForce::note_file_problem(SettingsFile file, std::uint64_t serial) {
  std::uint64_t& seen = file == SettingsFile::rip         ? rip_settings_problem_seen_
                        : file == SettingsFile::hotfolder ? hotfolder_settings_problem_seen_
                                                          : job_settings_problem_seen_;
  // A usable file does not clear `seen`: after serials 3 and 0, another 3 still returns false, and
  // 4 returns true.
  if (serial == 0 || serial == seen) return false;
  seen = serial;
  return true;
}

}  // namespace qor::gui::runtime
