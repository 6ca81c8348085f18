// X-Rite XML measurement files: the reader on a scratch file, then the
// correction tables of whatever curves it accepted.

#include "driver.h"

#include "color/measurement_luts.h"
#include "color/xrite_reader.h"
#include "support/measurement_fixtures.h"

#include <string>

namespace qor::fuzz {

// Sixteen target and measurement pairs cover four ink steps of each channel. The same objects are
// then written twice, with different arguments to the XML builder, next to a minimal document
// whose target has no content.
std::vector<Bytes> fuzz_seeds(const std::filesystem::path&) {
  std::vector<test::XriteObject> objects;
  for (int channel = 0; channel < 4; ++channel) {
    for (int step = 0; step < 4; ++step) {
      double cmyk[4] = {0, 0, 0, 0};
      // The steps are 0, 33.4, 66.8 and 100.2, so the last one lands just above 100.
      cmyk[channel] = step * 33.4;
      // The key ties a target to its measurement and stays unique because step is below 10:
      // channel 2, step 3 gives 23.
      const int key = channel * 10 + step;
      objects.push_back(test::xrite_target(key, cmyk[0], cmyk[1], cmyk[2], cmyk[3]));
      objects.push_back(test::xrite_measurement(key, test::flat_spectrum_text(0.9 - step * 0.25),
                                                step % 2 ? "Measurement M2" : "Measurement M0"));
    }
  }
  // This target has an empty page, its own id and an escaped ampersand in its name, and no
  // measurement is added for it.
  test::XriteObject by_id = test::xrite_target(0, 0, 0, 0, 0);
  by_id.page.clear();
  by_id.id = "7";
  by_id.name = "paper &amp; more";
  objects.push_back(by_id);
  std::vector<std::string> texts = {test::xrite_xml(objects), test::xrite_xml(objects, "x:", 3),
                                    "<?xml version=\"1.0\"?><Document><Object ObjectType=\"Target\"/></Document>"};
  std::vector<Bytes> seeds;
  for (const std::string& t : texts) seeds.emplace_back(t.begin(), t.end());
  return seeds;
}

}  // namespace qor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qor;
  const std::string path = fuzz::write_scratch_file("measurement.mxf", data, size);
  RxfParseResult result;
  // Tables are built only from a result the reader accepted.
  if (parse_rxf_cmyk_curves(path, result)) build_channel_luts_from_measurement(result, ChannelCurves{});
  return 0;
}
