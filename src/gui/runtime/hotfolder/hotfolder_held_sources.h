#pragma once

// A processed-source journal that cannot be read must not make the hot
// folder print everything again: the files that were in the watched folder
// when it was found lost wait for the operator (the maintenance dialog's
// "Release held files"), while files that arrive later, or change, go on.
// The start-up check also tells of an unreadable history or runtime-state
// file; each unreadable file is kept as "<name>.bad". UI thread only.

#include "hotfolder/hotfolder_records.h"

#include <string>

namespace qor::gui::runtime {

class RuntimeAreas;

// Before the service starts: reads what the three files' readers could not
// use, warns in the window for each, and for a lost journal holds the files
// now in the watched folder (and writes an empty journal in its place, its
// copy kept).
void check_hotfolder_files_at_startup(RuntimeAreas& areas);

// Puts the warning of held files on the status line again (after the
// start-up's own status texts); nothing while none is held.
void announce_held_hotfolder_sources(RuntimeAreas& areas);

// True when the ready file is one of the held files and was set aside (with
// automatic RIP only; otherwise the held file goes to the list and is no
// longer held). A held file that changed is another version: it goes on.
bool hold_hotfolder_ready_file(RuntimeAreas& areas, const HotFolderReadyFile& file);

// A held file that left the folder is held no more.
void forget_held_hotfolder_source(RuntimeAreas& areas, const HotFolderMissingSource& missing);

// The operator's release: every held file is taken as if it had just arrived.
// False with "No Hot Folder files are held." when there is none.
bool release_held_hotfolder_sources(RuntimeAreas& areas, std::string* error);

// The poll's road for one ready file (an archive is extracted aside first).
void take_hotfolder_ready_file(RuntimeAreas& areas, const HotFolderReadyFile& file);

}  // namespace qor::gui::runtime
