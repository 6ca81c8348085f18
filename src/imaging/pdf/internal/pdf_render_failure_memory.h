#pragma once

// The process-wide memory of PDF files that made PDFium fail, and of the log
// lines already written for them: a file version is keyed by its canonical
// path, size and modification time, so a rewritten file is tried again.

#include <string>

namespace qor {

// "<canonical path>|<size>|<modification time in ns>"; a missing path gives
// size 0 and time 0.
std::string pdf_failure_key(const std::string& path);
bool pdf_failure_unseen(const std::string& key);
// True when the failure of `key` is new to the warned keys (log it then).
// The first `cause` given for a key is kept for the refusals that follow.
bool remember_pdf_failure(const std::string& key, const std::string& cause = {});
// The cause remembered with the failure of `key`; empty when none was.
std::string remembered_pdf_failure_cause(const std::string& key);
// True the first time for operation + backend + key.
bool announce_pdf_backend_once(const std::string& key, const std::string& operation, const std::string& backend);

}  // namespace qor
