/*
 * Reads the TIFF header, then walks the twelve-byte entries of the first directory and keeps the
 * two resolutions and their unit. Offsets come from the block itself, so they are tested with
 * has() before u16 and u32, which check nothing themselves. The unit is applied after the walk, so
 * the order of the entries does not matter.
 */
#include "imaging/probe/internal/exif_resolution.h"

namespace qor {
namespace {

class TiffBytes {
 public:
  TiffBytes(const std::uint8_t* data, std::size_t size, bool big) : d_(data), n_(size), big_(big) {}
  // Subtracts instead of adding, so a huge `at` or `len` cannot wrap: in 100 bytes, at 96 with len
  // 8 fails because 8 > 4.
  bool has(std::uint64_t at, std::uint64_t len) const { return at <= n_ && len <= n_ - at; }
  std::uint16_t u16(std::size_t at) const {
    return big_ ? static_cast<std::uint16_t>(d_[at] << 8 | d_[at + 1])
                : static_cast<std::uint16_t>(d_[at + 1] << 8 | d_[at]);
  }
  std::uint32_t u32(std::size_t at) const {
    return big_ ? (std::uint32_t{u16(at)} << 16 | u16(at + 2)) : (std::uint32_t{u16(at + 2)} << 16 | u16(at));
  }

 private:
  const std::uint8_t* d_;
  std::size_t n_;
  bool big_;
};

constexpr std::uint16_t kXResolution = 0x011A;
constexpr std::uint16_t kYResolution = 0x011B;
constexpr std::uint16_t kResolutionUnit = 0x0128;
constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint16_t kTypeRational = 5;

}  // namespace

std::optional<ExifResolution> read_exif_resolution(const std::uint8_t* tiff, std::size_t size) {
  if (tiff == nullptr || size < 8) return std::nullopt;
  bool big;
  if (tiff[0] == 'I' && tiff[1] == 'I') big = false;
  else if (tiff[0] == 'M' && tiff[1] == 'M') big = true;
  else return std::nullopt;
  const TiffBytes b(tiff, size, big);
  if (b.u16(2) != 42) return std::nullopt;
  const std::uint32_t ifd = b.u32(4);
  if (!b.has(ifd, 2)) return std::nullopt;
  const std::uint16_t entries = b.u16(ifd);
  double x = 0.0, y = 0.0;
  std::uint16_t unit = 2;
  // Bytes 8 to 11 of the entry hold the offset of an eight-byte fraction: 3000/10 gives 300. 0.0
  // means missing or unusable.
  auto rational = [&](std::size_t entry) -> double {
    if (b.u16(entry + 2) != kTypeRational || b.u32(entry + 4) < 1) return 0.0;
    const std::uint32_t at = b.u32(entry + 8);
    if (!b.has(at, 8)) return 0.0;
    const std::uint32_t den = b.u32(at + 4);
    return den == 0 ? 0.0 : static_cast<double>(b.u32(at)) / den;
  };
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint64_t entry = std::uint64_t{ifd} + 2 + std::uint64_t{i} * 12;
    // A directory cut short keeps the values already found.
    if (!b.has(entry, 12)) break;
    const auto e = static_cast<std::size_t>(entry);
    switch (b.u16(e)) {
      case kXResolution: x = rational(e); break;
      case kYResolution: y = rational(e); break;
      case kResolutionUnit:
        // A SHORT fills the first two bytes of the value field in both byte orders.
        if (b.u16(e + 2) == kTypeShort) unit = b.u16(e + 8);
        break;
      default: break;
    }
  }
  double per_inch;
  // Per centimetre to per inch: 100 becomes 254.
  if (unit == 2) per_inch = 1.0;
  else if (unit == 3) per_inch = 2.54;
  else return std::nullopt;
  if (!(x > 0.0)) return std::nullopt;
  return ExifResolution{x * per_inch, y > 0.0 ? y * per_inch : 0.0};
}

}  // namespace qor
