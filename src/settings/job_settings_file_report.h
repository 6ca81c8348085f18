#pragma once

// What the reader of "job_settings.json" did not take as written. The reader
// replaces a value of the wrong type, one outside its range or a print mode
// the printer lacks without failing the file; this part tells the operator.

#include "settings/job_settings.h"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace qor {

// One warning per key of `document` (an object) whose value differs from what
// `used`, the record read from it, holds: "JobSettings: <key> in '<path>'
// <rule>; read <value as written>, using <value used>." Keys the document
// lacks, and unknown tokens (which their parsers report), say nothing here.
void warn_replaced_job_settings_values(const nlohmann::json& document, const JobSettings& used,
                                       const std::string& path);

}  // namespace qor
