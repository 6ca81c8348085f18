#pragma once

// ICC profiles built with Little CMS for the colour tests.

#include <string>
#include <vector>

namespace qor::test {

// An output-class ('prtr') profile with `channels` device channels (1 to 15)
// and Lab PCS, with simple A2B0/B2A0 tables. `colorant_names`, when not
// empty, is written as the output colorant table ('clot').
void write_output_profile(const std::string& path, int channels,
                          const std::vector<std::string>& colorant_names = {});

// The built-in sRGB profile (display class) as a file.
void write_srgb_profile(const std::string& path);

}  // namespace qor::test
