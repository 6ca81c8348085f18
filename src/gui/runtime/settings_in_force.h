#pragma once

// The settings in force in the runtime service: the RIP settings and the
// hot-folder settings as last loaded or applied, the image processing, the
// preview background and the default nest mode taken from them, the note that
// the RIP settings are defaults nobody chose, and which broken settings file
// the window was last told of.
//
// UI thread only: the service's thread builds it, calls it and destroys it.
// Background work is handed copies, never a reference.
//
// One rule: what is taken from the RIP settings follows them through
// replace_rip_settings and set_preview_background. update_rip_settings changes
// the settings alone, as a single field set by hand does. No caller holds the
// settings mutable: a change goes through a door and ends with the call.

#include "hotfolder/hotfolder_settings.h"
#include "settings/image_processing_settings.h"
#include "settings/rip_settings.h"

#include <concepts>
#include <cstdint>
#include <string>
#include <utility>

namespace qor::gui::runtime {

class SettingsInForce {
 public:
  // The settings files whose problems are told of once.
  enum class SettingsFile { rip, hotfolder, job };

  SettingsInForce() = default;
  SettingsInForce(const SettingsInForce&) = delete;
  SettingsInForce& operator=(const SettingsInForce&) = delete;

  const RipSettings& rip_settings() const { return rip_settings_; }
  const HotFolderSettings& hotfolder_settings() const { return hotfolder_settings_; }
  // The normalized image processing of the RIP settings in force.
  const ImageProcessingSettings& image_processing() const { return image_processing_; }
  // "solid" or "checkerboard", and the solid colour as 0xRRGGBB.
  const std::string& preview_background() const { return preview_background_; }
  std::uint32_t preview_background_color() const { return preview_background_color_; }
  // The nest mode new nests and rows get (the parsed setting).
  const std::string& default_nest_mode() const { return default_nest_mode_; }
  // The serial of the last problem of "job_settings.json", "settings.json"
  // and "hotfolder_settings.json" the window was told of (0: none).
  std::uint64_t job_settings_problem_seen() const { return job_settings_problem_seen_; }
  std::uint64_t rip_settings_problem_seen() const { return rip_settings_problem_seen_; }
  std::uint64_t hotfolder_settings_problem_seen() const { return hotfolder_settings_problem_seen_; }
  // The path of "settings.json" when it could not be used at start, so its
  // defaults are in force although nobody chose them; empty otherwise.
  const std::string& rip_settings_defaults_unchosen() const { return rip_settings_defaults_unchosen_; }

  // The RIP settings come into force: the image processing (normalized), the
  // default nest mode and the preview background are taken from them, and
  // they are no longer defaults nobody chose.
  void replace_rip_settings(const RipSettings& settings);
  // `change` is applied to the RIP settings in force; nothing taken from them follows.
  template <std::invocable<RipSettings&> Change>
  void update_rip_settings(Change&& change) {
    std::forward<Change>(change)(rip_settings_);
  }
  // The preview background chosen in the window ("solid" when `solid`, else
  // "checkerboard", the colour's low 24 bits): the image processing and the
  // RIP settings' copy of it follow, so saving the RIP settings keeps it.
  void set_preview_background(bool solid, std::uint32_t rgb);
  // The image processing in force becomes the normalized `settings`; the RIP
  // settings keep theirs.
  void replace_image_processing(const ImageProcessingSettings& settings);
  void set_default_nest_mode(std::string mode) { default_nest_mode_ = std::move(mode); }

  void replace_hotfolder_settings(HotFolderSettings settings) { hotfolder_settings_ = std::move(settings); }
  // `change` is applied to the hot-folder settings in force.
  template <std::invocable<HotFolderSettings&> Change>
  void update_hotfolder_settings(Change&& change) {
    std::forward<Change>(change)(hotfolder_settings_);
  }

  // The file's problem now has `serial` (0: the file is usable). True when it
  // is a problem the window was not told of yet, which is then remembered.
  bool note_file_problem(SettingsFile file, std::uint64_t serial);
  // "settings.json" at `path` could not be used: its defaults are in force.
  void note_rip_settings_defaults_unchosen(std::string path) { rip_settings_defaults_unchosen_ = std::move(path); }

 private:
  RipSettings rip_settings_;
  HotFolderSettings hotfolder_settings_;
  ImageProcessingSettings image_processing_;
  std::string preview_background_ = "checkerboard";
  std::uint32_t preview_background_color_ = 0x111820;
  std::string default_nest_mode_ = "box";
  std::uint64_t job_settings_problem_seen_ = 0;
  std::uint64_t rip_settings_problem_seen_ = 0;
  std::uint64_t hotfolder_settings_problem_seen_ = 0;
  std::string rip_settings_defaults_unchosen_;
};

}  // namespace qor::gui::runtime
