/*
 * Reads a Photoshop file front to back: header, colour mode data, image resources, the size of the
 * layer section, then the merged image. File does positioned reads, PsdCursor buffers them and
 * tracks the position, and ByteCursor walks the resource bytes in memory. parse_psd_file validates
 * the header, derives channel roles and names from the resources, and stops there for metadata.
 * Otherwise it writes planes row by row into one interleaved buffer, where the role decides
 * whether a sample is inverted, so channels must be set up first. Failures travel as exceptions,
 * to which the two outer functions add the path.
 */
#include "imaging/psd/internal/psd_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qor {
namespace {

constexpr std::uint64_t kPixelBufferCap = 2147483648ULL;  // 2 GiB, inclusive

[[noreturn]] void truncated(const char* field) {
  throw std::runtime_error(std::string("truncated PSD while reading ") + field);
}

std::uint64_t psd_checked_mul(std::uint64_t a, std::uint64_t b, const char* what) {
  // Tested by division, because the product itself would already have wrapped; the zero test keeps
  // the division defined.
  if (a != 0 && b > UINT64_MAX / a) throw std::runtime_error(std::string("PsdReader: size overflow computing ") + what);
  return a * b;
}

// Big-endian: bytes 01 02 give 258. With n above 8 the leading bytes would be shifted out.
std::uint64_t be(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Owns the descriptor; copying is disabled so that it is closed only once. The size is the one
// seen at opening.
class File {
 public:
  explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("cannot open file");
    struct stat st {};
    // A constructor that throws does not run its destructor, so the descriptor must be closed here
    // by hand.
    if (::fstat(fd_, &st) != 0 || st.st_size < 0) {
      ::close(fd_);
      throw std::runtime_error("cannot determine file size");
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~File() { ::close(fd_); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  std::uint64_t size() const { return size_; }
  // pread may return fewer bytes than asked, hence the loop. Either all n bytes arrive or it
  // throws; end of file counts as a failure, and an interrupted call is repeated.
  void read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) const {
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd_, out + got, n - got, static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) throw std::runtime_error("short file read");
      got += static_cast<std::size_t>(r);
    }
  }

 private:
  int fd_;
  std::uint64_t size_ = 0;
};

// A position in the file. Reads go through a window so that the many small
// row reads of a PackBits image do not each cost a system call.
class PsdCursor {
 public:
  explicit PsdCursor(const File& file) : file_(file) {}

  void require(std::uint64_t n, const char* field) const {
    // Compares with what is left instead of adding, so an enormous 64-bit section length fails
    // here and cannot wrap pos_.
    if (file_.size() < pos_ || file_.size() - pos_ < n) truncated(field);
  }
  // The pointer leads into the window and holds only until the next take() or number(), which may
  // refill it. Use or copy the bytes before reading on.
  const std::uint8_t* take(std::size_t n, const char* field) {
    require(n, field);
    if (pos_ < win_start_ || pos_ + n > win_start_ + win_.size()) {
      // Reads ahead up to 1 MiB but not past the end, and more if one request needs it: 2 bytes
      // wanted with 500 left reads 500, while a 3 MiB request reads 3 MiB.
      const std::size_t want = std::max<std::size_t>(n, static_cast<std::size_t>(std::min<std::uint64_t>(
                                                            kWindow, file_.size() - pos_)));
      win_.resize(want);
      file_.read_at(pos_, win_.data(), want);
      win_start_ = pos_;
    }
    const std::uint8_t* p = win_.data() + (pos_ - win_start_);
    pos_ += n;
    return p;
  }
  void skip(std::uint64_t n, const char* field) {
    require(n, field);
    pos_ += n;
  }
  std::uint64_t number(int bytes, const char* field) { return be(take(static_cast<std::size_t>(bytes), field), bytes); }

 private:
  static constexpr std::size_t kWindow = 1 << 20;
  // Held by reference, so the File must outlive the cursor.
  const File& file_;
  std::uint64_t pos_ = 0;
  std::vector<std::uint8_t> win_;
  std::uint64_t win_start_ = 0;
};

// A cursor over bytes already in memory (the image resources).
struct ByteCursor {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;
  // Cannot wrap, since pos stays within size: take() checks first, and the one direct advance in
  // parse_psd_image_resources follows a left() >= 8 test.
  std::size_t left() const { return size - pos; }
  const std::uint8_t* take(std::size_t n, const char* field) {
    if (left() < n) truncated(field);
    const std::uint8_t* p = data + pos;
    pos += n;
    return p;
  }
};

// Tells whether another counted string could start at pos, which must not exceed size. It
// separates a trailing NUL from the first half of the next count: for 00 00 00 05, reading two
// bytes later gives at least 327680, above 4096, so nothing is skipped.
bool plausible_unicode_entry(const std::uint8_t* data, std::size_t size, std::size_t pos) {
  if (size - pos < 4) return false;
  const std::uint64_t count = be(data + pos, 4);
  return count <= 4096 && (size - pos - 4) / 2 >= count;
}

}  // namespace

std::vector<std::uint8_t> read_whole_file(const std::string& path) {
  File f(path);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(f.size()));
  if (!bytes.empty()) f.read_at(0, bytes.data(), bytes.size());
  return bytes;
}

// Each name is a length byte followed by that many bytes: 03 F o o 00 02 U V gives "Foo" and "UV".
// Empty names are dropped, which moves later ones up, and a name cut short ends the list.
std::vector<std::string> read_psd_alpha_names(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  while (pos < size) {
    const std::size_t len = data[pos++];
    if (size - pos < len) break;
    if (len > 0) names.emplace_back(reinterpret_cast<const char*>(data + pos), len);
    pos += len;
  }
  return names;
}

std::vector<std::string> read_psd_unicode_alpha_names(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  while (size - pos >= 4) {
    const std::uint64_t count = be(data + pos, 4);
    // Bounds the count before the loop below reads two bytes per unit without further checks. A
    // bad count ends the list but keeps the names so far.
    if (count > 4096 || (size - pos - 4) / 2 < count) break;
    pos += 4;
    std::string name;
    for (std::uint64_t k = 0; k < count; ++k, pos += 2) {
      const unsigned u = static_cast<unsigned>(be(data + pos, 2));
      if (u == 0) continue;
      name.push_back(u >= 32 && u <= 126 ? static_cast<char>(u) : '?');
    }
    // Some writers add a NUL code unit after the counted ones.
    if (size - pos >= 2 && be(data + pos, 2) == 0 &&
        (size - pos == 2 || plausible_unicode_entry(data, size, pos + 2)))
      pos += 2;
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

PsdImageResources parse_psd_image_resources(const std::uint8_t* data, std::size_t size) {
  PsdImageResources out;
  ByteCursor c{data, size};
  while (c.left() >= 8) {
    const std::uint8_t* sig = data + c.pos;
    // An unknown signature ends the walk quietly with what was found, whereas a block cut short
    // throws from take().
    if (std::memcmp(sig, "8BIM", 4) != 0 && std::memcmp(sig, "8B64", 4) != 0) break;
    c.pos += 4;
    const auto id = static_cast<std::uint16_t>(be(c.take(2, "image resource id"), 2));
    const std::size_t name_len = *c.take(1, "image resource name");
    c.take(name_len, "image resource name");
    // The length byte counts towards the even total: a 4-character name takes 1 + 4 + 1 bytes, and
    // an empty one takes 2.
    if (name_len % 2 == 0) c.take(1, "Pascal string padding");
    const std::size_t data_size = static_cast<std::size_t>(be(c.take(4, "image resource data size"), 4));
    const std::uint8_t* d = c.take(data_size, "image resource data");
    if (data_size % 2) c.take(1, "image resource data padding");
    if (id == 1005 && data_size > 15) {
      // 16.16 fixed point: 0x012C0000 / 65536 is 300. The vertical value starts at byte 8.
      out.dpi_x = static_cast<float>(static_cast<double>(be(d, 4)) / 65536.0);
      out.dpi_y = static_cast<float>(static_cast<double>(be(d + 8, 4)) / 65536.0);
    } else if (id == 1045) {
      auto names = read_psd_unicode_alpha_names(d, data_size);
      // Unicode names win in either order: they replace a list already read, while the 1006 branch
      // fills only an empty one.
      if (!names.empty()) out.names = std::move(names);
    } else if (id == 1006 && out.names.empty()) {
      out.names = read_psd_alpha_names(d, data_size);
    }
  }
  return out;
}

// Gives one name per channel, with the first four fixed. A list as long as the channel count is
// indexed directly; any other length is taken to start at the fifth channel. With six channels,
// the last uses names[5] of six names but names[1] of two. Without a name the fifth channel
// becomes "Spot 1", and the ninth of nine "White".
std::vector<std::string> default_psd_channel_names(std::uint16_t channel_count, const std::vector<std::string>& names) {
  static const char* const kProcess[] = {"Cyan", "Magenta", "Yellow", "Black"};
  std::vector<std::string> out;
  for (std::uint16_t i = 0; i < channel_count; ++i) {
    if (i < 4) {
      out.emplace_back(kProcess[i]);
      continue;
    }
    if (names.size() == channel_count) {
      if (!names[i].empty()) {
        out.push_back(names[i]);
        continue;
      }
    } else if (i - 4u < names.size() && !names[i - 4].empty()) {
      out.push_back(names[i - 4]);
      continue;
    }
    out.push_back(channel_count == 9 && i == 8 ? std::string("White") : "Spot " + std::to_string(i - 3));
  }
  return out;
}

// Roles follow from position and count alone, not from names: the ninth of nine is white whatever
// it is called, and other channels past the fourth are spot.
std::vector<ImageChannel> default_psd_channels(std::uint16_t channel_count, const std::vector<std::string>& names) {
  static const ImageChannelRole kProcess[] = {ImageChannelRole::cyan, ImageChannelRole::magenta,
                                              ImageChannelRole::yellow, ImageChannelRole::black};
  const auto channel_names = default_psd_channel_names(channel_count, names);
  std::vector<ImageChannel> out;
  for (std::uint16_t i = 0; i < channel_count; ++i) {
    ImageChannel c;
    c.role = i < 4 ? kProcess[i]
                   : (channel_count == 9 && i == 8 ? ImageChannelRole::white : ImageChannelRole::spot);
    c.name = channel_names[i];
    // Fits in eight bits because parse_psd_file admits at most 64 channels.
    c.sample_index = static_cast<std::uint8_t>(i);
    out.push_back(std::move(c));
  }
  return out;
}

// A control byte n from 0 to 127 copies the next n + 1 bytes, -1 to -127 repeats the next byte 1 -
// n times, and -128 does nothing. For width 5, FE AA 01 10 20 gives AA AA AA 10 20. Input left
// over once the row is full is ignored.
std::vector<std::uint8_t> unpack_psd_rle_row(const std::uint8_t* data, std::size_t size, std::uint32_t width) {
  std::vector<std::uint8_t> out;
  out.reserve(width);
  std::size_t pos = 0;
  while (pos < size && out.size() < width) {
    const auto n = static_cast<std::int8_t>(data[pos++]);
    if (n >= 0) {
      const std::size_t run = static_cast<std::size_t>(n) + 1;
      if (size - pos < run) throw std::runtime_error("RLE literal row overrun");
      // The subtraction cannot wrap, since the loop runs only while out is shorter than width.
      if (width - out.size() < run) throw std::runtime_error("RLE literal row exceeds expected width");
      out.insert(out.end(), data + pos, data + pos + run);
      pos += run;
    } else if (n != -128) {
      const std::size_t run = static_cast<std::size_t>(1 - n);
      if (pos >= size) throw std::runtime_error("RLE repeat row overrun");
      if (width - out.size() < run) throw std::runtime_error("RLE repeat row exceeds expected width");
      out.insert(out.end(), run, data[pos++]);
    }
  }
  // Catches input that ends before the row is full.
  if (out.size() != width) throw std::runtime_error("RLE row did not decode to expected width");
  return out;
}

PsdImage parse_psd_file(const std::string& path, bool decode_pixels) {
  File file(path);
  PsdCursor c(file);
  if (std::memcmp(c.take(4, "PSD signature"), "8BPS", 4) != 0)
    throw std::runtime_error("not a Photoshop PSD/PSB file");
  const auto version = static_cast<std::uint16_t>(c.number(2, "PSD version"));
  if (version != 1 && version != 2)
    throw std::runtime_error("unsupported Photoshop file version " + std::to_string(version));
  c.skip(6, "PSD reserved bytes");
  const auto channels = static_cast<std::uint16_t>(c.number(2, "PSD channel count"));
  const auto height = static_cast<std::uint32_t>(c.number(4, "PSD height"));
  const auto width = static_cast<std::uint32_t>(c.number(4, "PSD width"));
  const auto depth = static_cast<std::uint16_t>(c.number(2, "PSD bit depth"));
  const auto mode = static_cast<std::uint16_t>(c.number(2, "PSD color mode"));
  // The lower bound matches the four process channels that the naming and role tables assign
  // first.
  if (channels < 4 || channels > 64)
    throw std::runtime_error("unsupported Photoshop channel count " + std::to_string(channels));
  if (width == 0 || height == 0) throw std::runtime_error("empty Photoshop image geometry");
  if (depth != 8)
    throw std::runtime_error("unsupported Photoshop bit depth " + std::to_string(depth) + " (only 8-bit is supported)");
  if (mode != 4 && mode != 7)
    throw std::runtime_error("unsupported Photoshop color mode " + std::to_string(mode) +
                             " (only CMYK and Multichannel are supported)");

  // The inner read moves the cursor past the length field before skip() passes over the data
  // itself.
  c.skip(c.number(4, "color mode data size"), "color mode data");
  const std::uint64_t resources_size = c.number(4, "image resource section size");
  c.require(resources_size, "image resource section");
  const std::uint8_t* resources = c.take(static_cast<std::size_t>(resources_size), "image resource section");
  // Parsed before the cursor reads again, while `resources` still points at valid bytes; the names
  // are copied into strings.
  const PsdImageResources res = parse_psd_image_resources(resources, static_cast<std::size_t>(resources_size));
  // Layers can be gigabytes in a PSB; only their size is read, never their bytes.
  c.skip(c.number(version == 2 ? 8 : 4, "layer and mask section size"), "layer and mask section");

  PsdImage image;
  TiffMeta& m = image.meta;
  m.width = width;
  m.height = height;
  m.samples_per_pixel = channels;
  m.bits_per_sample = 8;
  m.dpi_x = res.dpi_x > 0.0f ? res.dpi_x : 300.0f;
  m.dpi_y = res.dpi_y > 0.0f ? res.dpi_y : m.dpi_x;
  m.x_resolution = m.dpi_x;
  m.y_resolution = m.dpi_y;
  // TIFF's code for inch, matching the dots-per-inch values stored above.
  m.resolution_unit = 2;
  m.is_bigtiff = version == 2;
  m.channels = default_psd_channels(channels, res.names);
  // Leaves before compression and the buffer cap are checked, so a document whose pixels cannot be
  // loaded can still report its metadata.
  if (!decode_pixels) return image;

  const auto compression = static_cast<std::uint16_t>(c.number(2, "image compression"));
  const std::uint64_t pixel_count = psd_checked_mul(width, height, "PSD pixel count");
  const std::uint64_t buffer_size = psd_checked_mul(pixel_count, channels, "PSD pixel buffer");
  // Checked before allocating: 30000 x 20000 pixels with 4 channels need 2.4 billion bytes and are
  // refused.
  if (buffer_size > kPixelBufferCap) throw std::runtime_error("Photoshop image exceeds internal allocation cap");
  if (compression == 2 || compression == 3)
    throw std::runtime_error("Photoshop ZIP-compressed image data is not supported yet");
  if (compression != 0 && compression != 1)
    throw std::runtime_error("unsupported Photoshop image compression " + std::to_string(compression));

  image.pixels.assign(static_cast<std::size_t>(buffer_size), 0);
  std::uint8_t* px = image.pixels.data();
  // Spreads one planar run over the interleaved buffer. With 5 channels and width 10, row 2 of
  // channel 3 starts at 20 * 5 + 3 = 103, then 108, 113 and so on. Inversion turns a stored 0 into
  // 255.
  auto store = [&](std::size_t channel, std::size_t first_pixel, const std::uint8_t* src, std::size_t n) {
    const bool invert = m.channels[channel].role != ImageChannelRole::white;
    std::uint8_t* dst = px + first_pixel * channels + channel;
    for (std::size_t i = 0; i < n; ++i) dst[i * channels] = invert ? static_cast<std::uint8_t>(255 - src[i]) : src[i];
  };
  if (compression == 0) {
    for (std::size_t ch = 0; ch < channels; ++ch) {
      // One plane at a time, in rows, so a large image never needs a second whole copy.
      for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = c.take(width, "raw channel data");
        store(ch, std::size_t(y) * width, row, width);
      }
    }
  } else {
    const std::uint64_t rows = psd_checked_mul(channels, height, "PSD RLE row count");
    const int entry = version == 1 ? 2 : 4;
    const char* table_field = version == 1 ? "PSD RLE row byte count" : "PSB RLE row byte count";
    // The byte counts of every row of every channel precede the row data: 4 channels of 100 rows
    // take 800 bytes in a PSD, 1600 in a PSB. Requiring them first ties the size of `counts` to
    // the real file length.
    c.require(psd_checked_mul(rows, static_cast<std::uint64_t>(entry), table_field), table_field);
    std::vector<std::uint32_t> counts(static_cast<std::size_t>(rows));
    for (auto& n : counts) n = static_cast<std::uint32_t>(c.number(entry, table_field));
    // Runs on across channels, so it equals ch * height + y: with height 100, row 3 of channel 2
    // uses counts[203].
    std::size_t k = 0;
    for (std::size_t ch = 0; ch < channels; ++ch) {
      for (std::uint32_t y = 0; y < height; ++y, ++k) {
        const std::uint8_t* data = c.take(counts[k], "RLE row data");
        const auto row = unpack_psd_rle_row(data, counts[k], width);
        store(ch, std::size_t(y) * width, row.data(), width);
      }
    }
  }
  return image;
}

// Only the message survives: a std::bad_alloc, for instance, also leaves as a runtime_error.
PsdImage load_psd_image_file(const std::string& path) {
  try {
    return parse_psd_file(path, true);
  } catch (const std::exception& e) {
    throw std::runtime_error("PsdReader: failed to read Photoshop file '" + path + "': " + e.what());
  }
}

TiffMeta probe_psd_metadata(const std::string& path) {
  try {
    return parse_psd_file(path, false).meta;
  } catch (const std::exception& e) {
    throw std::runtime_error("PsdReader: failed to read Photoshop metadata '" + path + "': " + e.what());
  }
}

}  // namespace qor
