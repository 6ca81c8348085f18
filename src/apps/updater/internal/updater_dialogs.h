#pragma once

// The updater's message boxes, all titled "ZELVO Updater", and the two ways
// out they offer (the browser and the clipboard). A box is drawn on the
// display when one can be opened; otherwise its text goes to standard error
// and a choice box answers No, so the download page is still offered through
// the clipboard.

#include <string>

namespace qor::updater {

inline constexpr const char* kUpdaterBoxTitle = "ZELVO Updater";

enum class BoxKind { error, warning, information };
enum class BoxButtons { ok, yes_no_cancel };
enum class BoxAnswer { ok, yes, no, cancel };

BoxAnswer show_message_box(const std::string& text, BoxKind kind, BoxButtons buttons);

// The built-in installer download page when `address` is empty.
std::string installer_download_page_url(const std::string& address);
std::string apply_failure_message_text(const std::string& details);
std::string manual_install_instructions_text(const std::string& address);

void show_updater_failed_message(const std::string& text);
void show_update_failure_dialog(const std::string& message);
void show_installer_migration_dialog(const std::string& address);

// `xdg-open` of the text; true when it exits 0 within 10 s.
bool shell_open(const std::string& text);
// Hands the text to `xclip -selection clipboard` or else
// `xsel --clipboard --input`, which keep serving it after the updater ends;
// false when neither is there or the chosen one fails.
bool copy_text_to_clipboard(const std::string& text);

}  // namespace qor::updater
