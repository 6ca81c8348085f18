// Colour packages: a ".qorlin" and a ".qorcolor" import of the same bytes,
// embedded profiles stored into a folder of the scratch space, and the base64
// decoder on the raw input.

#include "driver.h"
#include "json_variants.h"

#include "core/base64.h"
#include "color/color_config_package.h"
#include "color/linearization_package.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace qor::fuzz {

std::vector<Bytes> fuzz_seeds(const std::filesystem::path& scratch) {
  RipSettings rip;
  rip.channel_curves[0].lut.assign(256, 12.5f);
  JobSettings job;
  job.extra_output_channels_enabled = true;
  job.output_channel_map = {OutputChannelCode::K, OutputChannelCode::C, OutputChannelCode::M,
                            OutputChannelCode::Y, OutputChannelCode::W, OutputChannelCode::Spot2};
  const std::filesystem::path profile = scratch / "Film #1.icc";
  {
    std::ofstream out(profile, std::ios::binary);
    out << std::string("\0\x01profile bytes\xff", 16);
  }
  job.icc.output_profile = profile.string();

  std::vector<Bytes> seeds;
  const std::filesystem::path lin = scratch / "seed.qorlin";
  const std::filesystem::path color = scratch / "seed.qorcolor";
  if (export_linearization_package(lin.string(), rip, job)) seeds.push_back(read_file_bytes(lin));
  if (export_color_config_package(color.string(), rip, job)) seeds.push_back(read_file_bytes(color));
  const std::size_t exported = seeds.size();
  for (std::size_t i = 0; i < exported; ++i) {
    // Down to the curve and profile entries: root, block, channel or profile, member.
    add_json_value_variants(nlohmann::json::parse(seeds[i].begin(), seeds[i].end()), seeds, 4);
  }
  for (const char* text : {"{}", "[]", "AA==", "TWFu\r\n+/8=", "A===", "AA==AAAA"}) seeds.push_back(json_bytes(text));
  return seeds;
}

}  // namespace qor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qor;
  namespace fs = std::filesystem;
  // Every failure must come back as false and a text, never as an exception
  // or a file outside the store.
  const std::string lin_path = fuzz::write_scratch_file("input.qorlin", data, size);
  RipSettings rip;
  import_linearization_package(lin_path, RipSettings{}, rip);

  const std::string color_path = fuzz::write_scratch_file("input.qorcolor", data, size);
  const fs::path store = fuzz::scratch_dir() / "profile_store";
  JobSettings job;
  ColorConfigImportReport report;
  std::string error;
  if (import_color_config_package_into(color_path, RipSettings{}, JobSettings{}, store.string(), rip, job, &report,
                                       &error)) {
    for (const std::string& written : report.imported_profile_paths) {
      if (fs::path(written).parent_path().parent_path() != store) __builtin_trap();
    }
  }
  // Emptied only after a run that wrote into it: folder churn would cost more than the parsing.
  if (!report.imported_profile_paths.empty()) {
    std::error_code ec;
    fs::remove_all(store, ec);
  }

  std::vector<std::uint8_t> bytes;
  for (const Base64Rules rules : {Base64Rules::lenient, Base64Rules::strict}) {
    decode_base64(std::string_view(reinterpret_cast<const char*>(data), size), rules, bytes);
  }
  return 0;
}
