#pragma once

// The checks every staged payload file passes before anything installed is
// touched: the path rule for staged files, the program-file test, and the
// signature check of the program files (against the signed payload
// manifest, as Linux programs carry no embedded signature).

#include "update/file_checks.h"

#include <string>
#include <vector>

namespace qor::updater {

// ".exe", ".dll", ".so" and ".so.<n>…" names (letter case ignored), files
// that start with the ELF magic, and files with any execute bit.
bool is_payload_binary_file(const std::string& path);

// Not empty, not absolute; every "/" element non-empty, not "." or "..",
// without bytes below 0x20 and without '"', '*', ':', '<', '>', '?', '|';
// the first element is not the apply's own ".zelvo_update" folder.
bool is_safe_relative_path(const std::string& relative);

// The path of a file the walk of `root` found, relative to the root, with
// "/" separators. The walk never follows a link, so no element below the
// root is one and the lexical form is the weakly canonical one, without a
// status read per element. False when it is empty or leaves the root.
bool staged_relative_path(const std::string& root, const std::string& file, std::string& relative);

// "valid", "unsigned", "invalid", "verification_error", else "unknown".
const char* payload_signature_status_name(int status);

// Each program file of the payload handed to the verifier in walk order; the
// first one not valid fails with "Staged update binary is not signed by a
// trusted publisher: '<path>' (<status>: <detail>).".
bool validate_staged_payload_signatures(const std::string& payload_root, bool required,
                                        const update::PayloadBinaryVerifier& verifier,
                                        std::vector<std::string>* verified, std::string* error);

}  // namespace qor::updater
