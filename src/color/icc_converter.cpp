/*
 * Opens ICC profiles with Little CMS and builds the transform that turns RGB or CMYK pixels into
 * ink channels, next to a conversion that needs no profile. The two init methods load both
 * profiles and hand the handles to create_transform, which checks the output profile, picks the
 * pixel format and stores the result in the object. Pixel conversion fails until one of these has
 * succeeded. The free functions read a profile's channel names or ink limit with a handle of their
 * own, and share the same capped file reader.
 */
#include "color/icc_converter.h"

#include "core/logger.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace qor {
namespace {

void set_error(std::string* error, const std::string& message) {
  if (error) *error = message;
}

// Nulling the caller's variable makes a second call harmless, so reset() can run repeatedly and
// again from the destructor.
void close_profile(cmsHPROFILE& h) {
  if (h) cmsCloseProfile(h);
  h = nullptr;
}

// The narrowing of the size to 32 bits loses nothing for bytes from read_icc_profile_bytes, which
// stops at 32 MiB.
cmsHPROFILE open_from_bytes(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return nullptr;
  return cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
}

// Reads and opens an output profile; messages as every caller reports them.
cmsHPROFILE open_output_profile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string* error) {
  // The reader's short reason goes after the path, as in "Cannot open output profile: <path>:
  // profile file is empty". A file that reads well but does not parse as a profile gets the
  // message without a reason.
  std::string reader;
  if (!read_icc_profile_bytes(path, bytes, &reader)) {
    set_error(error, "Cannot open output profile: " + path + (reader.empty() ? "" : ": " + reader));
    return nullptr;
  }
  cmsHPROFILE h = open_from_bytes(bytes);
  if (!h) set_error(error, "Cannot open output profile: " + path);
  return h;
}

// Each format is one byte per channel, interleaved, so 6 channels take 6 bytes per pixel. A result
// of 0 means no format exists, which create_transform turns into an error.
cmsUInt32Number output_format_for(int channels) {
  switch (channels) {
    case 4: return TYPE_CMYK_8;
    case 5: return TYPE_CMYK5_8;
    case 6: return TYPE_CMYK6_8;
    case 7: return TYPE_CMYK7_8;
    case 8: return TYPE_CMYK8_8;
    case 9: return TYPE_CMYK9_8;
    case 10: return TYPE_CMYK10_8;
    case 11: return TYPE_CMYK11_8;
    case 12: return TYPE_CMYK12_8;
    default: return 0;
  }
}

std::string unsupported_count(int n) { return "Output profile channel count is not supported: " + std::to_string(n); }

}  // namespace

IccConverter::IccConverter() = default;

IccConverter::~IccConverter() { reset(); }

// Also returns output_channels to 4 and drops the names, so nothing describes a profile that is no
// longer held.
void IccConverter::reset() {
  if (transform_handle) cmsDeleteTransform(transform_handle);
  transform_handle = nullptr;
  close_profile(input_profile_handle);
  close_profile(output_profile_handle);
  input_profile_bytes.clear();
  output_profile_bytes.clear();
  output_channels = 4;
  colorant_names.clear();
}

// Both handles belong to this method from the call on: each failure path closes them, and success
// stores them in the object. Because reset() comes first, the handles passed in must not be the
// ones the object already holds, and a failure leaves the object without a transform.
bool IccConverter::create_transform(cmsHPROFILE input, cmsHPROFILE output, std::int32_t new_kind,
                                    cmsUInt32Number input_format, cmsUInt32Number output_format,
                                    const IccSettings& settings, std::string* error) {
  reset();
  if (!input || !output) {
    close_profile(input);
    close_profile(output);
    set_error(error, "Invalid profile");
    return false;
  }
  OutputProfileInfo info;
  if (!output_profile_channel_info(output, info, error)) {
    close_profile(input);
    close_profile(output);
    return false;
  }
  // Only 0 triggers the choice by channel count. A format given by the caller is used as it is,
  // though the profile must still have 4 to 12 channels.
  if (output_format == 0) output_format = output_format_for(info.channel_count);
  if (output_format == 0) {
    close_profile(input);
    close_profile(output);
    set_error(error, unsupported_count(info.channel_count));
    return false;
  }
  // The intent comes straight from a settings file, which can hold any
  // integer; Little CMS would otherwise accept its own extension intents.
  if (settings.intent < 0 || settings.intent > 3) {
    close_profile(input);
    close_profile(output);
    set_error(error, "Rendering intent is not supported: " + std::to_string(settings.intent));
    return false;
  }
  const cmsUInt32Number flags = settings.use_bpc ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0;
  cmsHTRANSFORM t = cmsCreateTransform(input, input_format, output, output_format,
                                       static_cast<cmsUInt32Number>(settings.intent), flags);
  if (!t) {
    close_profile(input);
    close_profile(output);
    set_error(error, "cmsCreateTransform failed");
    return false;
  }
  // The members are set only after the last check, so a half-built state is never visible through
  // them.
  input_profile_handle = input;
  output_profile_handle = output;
  transform_handle = t;
  kind = new_kind;
  output_channels = info.channel_count;
  colorant_names = std::move(info.colorant_names);
  return true;
}

// An error found before create_transform runs returns with an earlier transform still installed;
// from there on the old one is gone, whatever the result.
bool IccConverter::init_rgb_to_output(const IccSettings& settings, std::string* error) {
  const std::string& in_path = settings.input_rgb_profile;
  cmsHPROFILE input = nullptr;
  if (!in_path.empty()) {
    std::string reader;
    if (!read_icc_profile_bytes(in_path, input_profile_bytes, &reader)) {
      set_error(error, "Cannot open input RGB profile: " + in_path + (reader.empty() ? "" : ": " + reader));
      return false;
    }
    input = open_from_bytes(input_profile_bytes);
  } else {
    // Without an input path the pixels are taken as sRGB, using the profile built into Little CMS.
    input = cmsCreate_sRGBProfile();
    input_profile_bytes.clear();
  }
  if (!input) {
    set_error(error, "Cannot open input RGB profile: " + in_path);
    return false;
  }
  cmsHPROFILE output = open_output_profile(settings.output_profile, output_profile_bytes, error);
  if (!output) {
    close_profile(input);
    return false;
  }
  // No closing here on failure, since create_transform has already closed both handles; doing it
  // again would free them twice.
  if (!create_transform(input, output, 0, TYPE_RGB_8, 0, settings, error)) return false;
  Logger::info("IccConverter: RGB->output [", in_path.empty() ? std::string("sRGB") : in_path, " -> ",
               settings.output_profile, ", ", output_channels, " channels]");
  return true;
}

// Unlike the RGB case there is no built-in default, so an empty input path is an error.
bool IccConverter::init_cmyk_to_output(const IccSettings& settings, std::string* error) {
  const std::string& in_path = settings.input_cmyk_profile;
  if (in_path.empty()) {
    set_error(error, "Input CMYK profile not specified");
    return false;
  }
  std::string reader;
  if (!read_icc_profile_bytes(in_path, input_profile_bytes, &reader)) {
    set_error(error, "Cannot open input CMYK profile: " + in_path + (reader.empty() ? "" : ": " + reader));
    return false;
  }
  cmsHPROFILE input = open_from_bytes(input_profile_bytes);
  if (!input) {
    set_error(error, "Cannot open input CMYK profile: " + in_path);
    return false;
  }
  // The transform is created with the four-channel TYPE_CMYK_8 input format, so a profile of
  // another colour space has to be turned away first.
  if (cmsGetColorSpace(input) != cmsSigCmykData) {
    close_profile(input);
    set_error(error, "Input profile is not CMYK: " + in_path);
    return false;
  }
  cmsHPROFILE output = open_output_profile(settings.output_profile, output_profile_bytes, error);
  if (!output) {
    close_profile(input);
    return false;
  }
  if (!create_transform(input, output, 1, TYPE_CMYK_8, 0, settings, error)) return false;
  Logger::info("IccConverter: CMYK->output [", in_path, " -> ", settings.output_profile, ", ", output_channels,
               " channels]");
  return true;
}

// The buffers are not checked. With the formats set by the init methods, 100 RGB pixels into 6
// channels read 300 bytes and write 600, so output needs pixel_count * output_channels bytes.
bool IccConverter::transform(const std::uint8_t* input, std::uint8_t* output, std::uint32_t pixel_count) {
  if (!transform_handle || pixel_count == 0) return false;
  cmsDoTransform(transform_handle, input, output, pixel_count);
  return true;
}

// On every failure bytes ends up empty, whatever it held before.
bool read_icc_profile_bytes(const std::string& path, std::vector<std::uint8_t>& bytes, std::string* error) {
  namespace fs = std::filesystem;
  bytes.clear();
  if (path.empty()) {
    set_error(error, "path is empty");
    return false;
  }
  std::error_code ec;
  // The error_code overload reports a missing or unreadable path as false instead of throwing.
  if (!fs::is_regular_file(fs::path(path), ec)) {
    set_error(error, "file does not exist or is not a regular file");
    return false;
  }
  const std::uintmax_t size = fs::file_size(fs::path(path), ec);
  if (ec) {
    set_error(error, "cannot determine file size: " + ec.message());
    return false;
  }
  if (size == 0) {
    set_error(error, "profile file is empty");
    return false;
  }
  // Tested before the resize, so an oversized file costs no memory. A file of exactly 33554432
  // bytes passes.
  if (size > kIccProfileSizeCap) {
    set_error(error, "profile file exceeds size cap (" + std::to_string(size) + " bytes > " +
                         std::to_string(kIccProfileSizeCap) + ")");
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    set_error(error, "cannot open file");
    return false;
  }
  bytes.resize(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  // Catches a file that shrank after its size was taken, or a read error part way.
  if (static_cast<std::uintmax_t>(in.gcount()) != size) {
    bytes.clear();
    set_error(error, "cannot read complete profile file");
    return false;
  }
  return true;
}

std::string fallback_profile_channel_names(int index) {
  switch (index) {
    case 0: return "C";
    case 1: return "M";
    case 2: return "Y";
    case 3: return "K";
    default: return "Profile channel " + std::to_string(index + 1);
  }
}

// On success there are exactly channel_count names, because the fallbacks are filled in first and
// the profile's table only replaces them one by one. On failure info is left at its defaults.
bool output_profile_channel_info(cmsHPROFILE profile, OutputProfileInfo& info, std::string* error) {
  info = OutputProfileInfo{};
  if (!profile) {
    set_error(error, "Invalid profile");
    return false;
  }
  const int n = static_cast<int>(cmsChannelsOfColorSpace(cmsGetColorSpace(profile)));
  if (n < 4 || n > 12) {
    set_error(error, unsupported_count(n));
    return false;
  }
  info.channel_count = n;
  for (int i = 0; i < n; ++i) info.colorant_names.push_back(fallback_profile_channel_names(i));

  const cmsNAMEDCOLORLIST* table = nullptr;
  if (cmsIsTag(profile, cmsSigColorantTableOutTag)) {
    table = static_cast<const cmsNAMEDCOLORLIST*>(cmsReadTag(profile, cmsSigColorantTableOutTag));
  }
  // Tried when the output table is absent and also when its tag exists but could not be read.
  if (!table && cmsIsTag(profile, cmsSigColorantTableTag)) {
    table = static_cast<const cmsNAMEDCOLORLIST*>(cmsReadTag(profile, cmsSigColorantTableTag));
  }
  if (!table) return true;
  const int entries = static_cast<int>(cmsNamedColorCount(table));
  // A table may be shorter than the channel count or hold blank names. With 6 channels and 4
  // usable entries, the last two stay "Profile channel 5" and "Profile channel 6".
  for (int i = 0; i < n && i < entries; ++i) {
    char name[256] = {};
    if (cmsNamedColorInfo(table, static_cast<cmsUInt32Number>(i), name, nullptr, nullptr, nullptr, nullptr) &&
        name[0] != '\0') {
      name[255] = '\0';
      info.colorant_names[static_cast<std::size_t>(i)] = name;
      info.colorant_names_from_profile = true;
    }
  }
  return true;
}

bool read_output_profile_info(const std::string& path, OutputProfileInfo& info, std::string* error) {
  std::vector<std::uint8_t> bytes;
  cmsHPROFILE h = open_output_profile(path, bytes, error);
  if (!h) return false;
  const bool ok = output_profile_channel_info(h, info, error);
  cmsCloseProfile(h);
  return ok;
}

// tac is 0 after any failure, so a caller must go by the return value.
bool read_output_profile_tac(const std::string& path, double& tac, std::string* error) {
  tac = 0;
  std::vector<std::uint8_t> bytes;
  cmsHPROFILE h = open_output_profile(path, bytes, error);
  if (!h) return false;
  if (cmsGetDeviceClass(h) != cmsSigOutputClass) {
    cmsCloseProfile(h);
    set_error(error, "Profile is not an output profile: " + path);
    return false;
  }
  const double value = cmsDetectTAC(h);
  cmsCloseProfile(h);
  // Written as !(value > 0), which rejects zero and negative results; infinities and NaN fall to
  // the first test.
  if (!std::isfinite(value) || !(value > 0)) {
    set_error(error, "Profile TAC is unavailable: " + path);
    return false;
  }
  tac = value;
  return true;
}

// Adding mx / 2 before dividing rounds to nearest. For 200, 100, 50 the maximum is 200, giving C
// 0, M 25600 / 200 = 128, Y 38350 / 200 = 191 and K 55.
void rgb_to_cmyk_simple(const std::uint8_t* rgb, std::uint8_t* cmyk, std::uint32_t pixel_count) {
  for (std::uint32_t i = 0; i < pixel_count; ++i, rgb += 3, cmyk += 4) {
    const unsigned r = rgb[0], g = rgb[1], b = rgb[2];
    const unsigned mx = std::max(r, std::max(g, b));
    // Pure black would divide by zero; it becomes C, M, Y 0 with K 255.
    if (mx == 0) {
      cmyk[0] = cmyk[1] = cmyk[2] = 0;
    } else {
      cmyk[0] = static_cast<std::uint8_t>(((mx - r) * 255 + mx / 2) / mx);
      cmyk[1] = static_cast<std::uint8_t>(((mx - g) * 255 + mx / 2) / mx);
      cmyk[2] = static_cast<std::uint8_t>(((mx - b) * 255 + mx / 2) / mx);
    }
    cmyk[3] = static_cast<std::uint8_t>(255 - mx);
  }
}

}  // namespace qor
