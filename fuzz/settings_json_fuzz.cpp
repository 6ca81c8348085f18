// JSON settings files: "settings.json", "job_settings.json" and
// "icc_settings.json", each read from a file by its own reader.

#include "driver.h"
#include "json_variants.h"

#include "settings/icc_settings.h"
#include "settings/job_settings_file.h"
#include "settings/rip_settings.h"
#include "settings/rip_settings_file.h"

#include <nlohmann/json.hpp>

#include <exception>

namespace qor::fuzz {
std::vector<Bytes> fuzz_seeds(const std::filesystem::path&) {
  std::vector<Bytes> seeds;
  seeds.push_back(json_bytes(rip_settings_to_json(RipSettings{}).dump(2)));
  seeds.push_back(json_bytes(job_settings_to_json(JobSettings{}).dump(2)));
  IccSettings icc;
  icc.enabled = true;
  icc.output_profile = "printer.icc";
  icc.output_profile_extra_channel_map = {"W1", "S1"};
  seeds.push_back(json_bytes(write_icc_json_object(icc).dump()));
  JobSettings job;
  job.icc = icc;
  seeds.push_back(json_bytes(job_settings_to_json(job).dump()));
  add_json_value_variants(rip_settings_to_json(RipSettings{}), seeds);
  add_json_value_variants(job_settings_to_json(job), seeds);
  add_json_value_variants(write_icc_json_object(icc), seeds);
  for (const char* text : {"{}", "[]", "{\"a\": [1, 2.5e308, -0, \"\\ud800\", null, true]}", "\xef\xbb\xbf{}"})
    seeds.push_back(json_bytes(text));
  return seeds;
}

}  // namespace qor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qor;
  // The readers promise defaults and a log line for any bad file, never an
  // exception; an escaping one is a fault as much as a crash is.
  const std::string rip_path = fuzz::write_scratch_file("settings.json", data, size);
  const RipSettings rip = read_rip_settings_file(rip_path);
  const std::string icc_path = fuzz::write_scratch_file("icc_settings.json", data, size);
  const IccSettings icc = read_icc_settings_file(icc_path);
  const std::string job_path = fuzz::write_scratch_file("job_settings.json", data, size);
  read_job_settings_file(job_path, rip, icc);
  return 0;
}
