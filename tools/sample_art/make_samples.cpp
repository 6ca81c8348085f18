// Writes synthetic PNG designs of the kind operators print: shapes with
// transparent backgrounds, soft edges, gradients and flat fills, in several
// sizes and resolutions. Deterministic, so the committed samples can be rebuilt.
//
//   zelvo_make_samples <out_dir>              the demo set (samples/ in the tree)
//   zelvo_make_samples <out_dir> --count N    N varied designs for benchmarks
//   zelvo_make_samples <out_dir> --photos N   N opaque 4 x 4 in RGB photo-like designs at 300 dpi
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Rgba {
  std::uint8_t r, g, b, a;
};

// A picture as a function: write_png() calls shade once per pixel, so no design holds a pixel
// buffer.
struct Design {
  std::string name;
  int width;
  int height;
  int dpi;  // 0: no pHYs chunk
  std::function<Rgba(double u, double v)> shade;  // u, v in [0, 1)
  bool rgb = false;  // written without alpha
};

// Clamping comes before the cast, so 300 gives 255 and -5 gives 0 instead of wrapping. Halves
// round up: 127.5 gives 128.
std::uint8_t clamp8(double x) { return static_cast<std::uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, x)))); }

bool write_png(const std::filesystem::path& path, const Design& d) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error in the calls below by jumping back to this point with a nonzero value,
  // which runs the cleanup and returns false.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  const int samples = d.rgb ? 3 : 4;
  png_set_IHDR(png, info, d.width, d.height, 8, d.rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (d.dpi > 0) {
    // PNG stores the resolution per metre, and an inch is 0.0254 m: 300 dpi becomes 11811.
    const auto ppm = static_cast<png_uint_32>(std::lround(d.dpi / 0.0254));
    png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
  }
  png_set_compression_level(png, 9);
  // Writes the header chunks, so size, colour type and resolution must be set before this call.
  png_write_info(png, info);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(d.width) * samples);
  for (int y = 0; y < d.height; ++y) {
    for (int x = 0; x < d.width; ++x) {
      // Samples at pixel centres: a width of 4 gives u = 0.125, 0.375, 0.625 and 0.875, so a shape
      // centred on 0.5 comes out symmetric.
      const Rgba p = d.shade((x + 0.5) / d.width, (y + 0.5) / d.height);
      std::uint8_t* out = row.data() + static_cast<std::size_t>(x) * samples;
      out[0] = p.r;
      out[1] = p.g;
      out[2] = p.b;
      if (!d.rgb) out[3] = p.a;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes the buffered bytes, so a full disk may only show up here.
  return std::fclose(f) == 0;
}

// Coverage of a shape edge at signed distance dist (in pixels), one pixel soft.
double edge(double dist_px) { return std::fmin(1.0, std::fmax(0.0, 0.5 - dist_px)); }

// With softness above zero, coverage falls linearly to 0 at radius 0.48: softness 0.2 is solid up
// to 0.28 and half covered at 0.38. Otherwise the rim is one pixel soft, with the distance scaled
// by size because edge() expects pixels.
Design disc(std::string name, int size, int dpi, Rgba ink, double softness) {
  return {std::move(name), size, size, dpi, [=](double u, double v) {
            const double r = std::hypot(u - 0.5, v - 0.5);
            const double a = softness > 0 ? std::fmin(1.0, std::fmax(0.0, (0.48 - r) / softness))
                                          : edge((r - 0.48) * size);
            // Only alpha carries the coverage. The colour is not multiplied by it, and the ink's
            // own alpha is not used.
            return Rgba{ink.r, ink.g, ink.b, clamp8(a * 255)};
          }};
}

Design star(std::string name, int w, int h, int dpi, Rgba ink) {
  return {std::move(name), w, h, dpi, [=](double u, double v) {
            // Dividing both axes by the shorter side keeps the star from being stretched: at 900 x
            // 600, x spans about -0.75 to 0.75 and y -0.5 to 0.5.
            const double x = (u - 0.5) * w / std::fmin(w, h), y = (v - 0.5) * h / std::fmin(w, h);
            const double ang = std::atan2(y, x), r = std::hypot(x, y);
            // The absolute cosine repeats every 72 degrees, which makes five points, with the
            // outline running between radius 0.2 and 0.45.
            const double limit = 0.2 + 0.25 * std::pow(std::fabs(std::cos(2.5 * ang)), 3.0);
            const double a = edge((r - limit) * std::fmin(w, h));
            // Green fades with distance from the centre: 190 at radius 0.4 becomes 114.
            return Rgba{ink.r, clamp8(ink.g * (1 - r)), ink.b, clamp8(a * 255)};
          }};
}

Design ring(std::string name, int size, int dpi) {
  return {std::move(name), size, size, dpi, [=](double u, double v) {
            const double r = std::hypot(u - 0.5, v - 0.5);
            // Taking the distance from the middle radius 0.36 handles both rims at once: the band
            // covers 0.26 to 0.46.
            const double a = edge((std::fabs(r - 0.36) - 0.1) * size);
            const double hue = std::atan2(v - 0.5, u - 0.5);
            // The offsets are about one and two thirds of a turn in radians, so the three channels
            // peak 120 degrees apart. Values stay within 1 to 255.
            return Rgba{clamp8(128 + 127 * std::cos(hue)), clamp8(128 + 127 * std::cos(hue + 2.094)),
                        clamp8(128 + 127 * std::cos(hue + 4.189)), clamp8(a * 255)};
          }};
}

Design gradient(std::string name, int w, int h, int dpi) {
  return {std::move(name), w, h, dpi, [](double u, double v) {
            return Rgba{clamp8(255 * u), clamp8(255 * v), clamp8(255 * (1 - u)), 255};
          }};
}

Design stripes(std::string name, int w, int h, int dpi) {
  return {std::move(name), w, h, dpi, [](double u, double v) {
            // Truncation gives bands 0 to 11, the even ones dark. At 480 pixels wide each band is
            // 40 pixels.
            const bool band = static_cast<int>(u * 12) % 2 == 0;
            // Alpha is either full or zero here, with no soft edge; the top and bottom tenths are
            // transparent.
            const double a = (v > 0.1 && v < 0.9) ? 1.0 : 0.0;
            return band ? Rgba{20, 20, 20, clamp8(a * 255)} : Rgba{250, 250, 250, clamp8(a * 255)};
          }};
}

std::vector<Design> demo_set() {
  return {
      disc("badge_red.png", 600, 300, {220, 30, 40, 255}, 0.0),
      star("star_gold.png", 900, 600, 300, {250, 190, 20, 255}),
      ring("ring_rainbow.png", 750, 300),
      disc("glow_blue.png", 500, 250, {30, 90, 230, 255}, 0.2),
      gradient("gradient_tile.png", 450, 450, 150),
      stripes("stripes_no_dpi.png", 480, 320, 0),
  };
}

// Everything derives from the index, so design i is the same whatever the count. A count of zero
// or less gives an empty set.
std::vector<Design> varied_set(int count) {
  std::vector<Design> out;
  for (int i = 0; i < count; ++i) {
    const int dpi = (i % 3 == 0) ? 300 : (i % 3 == 1) ? 200 : 150;
    // Sizes stay within 300 to 999 for a and 300 to 799 for b; index 4 gives 688 and 544.
    const int a = 300 + (i * 97) % 700, b = 300 + (i * 61) % 500;
    const Rgba ink{static_cast<std::uint8_t>((i * 53) % 256), static_cast<std::uint8_t>((i * 101) % 256),
                   static_cast<std::uint8_t>((i * 151) % 256), 255};
    char name[32];
    std::snprintf(name, sizeof name, "design_%03d.png", i);
    // Five shapes against three resolutions means a pairing repeats only after 15 designs. The
    // default case is a disc again, but with a soft rim and sized by b.
    switch (i % 5) {
      case 0: out.push_back(disc(name, a, dpi, ink, 0.0)); break;
      case 1: out.push_back(star(name, a, b, dpi, ink)); break;
      case 2: out.push_back(ring(name, a, dpi)); break;
      case 3: out.push_back(gradient(name, a, b, dpi)); break;
      default: out.push_back(disc(name, b, dpi, ink, 0.15)); break;
    }
  }
  return out;
}

// Opaque full-colour content with detail at several scales, so that every
// channel carries ink everywhere, as a photograph does.
Design photo(std::string name, int index) {
  // Raises the detail frequency with the index, so the photos differ: 1.0 for index 0, 1.37 for
  // index 1, 4.7 for index 10.
  const double k = 1.0 + index * 0.37;
  Design d{std::move(name), 1200, 1200, 300, [=](double u, double v) {
             // Each channel adds a weaker, finer wave to a broad one. The sums reach at most 1.5,
             // 1.4 and 1.3, so after scaling the values stay between 11 and 245 and clamping never
             // flattens the detail.
             const double a = std::sin(6.3 * k * u + 2.1 * v) + 0.5 * std::sin(41.0 * v * k + 13.0 * u);
             const double b = std::cos(9.1 * v + 4.7 * k * u) + 0.4 * std::sin(77.0 * (u + v) + index);
             const double c = std::sin(3.3 * (u - v) * k) + 0.3 * std::cos(131.0 * u * v + 5.0 * k);
             return Rgba{clamp8(128 + 70 * a), clamp8(128 + 75 * b), clamp8(128 + 90 * c), 255};
           }};
  // Makes write_png() store three samples per pixel and drop the constant alpha.
  d.rgb = true;
  return d;
}

std::vector<Design> photo_set(int count) {
  std::vector<Design> out;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "photo_%03d.png", i);
    out.push_back(photo(name, i));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // argv[2] is read only when there are exactly four arguments. Otherwise the string matches
  // neither option, and a lone folder argument selects the demo set.
  const std::string set = argc == 4 ? argv[2] : "";
  if (argc != 2 && !(argc == 4 && (set == "--count" || set == "--photos"))) {
    std::fprintf(stderr, "usage: zelvo_make_samples <out_dir> [--count N | --photos N]\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  const auto designs = set == "--count" ? varied_set(std::atoi(argv[3]))
                       : set == "--photos" ? photo_set(std::atoi(argv[3]))
                                           : demo_set();
  // The first failure ends the run; files already written remain.
  for (const auto& d : designs) {
    if (!write_png(out / d.name, d)) {
      std::fprintf(stderr, "cannot write %s\n", (out / d.name).c_str());
      return 1;
    }
  }
  return 0;
}
