/*
 * Reads an X-Rite XML file and builds tint curves for the single process inks. One recursive walk
 * over the elements fills two maps, nominal CMYK by object key and measured Lab by the same key.
 * The parser then joins the maps for each channel, keeps the patches that print no other ink,
 * sorts them by tint and averages patches of nearly equal tint into one curve point. NaN marks a
 * colour that could not be read, and such measurements never reach the maps. The result is ok as
 * soon as one channel yields a curve of three points.
 */
#include "color/xrite_reader.h"

#include "color/number_text.h"
#include "color/xrite_xml.h"
#include "platform/json_file_io.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace qor {
namespace {

constexpr float kXriteNaN = std::numeric_limits<float>::quiet_NaN();

// Strips a namespace prefix, so "cc:Object" and "Object" compare equal. The view points into the
// name passed in.
std::string_view local_name(const char* name) {
  if (name == nullptr) return {};
  const std::string_view full(name);
  const std::size_t colon = full.rfind(':');
  return colon == std::string_view::npos ? full : full.substr(colon + 1);
}

std::string attribute_or_empty(const tinyxml2::XMLElement& element, const char* name) {
  const char* value = element.Attribute(name);
  return value ? std::string(value) : std::string();
}

// Looks for the condition anywhere in the object type and tests M2 first, so a type naming several
// gets the highest rank. Rank 0 is still usable when a patch has nothing better.
int measurement_condition_rank(std::string_view object_type) {
  if (object_type.find("M2") != std::string_view::npos) return 3;
  if (object_type.find("M1") != std::string_view::npos) return 2;
  if (object_type.find("M0") != std::string_view::npos) return 1;
  return 0;
}

// One matched patch of a channel: its nominal ink percentage, clamped to 0..100, and its measured
// Lab.
struct ChannelSample {
  float tint;
  float l;
  float a;
  float b;
};

}  // namespace

std::string find_tag_value(const tinyxml2::XMLElement& element, const char* name) {
  for (const tinyxml2::XMLElement* child = element.FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (local_name(child->Name()) == "Tag") {
      const char* tag_name = child->Attribute("Name");
      if (tag_name && std::strcmp(tag_name, name) == 0) return attribute_or_empty(*child, "Value");
    }
    // Searches the child's whole subtree before its next sibling; an empty string from below means
    // the search goes on.
    std::string below = find_tag_value(*child, name);
    if (!below.empty()) return below;
  }
  return {};
}

std::string xrite_object_key(const tinyxml2::XMLElement& element) {
  const std::string page = find_tag_value(element, "Page");
  const std::string row = find_tag_value(element, "Row");
  const std::string column = find_tag_value(element, "Column");
  // All three tags are needed, since a page and row alone would be shared by many patches. Page 1,
  // row 2, column 3 gives "1_2_3", the same for a target and its measurement, which is how the two
  // are joined.
  if (!page.empty() && !row.empty() && !column.empty()) return page + "_" + row + "_" + column;
  const std::string id = attribute_or_empty(element, "Id");
  const std::string name = attribute_or_empty(element, "Name");
  if (!id.empty() || !name.empty()) return id + "|" + name;
  // Neither of the forms above can be "#" + hex digits (no "_" pair, no "|"),
  // so this key never meets another object's.
  char unique[2 + 2 * sizeof(void*) + 1];
  // The element's address is unique while the document is alive. The buffer holds "#", two hex
  // digits for each pointer byte and the terminator.
  std::snprintf(unique, sizeof unique, "#%jx", static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(&element)));
  return unique;
}

const tinyxml2::XMLElement* find_descendant_element(const tinyxml2::XMLNode& node, const char* local) {
  for (const tinyxml2::XMLElement* child = node.FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (local_name(child->Name()) == local) return child;
    if (const tinyxml2::XMLElement* below = find_descendant_element(*child, local)) return below;
  }
  return nullptr;
}

float read_child_float(const tinyxml2::XMLElement& element, const char* local) {
  const tinyxml2::XMLElement* child = find_descendant_element(element, local);
  const char* text = child ? child->GetText() : nullptr;
  // A missing ink element counts as 0 percent, so a target that lists just its printed ink can
  // still pass as a single-channel patch.
  if (text == nullptr) return 0.0f;
  float value = 0.0f;
  std::size_t end = 0;
  return read_float_prefix(text, value, end) == NumberPrefix::read ? value : 0.0f;
}

LabColor reflectance_spectrum_to_lab(const char* text) {
  const LabColor unreadable{kXriteNaN, kXriteNaN, kXriteNaN};
  if (text == nullptr) return unreadable;
  std::string_view rest(text);
  SpectralLabSum sum;
  for (const ObserverWeight& row : d50_observer_weights()) {
    float value = 0.0f;
    std::size_t end = 0;
    // Only white space may stand between numbers: in "0.12,0.13" the second read starts at the
    // comma and the whole spectrum is rejected. Numbers after the last observer row are not read.
    if (read_float_prefix(rest, value, end) != NumberPrefix::read) return unreadable;
    rest.remove_prefix(end);
    sum.add(row, value);
  }
  return sum.lab();
}

void parse_xrite_objects(const tinyxml2::XMLElement& element, XriteTargetMap& targets,
                         XriteMeasurementMap& measurements) {
  if (local_name(element.Name()) == "Object") {
    const std::string key = xrite_object_key(element);
    const char* type_attribute = element.Attribute("ObjectType");
    const std::string_view type = type_attribute ? type_attribute : "";
    if (type == "Target") {
      // A target without a CMYK colour is left out of the map; a later target with the same key
      // replaces an earlier one.
      if (const tinyxml2::XMLElement* cmyk = find_descendant_element(element, "ColorCMYK")) {
        targets[key] = {read_child_float(*cmyk, "Cyan"), read_child_float(*cmyk, "Magenta"),
                        read_child_float(*cmyk, "Yellow"), read_child_float(*cmyk, "Black")};
      }
    } else if (type.find("Measurement") != std::string_view::npos) {
      LabColor lab{kXriteNaN, kXriteNaN, kXriteNaN};
      if (const tinyxml2::XMLElement* spectrum = find_descendant_element(element, "ReflectanceSpectrum")) {
        if (const char* text = spectrum->GetText()) lab = reflectance_spectrum_to_lab(text);
      }
      // Leaves before the map is touched, so an unreadable spectrum cannot replace a good one or
      // add an empty entry.
      if (!std::isfinite(lab.l)) return;
      const int rank = measurement_condition_rank(type);
      const auto [it, inserted] = measurements.try_emplace(key, XriteMeasurement{0, kXriteNaN, kXriteNaN, kXriteNaN});
      // The highest rank wins and, between equal ranks, the later object. With M0, M2 and M1 in
      // that order, M2 replaces M0 and M1 is then ignored.
      if (inserted || it->second.measurement_condition_rank <= rank) it->second = {rank, lab.l, lab.a, lab.b};
    }
  }
  for (const tinyxml2::XMLElement* child = element.FirstChildElement(); child; child = child->NextSiblingElement())
    parse_xrite_objects(*child, targets, measurements);
}

bool parse_rxf_cmyk_curves(const std::string& path, RxfParseResult& result) {
  result = RxfParseResult{};
  const std::string open_failure = "Cannot open/parse X-Rite measurement XML: " + path;
  std::string text;
  if (!read_file_capped(path, kMeasurementFileMaxBytes, text)) {
    result.error = open_failure;
    return false;
  }
  // Tested before parsing, because Parse reports an empty buffer as an error and the message would
  // then be the open failure.
  if (text.empty()) {
    result.error = "Empty X-Rite measurement XML";
    return false;
  }
  tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
  if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
    result.error = open_failure;
    return false;
  }
  const tinyxml2::XMLElement* root = document.RootElement();
  if (root == nullptr) {
    result.error = "Empty X-Rite measurement XML";
    return false;
  }
  XriteTargetMap targets;
  XriteMeasurementMap measurements;
  parse_xrite_objects(*root, targets, measurements);
  if (targets.empty()) {
    result.error = "No Target objects found in X-Rite measurement file";
    return false;
  }
  if (measurements.empty()) {
    result.error = "No Measurement objects found in X-Rite measurement file";
    return false;
  }

  bool matched = false;
  for (std::size_t channel = 0; channel < kProcessCurveCount; ++channel) {
    std::vector<ChannelSample> samples;
    for (const auto& [key, cmyk] : targets) {
      const auto found = measurements.find(key);
      if (found == measurements.end()) continue;
      bool single = true;
      // The other inks may be off zero by up to 0.15. The negated test also rejects NaN. A patch
      // of 0, 50, 0, 0 counts for the second channel alone, while bare paper passes for each
      // channel and gives its curve a zero point.
      for (std::size_t other = 0; other < 4; ++other)
        if (other != channel && !(std::fabs(cmyk[other]) <= 0.15f)) single = false;
      if (!single) continue;
      const XriteMeasurement& m = found->second;
      samples.push_back({std::clamp(cmyk[channel], 0.0f, 100.0f), m.l, m.a, m.b});
    }
    if (samples.size() < 3) continue;
    // Grouping below compares neighbours, so equal tints must lie side by side; the stable sort
    // keeps them in key order.
    std::stable_sort(samples.begin(), samples.end(),
                     [](const ChannelSample& p, const ChannelSample& q) { return p.tint < q.tint; });

    MeasurementCurve curve;
    std::size_t i = 0;
    while (i < samples.size()) {
      double tint = 0.0, l = 0.0, a = 0.0, b = 0.0;
      std::size_t count = 0;
      for (; i < samples.size(); ++i) {
        // Compares with the running mean of the group, not its first tint: 50.00 and 50.04 join
        // with mean 50.02, and 50.08 then starts a new group. The count test avoids dividing by
        // zero and makes each pass take at least one sample, so the outer loop ends.
        if (count > 0 && !(std::fabs(static_cast<float>(tint / static_cast<double>(count)) - samples[i].tint) < 0.05f))
          break;
        tint += samples[i].tint;
        l += samples[i].l;
        a += samples[i].a;
        b += samples[i].b;
        ++count;
      }
      const auto n = static_cast<double>(count);
      curve.ink_percent.push_back(static_cast<float>(tint / n));
      curve.lab_l.push_back(static_cast<float>(l / n));
      curve.lab_a.push_back(static_cast<float>(a / n));
      curve.lab_b.push_back(static_cast<float>(b / n));
    }
    // Checked again because averaging can shrink the set: five patches at two tints leave just two
    // points.
    if (curve.ink_percent.size() < 3) continue;
    // The copy must come before the move on the next line, which empties the curve.
    result.extra_curves[channel] = curve;
    result.process_curves[channel] = std::move(curve);
    matched = true;
  }
  if (!matched) {
    result.error = "X-Rite measurement parsed, but no CMYK single-channel patch sets were matched.";
    return false;
  }
  result.ok = true;
  return true;
}

}  // namespace qor
