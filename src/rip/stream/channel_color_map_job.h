#pragma once

#include <string>

#include "settings/job_settings.h"

namespace qor {

// Writes the channel colour map test chart (one inked square per device slot,
// numbered) as a print file for the job's printer target. Throws on failure;
// the output path is then left as it was.
void write_channel_color_map_job(const JobSettings& job, const std::string& output_path,
                                 double square_cm, double gap_cm, double margin_cm);

}  // namespace qor
