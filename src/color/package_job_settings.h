#pragma once

// The "job_settings" block that both package kinds carry: the job's printer
// target, print mode, channel map, colour block, sheet, white choke,
// resampling and ink limits, as written by one installation and laid over the
// current job of another.

#include "settings/icc_settings.h"
#include "settings/job_settings.h"

#include <nlohmann/json_fwd.hpp>

namespace qor {

// Written from the repaired job; every member always present.
nlohmann::json write_package_job_settings(const JobSettings& job);

// The block laid over `fallback`, member by member (a member of the wrong type
// keeps the current value), then repaired. Never fails; a block that is not an
// object gives `fallback` unchanged.
JobSettings read_package_job_settings(const nlohmann::json& block, const JobSettings& fallback);

// The "icc" object laid over `fallback`; an intent that is not an integer in
// 0..3 keeps the current one and logs a warning. Never fails.
IccSettings read_package_color_settings(const nlohmann::json& block, const IccSettings& fallback);

}  // namespace qor
