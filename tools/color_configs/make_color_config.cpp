// zelvo_make_color_config --out <file.qorcolor> --print-mode <id>
//                         [--input-rgb-profile <icc>] [--input-cmyk-profile <icc>] [--output-profile <icc>]
//
// Writes one colour-config package of the kind Color > Export Color Config
// writes, from the program's own defaults: the default ink curves, the
// default job settings on the i3200 head in the named print mode, and, when
// profiles are named, colour management through them with each profile
// embedded. The build makes the packages that the first launch offers.
// Exit 0 on success, 1 when the package cannot be written, 2 on a usage error.
#include "color/color_config_package.h"
#include "settings/icc_settings.h"
#include "settings/job_settings.h"
#include "settings/print_modes.h"
#include "settings/rip_settings.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace {

int usage(const char* why) {
  std::fprintf(stderr,
               "zelvo_make_color_config: %s\n"
               "usage: zelvo_make_color_config --out <file.qorcolor> --print-mode <id> [--input-rgb-profile <icc>]\n"
               "       [--input-cmyk-profile <icc>] [--output-profile <icc>]\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  std::string mode_id;
  qor::IccSettings icc;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage("every option takes a value");
    const std::string value = argv[++i];
    if (arg == "--out") {
      out = value;
    } else if (arg == "--print-mode") {
      mode_id = value;
    } else if (arg == "--input-rgb-profile") {
      icc.input_rgb_profile = value;
    } else if (arg == "--input-cmyk-profile") {
      icc.input_cmyk_profile = value;
    } else if (arg == "--output-profile") {
      icc.output_profile = value;
    } else {
      return usage("unknown option");
    }
  }
  if (out.empty() || mode_id.empty()) return usage("--out and --print-mode are required");
  // A package that names input profiles but no output one would switch
  // colour management on with nothing to convert to.
  if (icc.output_profile.empty() && (!icc.input_rgb_profile.empty() || !icc.input_cmyk_profile.empty())) {
    return usage("input profiles need an output profile");
  }
  icc.enabled = !icc.output_profile.empty();

  const qor::RipSettings rip;
  qor::JobSettings job = qor::make_default_job_settings(rip, icc);
  const qor::PrintMode* mode = qor::find_print_mode(job, mode_id);
  if (mode == nullptr) {
    std::fprintf(stderr, "zelvo_make_color_config: no print mode \"%s\" for the i3200 head\n", mode_id.c_str());
    return 2;
  }
  job.print_mode = *mode;

  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(out).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  std::string error;
  if (!qor::export_color_config_package(out, rip, job, &error)) {
    std::fprintf(stderr, "zelvo_make_color_config: cannot write %s: %s\n", out.c_str(), error.c_str());
    return 1;
  }
  return 0;
}
