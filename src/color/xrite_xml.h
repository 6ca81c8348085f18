#pragma once

// The element-level steps of the X-Rite reader, on tinyxml2 nodes. Element
// names are compared by their local part (after the last ':').

#include <tinyxml2.h>

#include <array>
#include <map>
#include <string>

namespace qor {

struct XriteMeasurement {
  int measurement_condition_rank = 0;  // 3 M2, 2 M1, 1 M0, 0 other
  float l;
  float a;
  float b;
};

using XriteTargetMap = std::map<std::string, std::array<float, 4>>;  // key -> C, M, Y, K percent
using XriteMeasurementMap = std::map<std::string, XriteMeasurement>;

// The "Value" of the first "Tag" element named `name` below the element, in
// document order; empty when absent.
std::string find_tag_value(const tinyxml2::XMLElement& element, const char* name);

// "Page_Row_Column" from tags, else "Id|Name" from attributes, else a key of
// this element alone that pairs with nothing.
std::string xrite_object_key(const tinyxml2::XMLElement& element);

// First descendant (pre-order) with the local name, or null.
const tinyxml2::XMLElement* find_descendant_element(const tinyxml2::XMLNode& node, const char* local_name);

// The number at the start of the first such descendant's text; 0 when there
// is none or it is out of float range.
float read_child_float(const tinyxml2::XMLElement& element, const char* local_name);

// Collects Target and Measurement objects below and including `element`.
void parse_xrite_objects(const tinyxml2::XMLElement& element, XriteTargetMap& targets,
                         XriteMeasurementMap& measurements);

}  // namespace qor
