/*
 * Gives an archive copy one question and at most one action, then returns exit code 18 whatever
 * the answer. The path of the installed program is worked out first; when a regular file is there,
 * the question offers to start it, otherwise it offers to open the download page. The question,
 * the start and the page opening come in as callables, so the deciding code itself touches neither
 * Qt nor a process.
 */
#include "apps/gui/archive_copy_gate.h"

#include "platform/installation.h"
#include "platform/process_runner.h"

#include "gui/common/application_owner.h"
#include "gui/common/message_boxes.h"

#include <QApplication>
#include <QMessageBox>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#ifndef ZELVO_DOWNLOAD_PAGE_URL
// Takes effect only when the build defines no address of its own; the prompt text and the opener
// both read it through download_page_url().
#define ZELVO_DOWNLOAD_PAGE_URL "https://zelvo.invalid/download"
#endif

namespace qor::app_gui {
namespace {

namespace fs = std::filesystem;

// A regular file after following links; a folder, a missing entry or any
// error counts as not installed.
bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// No QApplication exists yet: one is made for this prompt and deleted again.
// Without a platform the prompt goes to standard error and counts as No.
bool ask_yes_no_on_temporary_application(const std::string& caption, const std::string& text) {
  // Must stay declared ahead of the box: locals are destroyed in reverse order, and a widget must
  // not outlive its QApplication.
  qtui::ApplicationOwnerHandle owner;
  qtui::create_application_owner(owner);
  if (qtui::application_from_owner(owner.get()) == nullptr) {
    std::fprintf(stderr, "%s\n\n%s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    return false;
  }
  QMessageBox box;
  box.setWindowTitle(QString::fromUtf8(caption.c_str()));
  box.setText(QString::fromUtf8(text.c_str()));
  box.setIcon(QMessageBox::Information);
  box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(QMessageBox::Yes);
  qtui::style_message_box(box);
  box.exec();
  // Escape and the close button leave No (the escape button) or nothing.
  return box.clickedButton() == box.button(QMessageBox::Yes);
}

void start_in_own_folder(const std::string& program) {
  ProcessRunRequest request;
  request.executable = program;
  // For /home/u/.local/share/Programs/ZELVO/zelvo_gui this is /home/u/.local/share/Programs/ZELVO.
  request.working_directory = fs::path(program).parent_path().string();
  start_detached_process(request);  // a failed start shows nothing further
}

void open_with_desktop(const std::string& url) {
  ProcessRunRequest request;
  request.executable = "xdg-open";
  request.arguments = {url};
  start_detached_process(request);
}

}  // namespace

std::string standard_install_gui_path() {
  const std::string local = read_local_app_data_utf8();
  // Without this return the joined path would be relative, Programs/ZELVO/zelvo_gui, and would be
  // looked up under the current folder.
  if (local.empty()) return {};
  return (fs::path(local) / "Programs" / "ZELVO" / "zelvo_gui").string();
}

const char* download_page_url() { return ZELVO_DOWNLOAD_PAGE_URL; }

ArchiveCopyGateActions default_archive_copy_gate_actions() {
  return {ask_yes_no_on_temporary_application, start_in_own_folder, open_with_desktop};
}

int run_archive_copy_gate() { return run_archive_copy_gate(default_archive_copy_gate_actions()); }

int run_archive_copy_gate(const ArchiveCopyGateActions& actions) {
  const std::string installed = standard_install_gui_path();
  if (!installed.empty() && is_regular_file(installed)) {
    // An empty callable counts as No; calling one would throw std::bad_function_call.
    const bool open = actions.ask_yes_no && actions.ask_yes_no(
        "ZELVO archive migration complete",
        "ZELVO is already installed in the standard location.\n\nOpen installed ZELVO now?\n\nThis archive copy will "
        "not continue normal portable operation or download normal updates.");
    if (open && actions.open_program) actions.open_program(installed);
    return kArchiveCopyExitCode;
  }
  // The address is written out as well as opened, so it can still be read and typed when no
  // handler opens it.
  const std::string text = installer_migration_notice_text() +
                           "\n\nInstall and migrate now: download and run the current ZELVO installer from:\n" +
                           download_page_url() +
                           "\n\nOpen the download page now?\n\nMore details: old archive folders are kept until you "
                           "explicitly choose Open old folder, Delete old folder, Keep old folder, or Do not remind "
                           "me again after successful migration.";
  const bool open = actions.ask_yes_no && actions.ask_yes_no("ZELVO installer migration required", text);
  if (open && actions.open_url) actions.open_url(download_page_url());
  return kArchiveCopyExitCode;
}

}  // namespace qor::app_gui
