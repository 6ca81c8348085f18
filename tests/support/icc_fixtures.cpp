/*
 * Builds ICC profiles with Little CMS: an output profile whose colours come from simple formulas,
 * and the library's own sRGB profile. For the output profile, two sampler callbacks fill the
 * lookup tables of a Lab-to-device and a device-to-Lab pipeline, which are written as tags before
 * the profile is saved. Failed tag writes and a failed save are collected in one flag, and the
 * exception follows once the handles are released.
 */
#include "support/icc_fixtures.h"

#include <lcms2.h>

#include <stdexcept>

namespace qor::test {
namespace {

// One, three and four channels use the ordinary gray, RGB and CMYK signatures. Values outside 1 to
// 14 all get the 15-channel one, so `channels` must lie between 1 and 15.
cmsColorSpaceSignature mch_space(int channels) {
  switch (channels) {
    case 1: return cmsSigGrayData;
    case 2: return cmsSigMCH2Data;
    case 3: return cmsSigRgbData;
    case 4: return cmsSigCmykData;
    case 5: return cmsSigMCH5Data;
    case 6: return cmsSigMCH6Data;
    case 7: return cmsSigMCH7Data;
    case 8: return cmsSigMCH8Data;
    case 9: return cmsSigMCH9Data;
    case 10: return cmsSigMCHAData;
    case 11: return cmsSigMCHBData;
    case 12: return cmsSigMCHCData;
    case 13: return cmsSigMCHDData;
    case 14: return cmsSigMCHEData;
    default: return cmsSigMCHFData;
  }
}

// Carries the channel count through the sampler's void pointer, as the callback arguments do not
// include it.
struct Cargo {
  int channels;
};

// PCS (Lab, 16-bit encoded) to device: darker and more chromatic -> more ink.
int lab_to_device(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  const int n = static_cast<Cargo*>(cargo)->channels;
  // 0xFFFF is full lightness and 0x8080 the neutral point of a and b. A neutral in[0] of 0x7FFF
  // gives dark = 32768: channels 0 to 2 get 16384, channel 3 gets 32768 and channel 7 gets 16384.
  const int dark = 0xFFFF - in[0];
  for (int i = 0; i < n; ++i) {
    int v = 0;
    switch (i % 4) {
      case 0: v = dark / 2 + (0x8080 - in[1]) / 2; break;
      case 1: v = dark / 2 + (in[1] - 0x8080) / 2; break;
      case 2: v = dark / 2 + (in[2] - 0x8080) / 2; break;
      default: v = dark / (1 + i / 4); break;
    }
    // White with in[1] at 0xFFFF gives channel 0 the value -16319, which a bare cast would wrap to
    // 49217, a heavy ink.
    out[i] = static_cast<cmsUInt16Number>(v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v);
  }
  return 1;
}

// Device to PCS: lightness falls with the total ink.
int device_to_lab(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  const int n = static_cast<Cargo*>(cargo)->channels;
  long total = 0;
  for (int i = 0; i < n; ++i) total += in[i];
  // Uses the mean over the channels: one full ink out of four gives 65535 - 16383 = 49152. With a
  // and b held neutral, this is not an inverse of lab_to_device.
  const long l = 0xFFFF - total / n;
  out[0] = static_cast<cmsUInt16Number>(l < 0 ? 0 : l);
  out[1] = 0x8080;
  out[2] = 0x8080;
  return 1;
}

// The sampler runs for every grid node before this returns, so `cargo` need only live for the
// call. The caller owns the stage until a pipeline takes it.
cmsStage* clut_stage(int in_ch, int out_ch, int grid, cmsSAMPLER16 sampler, Cargo* cargo) {
  cmsStage* s = cmsStageAllocCLut16bit(nullptr, static_cast<cmsUInt32Number>(grid),
                                       static_cast<cmsUInt32Number>(in_ch), static_cast<cmsUInt32Number>(out_ch),
                                       nullptr);
  if (!s || !cmsStageSampleCLut16bit(s, sampler, cargo, 0)) throw std::runtime_error("fixture: CLUT");
  return s;
}

}  // namespace

void write_output_profile(const std::string& path, int channels, const std::vector<std::string>& colorant_names) {
  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  if (!h) throw std::runtime_error("fixture: profile");
  cmsSetProfileVersion(h, 4.3);
  cmsSetDeviceClass(h, cmsSigOutputClass);
  cmsSetColorSpace(h, mch_space(channels));
  cmsSetPCS(h, cmsSigLabData);
  Cargo cargo{channels};

  // Version 4 lutAtoB/lutBtoA tables: identity curves around a CLUT.
  const auto n = static_cast<cmsUInt32Number>(channels);
  cmsPipeline* b2a = cmsPipelineAlloc(nullptr, 3, n);
  cmsPipelineInsertStage(b2a, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsPipelineInsertStage(b2a, cmsAT_END, clut_stage(3, channels, 9, lab_to_device, &cargo));
  cmsPipelineInsertStage(b2a, cmsAT_END, cmsStageAllocToneCurves(nullptr, n, nullptr));
  cmsPipeline* a2b = cmsPipelineAlloc(nullptr, n, 3);
  cmsPipelineInsertStage(a2b, cmsAT_END, cmsStageAllocToneCurves(nullptr, n, nullptr));
  // The table has grid^channels nodes, so the grid shrinks as channels grow: 3^8 is 6561 and 2^15
  // is 32768, while 3^15 would be over 14 million.
  cmsPipelineInsertStage(a2b, cmsAT_END, clut_stage(channels, 3, channels > 8 ? 2 : 3, device_to_lab, &cargo));
  cmsPipelineInsertStage(a2b, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  bool ok = cmsWriteTag(h, cmsSigBToA0Tag, b2a) && cmsWriteTag(h, cmsSigAToB0Tag, a2b) &&
            cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  // cmsWriteTag stored copies, so the pipelines can go now; freeing them also frees their inserted
  // stages.
  cmsPipelineFree(b2a);
  cmsPipelineFree(a2b);

  cmsMLU* desc = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(desc, "en", "US", "test output profile");
  ok = ok && cmsWriteTag(h, cmsSigProfileDescriptionTag, desc);
  cmsMLUfree(desc);

  if (!colorant_names.empty()) {
    cmsNAMEDCOLORLIST* list =
        cmsAllocNamedColorList(nullptr, static_cast<cmsUInt32Number>(colorant_names.size()), 3, "", "");
    for (const auto& name : colorant_names) {
      // Only the names matter here, so every colorant gets the same zero PCS value.
      cmsUInt16Number pcs[3] = {0, 0, 0};
      cmsAppendNamedColor(list, name.c_str(), pcs, nullptr);
    }
    ok = ok && cmsWriteTag(h, cmsSigColorantTableOutTag, list);
    cmsFreeNamedColorList(list);
  }
  ok = ok && cmsSaveProfileToFile(h, path.c_str());
  cmsCloseProfile(h);
  if (!ok) throw std::runtime_error("fixture: cannot write profile " + path);
}

void write_srgb_profile(const std::string& path) {
  cmsHPROFILE h = cmsCreate_sRGBProfile();
  const bool ok = h && cmsSaveProfileToFile(h, path.c_str());
  if (h) cmsCloseProfile(h);
  if (!ok) throw std::runtime_error("fixture: cannot write sRGB profile");
}

}  // namespace qor::test
