#pragma once

// "job_settings.json": the default job settings of the installation. The
// reader is lenient per key (a value of the wrong type falls back for that key
// alone, with one warning naming the key, the value read and the value used),
// reads the keys of earlier versions and migrates the legacy white generation
// mode; the writer stores the whole normalised record.

#include "settings/job_settings.h"
#include "settings/settings_file_problem.h"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace qor {

// Why the last read of a job settings file gave the defaults instead of what
// the file holds (a missing file is no problem); see settings_file_problem.h.
// The reader logs one ERROR line per such state, not one per read.
using JobSettingsFileProblem = SettingsFileProblem;
JobSettingsFileProblem job_settings_file_problem(const std::string& path);

std::string job_settings_path();
// "icc_settings.json" first, then "job_settings.json" laid over the defaults
// derived from `app` and that colour file. Never fails.
JobSettings load_job_settings(const RipSettings& app);
JobSettings read_job_settings_file(const std::string& path, const RipSettings& app, const IccSettings& icc);
IccSettings read_icc_json_object(const nlohmann::json& value, const IccSettings& base);
bool save_job_settings(const JobSettings& settings);
bool write_job_settings_file(const std::string& path, const JobSettings& settings);
nlohmann::json write_icc_json_object(const IccSettings& icc);
nlohmann::json job_settings_to_json(const JobSettings& settings);

}  // namespace qor
