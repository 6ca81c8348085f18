/*
 * Opens a TIFF through libtiff, works out what each sample of a pixel means, and returns
 * interleaved 8-bit rows from strips or tiles. A file must be opened first; its metadata is then
 * read once, cached, and used to size and check the row reads. That step refuses layouts the copy
 * loops cannot handle, such as separate planes or 16-bit samples, so one sample is one byte from
 * there on. One of three classifiers, chosen by the photometric value, assigns the channel roles.
 * Unsupported or truncated images raise exceptions, while doubtful channel information is logged
 * and given a default role.
 */
#include "imaging/tiff/tiff_reader.h"

#include "core/logger.h"
#include "imaging/tiff/internal/photoshop_tiff_layers.h"
#include "imaging/tiff/internal/tiff_internal.h"

#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace qor {

std::uint64_t tiff_checked_mul(std::uint64_t a, std::uint64_t b, const char* what) {
  // Dividing tests for overflow before the product is formed, and the a != 0 check protects the
  // division.
  if (a != 0 && b > UINT64_MAX / a)
    throw std::runtime_error(std::string("TiffReader: size overflow computing ") + what);
  return a * b;
}

namespace {

constexpr std::uint16_t kMaxSamples = 64;
constexpr ttag_t kTagPhotoshopResources = 34377;
constexpr ttag_t kTagImageSourceData = 37724;

// libtiff reports through these; the text goes to our log and nothing else.
int tiff_error_handler(TIFF*, void*, const char*, const char* fmt, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  Logger::log(LogLevel::error, "libtiff: ", static_cast<const char*>(buf));
  // A nonzero return tells libtiff that the message is handled, so its global handler is not
  // called as well.
  return 1;
}

int tiff_warning_handler(TIFF*, void*, const char*, const char* fmt, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  Logger::log(LogLevel::warn, "libtiff: ", static_cast<const char*>(buf));
  return 1;
}

void register_private_tags(TIFF* tif) {
  // libtiff already knows both tags; merging keeps their definition when present.
  static const TIFFFieldInfo kInfo[] = {
      {kTagPhotoshopResources, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1,
       const_cast<char*>("PhotoshopImageResources")},
      {kTagImageSourceData, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1,
       const_cast<char*>("PhotoshopImageSourceData")},
  };
  TIFFMergeFieldInfo(tif, kInfo, 2);
}

// Reads a variable-count byte tag; false when absent or empty.
bool read_byte_tag(TIFF* tif, ttag_t tag, std::vector<std::uint8_t>& out) {
  // Both private tags are declared TIFF_VARIABLE2 with a passed count, so libtiff writes a 32-bit
  // count followed by a data pointer. A narrower variable here would be overrun.
  std::uint32_t count = 0;
  void* data = nullptr;
  if (TIFFGetField(tif, tag, &count, &data) != 1 || count == 0 || data == nullptr) return false;
  const auto* p = static_cast<const std::uint8_t*>(data);
  // The bytes belong to libtiff, so they are copied to outlive the handle.
  out.assign(p, p + count);
  return true;
}

std::string spot_name(std::size_t i) { return "Spot_" + std::to_string(i); }

ImageChannel make_channel(ImageChannelRole role, std::string name, std::size_t sample) {
  ImageChannel c;
  c.role = role;
  c.name = std::move(name);
  // The index is narrowed to eight bits; the kMaxSamples limit checked in read_meta keeps it in
  // range.
  c.sample_index = static_cast<std::uint8_t>(sample);
  return c;
}

// The pointer goes into the vector, so a later push_back can invalidate it. Null means that no
// channel has claimed the sample yet.
ImageChannel* channel_at_sample(std::vector<ImageChannel>& channels, std::size_t sample) {
  for (auto& c : channels)
    if (c.sample_index == sample) return &c;
  return nullptr;
}

int role_number(ImageChannelRole r) { return static_cast<int>(r); }

const char* unit_name(std::uint16_t unit) {
  switch (unit) {
    case 1: return "none";
    case 2: return "inch";
    case 3: return "centimeter";
    default: return "unknown";
  }
}

// A view of libtiff's own array, usable only while the file is open. Entries past the count read
// as 0, the unspecified type, so a file with too few entries is classified as if the rest were
// unspecified.
struct ExtraSamples {
  std::uint16_t count = 0;
  const std::uint16_t* types = nullptr;
  std::uint16_t type(std::size_t i) const { return (types && i < count) ? types[i] : 0; }
};

bool is_alpha_type(std::uint16_t t) { return t == EXTRASAMPLE_ASSOCALPHA || t == EXTRASAMPLE_UNASSALPHA; }

const char* alpha_name(std::uint16_t t) { return t == EXTRASAMPLE_ASSOCALPHA ? "Alpha(assoc)" : "Alpha(unassoc)"; }

// Sample 0 is the gray value. The first extra sample that is typed as alpha or unspecified becomes
// alpha, and the others become spots: with three samples and types 0 and 2, sample 1 is the
// inferred alpha and sample 2 a spot.
void classify_gray(TiffMeta& m, std::uint16_t photometric, const ExtraSamples& extra) {
  m.channels.push_back(make_channel(ImageChannelRole::none,
                                    photometric == PHOTOMETRIC_MINISWHITE ? "Gray(min-is-white)" : "Gray", 0));
  if (m.samples_per_pixel < 2) return;
  bool alpha = false;
  for (std::size_t i = 0; i + 1 < m.samples_per_pixel; ++i) {
    const std::uint16_t t = extra.type(i);
    if (is_alpha_type(t) && !alpha) {
      alpha = true;
      m.channels.push_back(make_channel(ImageChannelRole::alpha, alpha_name(t), i + 1));
      Logger::log(LogLevel::debug, "Grayscale ExtraSample[", i, "] -> Alpha (type=", t, ")");
    } else if (t == 0 && !alpha) {
      alpha = true;
      m.channels.push_back(make_channel(ImageChannelRole::alpha, "Alpha(inferred)", i + 1));
      Logger::log(LogLevel::debug, "Grayscale ExtraSample[", i, "] -> Alpha (inferred)");
    } else {
      m.channels.push_back(make_channel(ImageChannelRole::spot, spot_name(i), i + 1));
      Logger::log(LogLevel::warn, "Grayscale ExtraSample[", i, "] -> Spot (ignored)");
    }
  }
}

// Without the Photoshop hint, the first unspecified extra sample is taken as white ink and the
// next as alpha if there is none yet. Five samples with types 0 and 0 therefore give white at 3
// and alpha at 4.
void classify_rgb(TiffMeta& m, TIFF* tif, const ExtraSamples& extra) {
  m.channels.push_back(make_channel(ImageChannelRole::none, "Red", 0));
  m.channels.push_back(make_channel(ImageChannelRole::none, "Green", 1));
  m.channels.push_back(make_channel(ImageChannelRole::none, "Blue", 2));
  if (m.samples_per_pixel < 4) return;
  // Only the presence of the resource tag matters, not its content. It is looked up just for
  // four-sample files with one unspecified extra, where it turns the reading from white ink to
  // alpha.
  bool hint = false;
  if (m.samples_per_pixel == 4 && extra.count == 1 && extra.types && extra.types[0] == 0) {
    std::vector<std::uint8_t> resources;
    register_private_tags(tif);
    hint = read_byte_tag(tif, kTagPhotoshopResources, resources);
  }
  bool alpha = false;
  bool white = false;
  for (std::size_t i = 0; i + 3 < m.samples_per_pixel; ++i) {
    const std::uint16_t t = extra.type(i);
    const std::size_t s = i + 3;
    if (is_alpha_type(t) && !alpha) {
      alpha = true;
      m.channels.push_back(make_channel(ImageChannelRole::alpha, alpha_name(t), s));
      Logger::log(LogLevel::debug, "RGB ExtraSample[", i, "] -> Alpha (type=", t, ")");
    } else if (t == 0 && hint && !alpha) {
      alpha = true;
      m.channels.push_back(make_channel(ImageChannelRole::alpha, "Alpha(Photoshop)", s));
      Logger::log(LogLevel::debug, "RGB ExtraSample[", i, "] -> Alpha (Photoshop resources)");
    } else if (t == 0 && !white) {
      white = true;
      m.channels.push_back(make_channel(ImageChannelRole::white, "White", s));
      Logger::log(LogLevel::debug, "RGB ExtraSample[", i, "] -> White (unspecified)");
    } else if (t == 0 && !alpha) {
      alpha = true;
      m.channels.push_back(make_channel(ImageChannelRole::alpha, "Alpha(inferred)", s));
      Logger::log(LogLevel::debug, "RGB ExtraSample[", i, "] -> Alpha (inferred)");
    } else {
      m.channels.push_back(make_channel(ImageChannelRole::spot, spot_name(i), s));
      Logger::log(LogLevel::warn, "RGB ExtraSample[", i, "] -> Spot (ignored)");
    }
  }
}

std::vector<std::string> read_ink_names(TIFF* tif, std::uint16_t spp) {
  std::vector<std::string> names;
  std::uint16_t inks = 0;
  const char* ink_names = nullptr;
  if (TIFFGetField(tif, TIFFTAG_NUMBEROFINKS, &inks) != 1) inks = 0;
  if (TIFFGetField(tif, TIFFTAG_INKNAMES, &ink_names) != 1) ink_names = nullptr;
  if (inks == 0 || ink_names == nullptr) return names;
  const std::size_t n = std::min<std::size_t>(spp, inks);
  // The bound covers the whole list, not each name: two names may take 512 bytes together.
  const std::uint64_t bound = tiff_checked_mul(n, 256, "TIFF InkNames scan bound");
  // libtiff keeps NumberOfInks equal to the count of NUL-terminated names it
  // stored, so scanning at most n names never leaves the value.
  std::size_t pos = 0;
  while (names.size() < n) {
    const char* start = ink_names + pos;
    const std::size_t limit = static_cast<std::size_t>(bound) - pos;
    const void* nul = std::memchr(start, '\0', limit);
    if (nul == nullptr) {
      Logger::log(LogLevel::warn, "TiffReader: TIFF InkNames is not NUL-terminated within ", bound,
                  " bytes; ignoring remaining names");
      break;
    }
    const std::size_t len = static_cast<std::size_t>(static_cast<const char*>(nul) - start);
    names.emplace_back(start, len);
    // The names lie back to back, each with its NUL: for Cyan and Magenta the first has length 4,
    // so the second starts at 5 and the scan ends at 13.
    pos += len + 1;
    // pos can reach the bound but not pass it, so bound - pos does not wrap; at the bound there is
    // nothing left to search.
    if (pos >= bound && names.size() < n) {
      Logger::log(LogLevel::warn, "TiffReader: TIFF InkNames is not NUL-terminated within ", bound,
                  " bytes; ignoring remaining names");
      break;
    }
  }
  if (inks > n)
    Logger::log(LogLevel::warn, "TiffReader: TIFF NumberOfInks=", inks, " exceeds samples-per-pixel=", spp,
                "; ignoring extra ink names");
  return names;
}

// Samples 0 to 3 are fixed as CMYK. Each further sample is claimed by the first source that knows
// it: ink names, then ExtraSamples types, then a default spot. channel_at_sample keeps a later
// source from adding a second channel for the same sample.
void classify_separated(TiffMeta& m, TIFF* tif, const ExtraSamples& extra) {
  auto& ch = m.channels;
  ch.push_back(make_channel(ImageChannelRole::cyan, "Cyan", 0));
  ch.push_back(make_channel(ImageChannelRole::magenta, "Magenta", 1));
  ch.push_back(make_channel(ImageChannelRole::yellow, "Yellow", 2));
  ch.push_back(make_channel(ImageChannelRole::black, "Black", 3));
  const std::uint16_t spp = m.samples_per_pixel;
  if (spp < 5) return;

  std::vector<std::string> ps_names;
  {
    register_private_tags(tif);
    std::vector<std::uint8_t> resources;
    if (read_byte_tag(tif, kTagPhotoshopResources, resources))
      ps_names = parse_photoshop_alpha_names(resources.data(), resources.size(), spp);
  }
  const std::vector<std::string> inks = read_ink_names(tif, spp);
  // Ink names can rename the four process channels, but their roles stay fixed by position.
  for (std::size_t k = 0; k < inks.size() && k < 4; ++k) ch[k].name = inks[k];
  for (std::size_t k = 4; k < spp && k < inks.size(); ++k) {
    if (is_white_ink_name(inks[k])) {
      ch.push_back(make_channel(ImageChannelRole::white, inks[k], k));
      Logger::log(LogLevel::debug, "Spot channel '", inks[k], "' -> White");
    } else {
      ch.push_back(make_channel(ImageChannelRole::spot, inks[k], k));
      Logger::log(LogLevel::debug, "Spot channel '", inks[k], "' at index ", k, " -> Spot");
    }
  }

  // With no ExtraSamples there is no type to suggest inverted inks, so this path returns with
  // spot_channels_inverted still false.
  if (extra.count == 0) {
    if (inks.empty()) {
      Logger::log(LogLevel::warn, "No InkNames / ExtraSamples tags. Treating ", spp - 4,
                  " extra channel(s) as spot.");
      for (std::size_t i = 0; i + 4 < spp; ++i) {
        ch.push_back(make_channel(ImageChannelRole::spot, spot_name(i), i + 4));
        Logger::log(LogLevel::warn, "Extra channel ", i,
                    " has no InkNames/ExtraSamples signal; treating as Spot (ignored)");
      }
    } else {
      for (std::size_t s = 4; s < spp; ++s) {
        if (channel_at_sample(ch, s)) continue;
        ch.push_back(make_channel(ImageChannelRole::spot, spot_name(s - 4), s));
        Logger::log(LogLevel::warn, "Extra channel ", s - 4, " missing InkNames entry; treating as Spot (ignored)");
      }
    }
    return;
  }

  // Index 0 here is the first sample after CMYK. Missing or empty Photoshop names fall back to the
  // numbered spot name.
  auto photoshop_name = [&](std::size_t i) {
    return (i < ps_names.size() && !ps_names[i].empty()) ? ps_names[i] : spot_name(i);
  };
  // A white found by ink name counts, so the positional rule below does not add a second one.
  bool white = has_role(ch, ImageChannelRole::white);
  bool alpha = false;
  for (std::size_t i = 0; i < extra.count; ++i) {
    const std::size_t s = i + 4;
    const std::uint16_t t = extra.type(i);
    if (s >= spp) {
      Logger::log(LogLevel::warn, "TiffReader: ignoring ExtraSamples entry ", i, " beyond samples-per-pixel=", spp);
      break;
    }
    // An ink name has already settled this channel's role; its type can only add that unspecified
    // spot inks are stored inverted.
    if (ImageChannel* existing = channel_at_sample(ch, s)) {
      if (t == 0 && existing->role == ImageChannelRole::spot) m.spot_channels_inverted = true;
      continue;
    }
    if (is_alpha_type(t) && !alpha) {
      alpha = true;
      ch.push_back(make_channel(ImageChannelRole::alpha, alpha_name(t), s));
      Logger::log(LogLevel::debug, "ExtraSample[", i, "] -> Alpha (type=", t, ")");
    } else if (t != 0) {
      ch.push_back(make_channel(ImageChannelRole::spot, photoshop_name(i), s));
      Logger::log(LogLevel::warn, "ExtraSample[", i, "] -> Spot (ignored)");
    } else if (!white && (spp == 5 || (spp == 9 && s == 8))) {
      // An unspecified extra is white when it is the only one, or when it is the last of nine
      // samples. With nine samples and all five extras unspecified and unnamed, samples 4 to 7
      // become spots and sample 8 white.
      white = true;
      ch.push_back(make_channel(ImageChannelRole::white, "White", s));
      Logger::log(LogLevel::debug, "Separated ExtraSample[", i, "] -> White (legacy/positional)");
    } else {
      const std::string name = photoshop_name(i);
      ch.push_back(make_channel(ImageChannelRole::spot, name, s));
      // The flag holds for the image as a whole; there is no record per channel.
      m.spot_channels_inverted = true;
      Logger::log(LogLevel::debug, "Separated ExtraSample[", i, "] '", name, "' -> Spot (unspecified ink)");
    }
  }
  // ExtraSamples may list fewer entries than there are extra samples, so the rest are filled in
  // here and each sample ends up with a channel.
  for (std::size_t s = 4; s < spp; ++s) {
    if (channel_at_sample(ch, s)) continue;
    ch.push_back(make_channel(ImageChannelRole::spot, spot_name(s - 4), s));
    Logger::log(LogLevel::warn, "Extra channel ", s - 4, " has no name/type; treating as Spot (ignored)");
  }
}

std::uint32_t read_be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

// Case, spaces and punctuation are dropped before matching, so "White_2" and "WHT ink" match. A
// lone "W" does too, but "W1" does not. The loop uses unsigned char because isalnum is undefined
// for negative values.
bool is_white_ink_name(const std::string& name) {
  std::string folded;
  for (unsigned char c : name)
    if (std::isalnum(c)) folded.push_back(static_cast<char>(std::tolower(c)));
  return folded == "w" || folded.find("white") != std::string::npos || folded.find("wht") != std::string::npos;
}

// Walks the Photoshop resource blocks and gathers alpha channel names, preferring the Unicode list
// to the Pascal strings. Damaged data ends the walk without an error, and the names found so far
// are still used.
std::vector<std::string> parse_photoshop_alpha_names(const std::uint8_t* data, std::size_t size,
                                                     std::uint16_t samples_per_pixel) {
  std::vector<std::string> unicode_names;
  std::vector<std::string> pascal_names;
  bool pascal_seen = false;
  std::size_t pos = 0;
  // Twelve bytes are the smallest block: signature, two-byte id, empty padded name and 32-bit
  // size. pos is moved only after a check against size, so the subtraction cannot wrap.
  while (data && size - pos >= 12) {
    const std::uint8_t* b = data + pos;
    if (std::memcmp(b, "8BIM", 4) != 0 && std::memcmp(b, "8B64", 4) != 0) break;
    const unsigned id = (unsigned(b[4]) << 8) | b[5];
    std::size_t p = pos + 6;
    const std::size_t name_len = data[p];
    std::size_t name_field = 1 + name_len;
    // The name field is a length byte plus text, padded to an even size: an empty name takes two
    // bytes, a two-character name four.
    if (name_field % 2) ++name_field;
    if (size - p < name_field) break;
    p += name_field;
    if (size - p < 4) break;
    const std::uint32_t data_size = read_be32(data + p);
    p += 4;
    if (size - p < data_size) break;
    const std::uint8_t* d = data + p;
    if (id == 1045) {
      std::size_t q = 0;
      while (data_size - q >= 4 && unicode_names.size() < 64) {
        // Each entry is a 32-bit count of UTF-16 units followed by that many big-endian units.
        const std::uint32_t count = read_be32(d + q);
        q += 4;
        // Halving the remaining bytes, rather than doubling the count, keeps an oversized count
        // from overflowing the check.
        if (count > 4096 || (data_size - q) / 2 < count) break;
        std::string name;
        for (std::uint32_t k = 0; k < count; ++k) {
          const unsigned u = (unsigned(d[q + 2 * k]) << 8) | d[q + 2 * k + 1];
          // Units outside ASCII become a question mark, so the stored names are plain ASCII.
          name.push_back(u < 128 ? static_cast<char>(u) : '?');
        }
        q += 2 * std::size_t(count);
        while (!name.empty() && name.back() == '\0') name.pop_back();
        if (!name.empty()) unicode_names.push_back(std::move(name));
      }
    } else if (id == 1006 && !pascal_seen) {
      std::size_t q = 0;
      while (q < data_size && pascal_names.size() < 64) {
        const std::size_t len = d[q];
        // A single zero as the last byte is padding, not a name. An empty string earlier in the
        // list is kept, which preserves the positions of the names after it.
        if (len == 0 && q + 1 == data_size) break;
        if (data_size - q - 1 < len) break;
        pascal_names.emplace_back(reinterpret_cast<const char*>(d + q + 1), len);
        q += 1 + len;
      }
      // The first block that yields names wins, and later ones with this id are skipped.
      pascal_seen = !pascal_names.empty();
    }
    std::size_t padded = data_size + (data_size % 2);
    if (size - p < padded) break;
    pos = p + padded;
  }
  std::vector<std::string> names = !unicode_names.empty() ? std::move(unicode_names) : std::move(pascal_names);
  // As many names as samples means that the list includes the process inks. Dropping four makes
  // index 0 stand for sample 4: with six samples and six names, two remain. The > 3 test
  // guarantees that there are four to erase.
  if (names.size() == samples_per_pixel && samples_per_pixel > 3) names.erase(names.begin(), names.begin() + 4);
  return names;
}

// `meta` counts only while meta_cached is true. Both open and close reset the pair, so one file's
// metadata is not served for the next.
struct TiffReader::Impl {
  TIFF* tif = nullptr;
  std::string path;
  bool meta_cached = false;
  TiffMeta meta;
};

TiffReader::TiffReader() : impl_(std::make_unique<Impl>()) {}

TiffReader::~TiffReader() { close(); }

void TiffReader::open(const std::string& path) {
  close();  // a second open must not leak the first handle
  impl_->path = path;
  impl_->meta_cached = false;
  impl_->meta = TiffMeta{};
  // Paths are UTF-8 bytes on Linux; libtiff opens them as they are.
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  // Without options the file is still opened, but libtiff's messages then go to its default
  // handlers instead of our log.
  if (opts) {
    TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_error_handler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_warning_handler, nullptr);
  }
  impl_->tif = TIFFOpenExt(path.c_str(), "r", opts);
  // libtiff takes over the handlers while opening, so the options can be freed whether or not that
  // succeeded.
  if (opts) TIFFOpenOptionsFree(opts);
  if (!impl_->tif) throw std::runtime_error("TiffReader: cannot open '" + path + "'");
}

void TiffReader::close() {
  if (impl_->tif) {
    TIFFClose(impl_->tif);
    impl_->tif = nullptr;
  }
  impl_->meta_cached = false;
  impl_->meta = TiffMeta{};
}

// The cache is marked only after read_meta returns. If it throws, nothing is stored and the next
// call reads the tags again.
TiffMeta TiffReader::meta() {
  if (!impl_->meta_cached) {
    impl_->meta = read_meta();
    impl_->meta_cached = true;
  }
  return impl_->meta;
}

TiffMeta TiffReader::read_meta() {
  TIFF* tif = impl_->tif;
  if (!tif) throw std::logic_error("TiffReader::read_meta called before open()");
  TiffMeta m;
  std::uint32_t width = 0, height = 0;
  std::uint16_t spp = 0, bps = 0, planar = 1, format = 1;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  // The Defaulted calls supply the TIFF default for an absent tag. Bits per sample defaults to 1,
  // so a file without that tag is refused below.
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  if (width == 0 || height == 0)
    throw std::runtime_error("TiffReader: invalid TIFF image size (width/height is zero)");
  if (spp == 0) throw std::runtime_error("TiffReader: invalid TIFF samples-per-pixel=0");
  if (spp > kMaxSamples)
    throw std::runtime_error("TiffReader: unsupported TIFF samples-per-pixel=" + std::to_string(spp) +
                             ". Maximum supported channel count is " + std::to_string(kMaxSamples) + ".");
  if (bps != 8)
    throw std::runtime_error("TiffReader: unsupported TIFF bits-per-sample=" + std::to_string(bps) +
                             ". Only 8-bit TIFF is supported.");
  // The row readers copy whole pixels out of plane 0, which works only when samples are
  // interleaved.
  if (planar != PLANARCONFIG_CONTIG)
    throw std::runtime_error(std::string("TiffReader: unsupported TIFF planar configuration (") +
                             (planar == PLANARCONFIG_SEPARATE ? std::string("PLANARCONFIG_SEPARATE")
                                                              : std::to_string(planar)) +
                             "). Only interleaved PLANARCONFIG_CONTIG is supported.");
  if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID)
    throw std::runtime_error("TiffReader: unsupported TIFF sample format=" + std::to_string(format) +
                             ". Only unsigned integer 8-bit samples are supported.");
  m.width = width;
  m.height = height;
  m.samples_per_pixel = spp;
  m.bits_per_sample = bps;

  float xres = 0.0f, yres = 0.0f;
  std::uint16_t unit = 0;
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) != 1) xres = 0.0f;
  if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres) != 1) yres = 0.0f;
  if (TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit) != 1) unit = RESUNIT_NONE;
  m.x_resolution = xres;
  m.y_resolution = yres;
  m.resolution_unit = unit;
  float x = xres > 0.0f ? xres : 0.0f;
  float y = yres > 0.0f ? yres : 0.0f;
  // A value per centimeter is scaled to inches: 118.11 becomes about 300. Other units are taken as
  // they stand.
  if (unit == RESUNIT_CENTIMETER) {
    if (x > 0.0f) x *= 2.54f;
    if (y > 0.0f) y *= 2.54f;
  }
  // One missing axis borrows the other, so 0 by 150 gives 150 by 150; 300 is used only when both
  // are missing.
  if (x <= 0.0f && y > 0.0f) x = y;
  if (y <= 0.0f && x > 0.0f) y = x;
  if (x <= 0.0f) x = 300.0f;
  if (y <= 0.0f) y = x;
  m.dpi_x = x;
  m.dpi_y = y;
  m.is_bigtiff = TIFFIsBigTIFF(tif) != 0;

  std::uint16_t photometric = 0;
  const bool has_photometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) == 1;
  if (!has_photometric) photometric = 0;
  if (photometric == PHOTOMETRIC_SEPARATED) {
    m.is_rgb = false;
    if (spp < 4)
      throw std::runtime_error("TiffReader: unsupported TIFF samples-per-pixel=" + std::to_string(spp) +
                               ". Expected at least 4 channels (CMYK).");
  } else if (photometric == PHOTOMETRIC_RGB) {
    m.is_rgb = true;
    if (spp < 3)
      throw std::runtime_error("TiffReader: unsupported TIFF samples-per-pixel=" + std::to_string(spp) +
                               ". Expected at least 3 channels (RGB).");
  } else if (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK) {
    // Grayscale sets is_rgb as well, so code that tells the two apart has to test is_grayscale
    // first, as the classifier choice below does.
    m.is_rgb = true;
    m.is_grayscale = true;
    m.min_is_white = photometric == PHOTOMETRIC_MINISWHITE;
  } else {
    throw std::runtime_error("TiffReader: unsupported TIFF photometric=" + std::to_string(photometric));
  }

  ExtraSamples extra;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra.count, &extra.types) != 1) {
    extra.count = 0;
    extra.types = nullptr;
  }
  if (m.is_grayscale)
    classify_gray(m, photometric, extra);
  else if (m.is_rgb)
    classify_rgb(m, tif, extra);
  else
    classify_separated(m, tif, extra);

  Logger::log(LogLevel::debug, "TIFF meta: ", m.width, "x", m.height, " spp=", m.samples_per_pixel,
              " bps=", m.bits_per_sample, " res_raw=", m.x_resolution, "x", m.y_resolution,
              " unit=", unit_name(unit), " dpi_norm=", m.dpi_x, "x", m.dpi_y,
              m.is_grayscale ? (m.min_is_white ? " [Gray/min-white]" : " [Gray]") : "",
              m.is_bigtiff ? " [BigTIFF]" : " [TIFF]");
  for (const auto& c : m.channels)
    Logger::log(LogLevel::debug, "  channel[", static_cast<unsigned>(c.sample_index), "] '", c.name,
                "' role=", role_number(c.role));
  return m;
}

namespace {

// Copies the requested rows out of the strips they touch. row_count must not be zero, because the
// last strip is found from end - 1; read_rows returns early in that case.
void read_strips(TIFF* tif, const TiffMeta& m, std::uint32_t first_row, std::uint32_t row_count,
                 std::uint64_t row_bytes, std::vector<std::uint8_t>& out) {
  Logger::log(LogLevel::debug, "TiffReader: partial stripped read y=", first_row, " rows=", row_count);
  const tmsize_t strip_size = TIFFStripSize(tif);
  if (strip_size <= 0) throw std::runtime_error("TiffReader: invalid strip size reported by libtiff");
  std::vector<std::uint8_t> strip(static_cast<std::size_t>(strip_size), 0);
  std::uint32_t rps = 0;
  if (TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rps) != 1 || rps == 0) rps = 1;
  const std::uint64_t end = std::uint64_t(first_row) + row_count;
  // With 16 rows per strip, rows 20 to 39 touch strips 1 and 2: rows 20 to 31 come from the first,
  // 32 to 39 from the second.
  const std::uint64_t first_strip = first_row / rps;
  const std::uint64_t last_strip = (end - 1) / rps;
  for (std::uint64_t k = first_strip; k <= last_strip; ++k) {
    const tmsize_t got = TIFFReadEncodedStrip(tif, static_cast<tstrip_t>(k), strip.data(), strip_size);
    if (got < 0) throw std::runtime_error("TiffReader: error reading strip " + std::to_string(k));
    const std::uint64_t strip_first = k * rps;
    const std::uint64_t from = std::max<std::uint64_t>(first_row, strip_first);
    // The last strip can hold fewer rows than the tag states, so the range is also cut at the
    // image height. The sums are 64-bit because RowsPerStrip may be close to the 32-bit maximum.
    const std::uint64_t to = std::min<std::uint64_t>({std::uint64_t(m.height), strip_first + rps, end});
    for (std::uint64_t r = from; r < to; ++r) {
      const std::uint64_t offset = tiff_checked_mul(r - strip_first, row_bytes, "TIFF strip row offset");
      if (offset > UINT64_MAX - row_bytes)
        throw std::runtime_error("TiffReader: size overflow computing TIFF strip row end");
      const std::uint64_t row_end = offset + row_bytes;
      // The strip buffer is reused, so bytes past `got` may be left over from the strip before.
      // Comparing with `got` instead of the buffer size keeps them out of the result.
      if (static_cast<std::uint64_t>(got) < row_end)
        throw std::runtime_error("TiffReader: truncated strip " + std::to_string(k) +
                                 " (not enough bytes for requested rows)");
      std::memcpy(out.data() + (r - first_row) * row_bytes, strip.data() + offset, static_cast<std::size_t>(row_bytes));
    }
  }
}

void read_tiles(TIFF* tif, const TiffMeta& m, std::uint32_t first_row, std::uint32_t row_count,
                std::uint64_t row_bytes, std::vector<std::uint8_t>& out) {
  Logger::log(LogLevel::debug, "TiffReader: partial tiled read y=", first_row, " rows=", row_count);
  std::uint32_t tw = 0, th = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
  if (tw == 0 || th == 0) throw std::runtime_error("TiffReader: invalid tile dimensions in TIFF");
  const tmsize_t tile_size = TIFFTileSize(tif);
  if (tile_size <= 0) throw std::runtime_error("TiffReader: invalid tile size reported by libtiff");
  std::vector<std::uint8_t> tile(static_cast<std::size_t>(tile_size), 0);
  const std::uint64_t spp = m.samples_per_pixel;
  const std::uint64_t end = std::uint64_t(first_row) + row_count;
  // Tiles are addressed by their top row, so the start is rounded down: row 300 with tiles 256
  // high begins at 256.
  for (std::uint64_t ty = first_row - (first_row % th); ty < end; ty += th) {
    if (ty > UINT32_MAX) throw std::runtime_error("TiffReader: tile row offset overflow");
    const std::uint64_t from = std::max<std::uint64_t>(first_row, ty);
    const std::uint64_t to = (ty + th <= end) ? ty + th : end;
    if (from >= to) continue;
    for (std::uint64_t tx = 0; tx < m.width; tx += tw) {
      const tmsize_t got = TIFFReadTile(tif, tile.data(), static_cast<std::uint32_t>(tx),
                                        static_cast<std::uint32_t>(ty), 0, 0);
      if (got < 0)
        throw std::runtime_error("TiffReader: error reading tile at " + std::to_string(tx) + "," + std::to_string(ty));
      // Tiles at the right edge are stored at full width with padding. For width 1000 and tiles of
      // 256, the tile at 768 gives only 232 pixels per row, while the source still advances by the
      // full tile row.
      const std::uint64_t copy =
          tiff_checked_mul(std::min<std::uint64_t>(m.width - tx, tw), spp, "TIFF tile copy bytes");
      const std::uint64_t tile_row_bytes = tiff_checked_mul(tw, spp, "TIFF tile row offset");
      for (std::uint64_t r = from; r < to; ++r) {
        const std::uint64_t src = tiff_checked_mul(r - ty, tile_row_bytes, "TIFF tile row offset");
        if (src > UINT64_MAX - copy) throw std::runtime_error("TiffReader: size overflow computing TIFF tile row end");
        if (static_cast<std::uint64_t>(got) < src + copy)
          throw std::runtime_error("TiffReader: truncated tile at " + std::to_string(tx) + "," + std::to_string(ty));
        // Each tile fills its own column range of the output rows, tx * spp bytes in from the
        // left.
        std::memcpy(out.data() + (r - first_row) * row_bytes + tx * spp, tile.data() + src,
                    static_cast<std::size_t>(copy));
      }
    }
  }
}

}  // namespace

// Returns rows with row_count * width * samples_per_pixel bytes, top row first. A count of zero
// gives an empty result, even if first_row is out of range.
std::vector<std::uint8_t> TiffReader::read_rows(std::uint32_t first_row, std::uint32_t row_count) {
  // meta() is called for its effect of filling the cache, and for its exception when no file is
  // open. The reference then binds to the cached object rather than to the returned copy.
  const TiffMeta& m = (meta(), impl_->meta);
  if (row_count == 0) return {};
  // Subtracting avoids a first_row + row_count that could wrap in 32 bits.
  if (first_row >= m.height || m.height - first_row < row_count)
    throw std::runtime_error("TiffReader: row-range request is out of bounds");
  const std::uint64_t row_bytes = tiff_checked_mul(m.width, m.samples_per_pixel, "TIFF row bytes");
  const std::uint64_t total = tiff_checked_mul(row_count, row_bytes, "TIFF row buffer size");
  std::vector<std::uint8_t> out(static_cast<std::size_t>(total), 0);
  if (TIFFIsTiled(impl_->tif))
    read_tiles(impl_->tif, m, first_row, row_count, row_bytes, out);
  else
    read_strips(impl_->tif, m, first_row, row_count, row_bytes, out);
  // Min-is-white gray is flipped so that callers always get 0 as black. Only sample 0 of each
  // pixel changes, since alpha and other extras do not follow the gray polarity.
  if (m.min_is_white) {
    const std::uint64_t pixels = tiff_checked_mul(m.width, row_count, "TIFF grayscale row pixel count");
    const std::uint64_t bytes = tiff_checked_mul(pixels, m.samples_per_pixel, "TIFF grayscale row byte count");
    if (out.size() < bytes) throw std::runtime_error("TiffReader: grayscale row buffer is shorter than expected");
    for (std::uint64_t i = 0; i < pixels; ++i) {
      auto& v = out[static_cast<std::size_t>(i * m.samples_per_pixel)];
      v = static_cast<std::uint8_t>(~v);
    }
  }
  return out;
}

std::vector<std::uint8_t> TiffReader::read_all() {
  const std::uint32_t height = (meta(), impl_->meta.height);
  return read_rows(0, height);
}

// Applies only to plain three-sample RGB files, whose ordinary rows have no alpha to offer. When
// no file is open or the layer data does not fit, the result is false and rgba is untouched, but a
// size overflow in the layer parser still comes through as an exception.
bool TiffReader::restore_photoshop_layer_transparency(const TiffMeta& m, std::vector<std::uint8_t>& rgba) {
  if (!impl_->tif || !m.is_rgb || m.is_grayscale || m.samples_per_pixel != 3 ||
      has_role(m.channels, ImageChannelRole::alpha))
    return false;
  // The tag has to be known to libtiff before the lookup, or its value could not be fetched in the
  // form read_byte_tag expects.
  register_private_tags(impl_->tif);
  std::vector<std::uint8_t> value;
  if (!read_byte_tag(impl_->tif, kTagImageSourceData, value)) return false;
  std::vector<std::uint8_t> out;
  if (!parse_photoshop_tiff_layers(value, m, out)) return false;
  rgba = std::move(out);
  Logger::log(LogLevel::info, "Photoshop TIFF layer transparency restored from private tag 37724: ", impl_->path);
  return true;
}

}  // namespace qor
