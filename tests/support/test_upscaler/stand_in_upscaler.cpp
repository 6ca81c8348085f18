// Stand-in for the outside upscaler: same arguments, nearest-neighbour
// enlargement, device lines and failures chosen by environment variables.
//
//   ZELVO_TEST_UPSCALER_LOG          append "pid \t cwd \t arg \t arg ..." per start
//   ZELVO_TEST_UPSCALER_DEVICES      printed to standard error for "-v" (nothing when unset)
//   ZELVO_TEST_UPSCALER_FAIL         exit:N | crash | sleep:N | no-file | empty | garbage |
//                                    transparent | size:WxH (writes an opaque PNG of that size)
//   ZELVO_TEST_UPSCALER_FAIL_GPUS    the failure applies only to these "-g" ids ("none": no "-g")
//   ZELVO_TEST_UPSCALER_FAIL_MODELS  the failure applies only to these "-n" models

#include <png.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Unset and empty variables both come back as an empty string, so setting one to nothing switches
// its feature off.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Compares whole comma-separated items without trimming blanks: "0,2" contains "2", but "0,20"
// does not.
bool listed(const std::string& list, const std::string& item) {
  std::size_t start = 0;
  // The <= also lets an empty item after a trailing comma be compared; after the last item start
  // is size + 1, which ends the loop.
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    if (list.compare(start, end - start, item) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Pixels are 4 bytes each, row after row without padding, so pixel (x, y) starts at (y * width +
// x) * 4.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

bool read_png(const std::string& path, Image& image) {
  png_image png;
  // libpng's simplified API expects a zeroed structure with its version set before the first call.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  // Has to be set before PNG_IMAGE_SIZE, which works out the buffer size from it; libpng converts
  // whatever the file holds to this layout.
  png.format = PNG_FORMAT_RGBA;
  image.width = png.width;
  image.height = png.height;
  image.rgba.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) return false;
  return true;
}

bool write_png(const std::string& path, const Image& image) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&png, path.c_str(), 0, image.rgba.data(), 0, nullptr) != 0;
}

Image filled(std::uint32_t w, std::uint32_t h, std::uint8_t alpha) {
  Image image;
  image.width = w;
  image.height = h;
  // The cast makes the product a size_t; two 32-bit factors could wrap before the assignment.
  image.rgba.assign(static_cast<std::size_t>(w) * h * 4, 128);
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = alpha;
  return image;
}

// Appends, so several starts collect in one log, one line each. A log that cannot be opened is
// skipped without changing the run's result.
void log_start(int argc, char** argv) {
  const std::string log = env("ZELVO_TEST_UPSCALER_LOG");
  if (log.empty()) return;
  std::FILE* f = std::fopen(log.c_str(), "a");
  if (!f) return;
  char cwd[4096] = "";
  if (!::getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
  std::fprintf(f, "%ld\t%s", static_cast<long>(::getpid()), cwd);
  for (int i = 1; i < argc; ++i) std::fprintf(f, "\t%s", argv[i]);
  std::fprintf(f, "\n");
  std::fclose(f);
}

}  // namespace

// Logs the start before anything can fail, then prints devices, applies the chosen failure and
// otherwise enlarges. Its own failure codes are 2 for an output that cannot be created, 3 for an
// unreadable input, 4 for a bad size and 5 for a failed write.
int main(int argc, char** argv) {
  log_start(argc, argv);
  // The gpu default lets the item "none" in the GPU filter match a start without "-g".
  std::string input, output, model, gpu = "none";
  int scale = 4;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // A flag that stands last without its value is ignored, which keeps argv[++i] inside the
    // array.
    const bool has_value = i + 1 < argc;
    if (a == "-v") {
      verbose = true;
    } else if (a == "-i" && has_value) {
      input = argv[++i];
    } else if (a == "-o" && has_value) {
      output = argv[++i];
    } else if (a == "-n" && has_value) {
      model = argv[++i];
    } else if (a == "-s" && has_value) {
      scale = std::atoi(argv[++i]);
    } else if (a == "-g" && has_value) {
      gpu = argv[++i];
    } else if ((a == "-f" || a == "-m") && has_value) {
      // The value is skipped so that it is not read as a flag itself.
      ++i;
    }
  }
  if (verbose) {
    const std::string devices = env("ZELVO_TEST_UPSCALER_DEVICES");
    if (!devices.empty()) {
      std::fputs(devices.c_str(), stderr);
      std::fputc('\n', stderr);
    }
  }

  std::string fail = env("ZELVO_TEST_UPSCALER_FAIL");
  const std::string fail_gpus = env("ZELVO_TEST_UPSCALER_FAIL_GPUS");
  const std::string fail_models = env("ZELVO_TEST_UPSCALER_FAIL_MODELS");
  // Each filter that is set must match; one mismatch clears the failure and the run enlarges
  // normally.
  if (!fail_gpus.empty() && !listed(fail_gpus, gpu)) fail.clear();
  if (!fail_models.empty() && !listed(fail_models, model)) fail.clear();

  // rfind with position 0 is a prefix test, and 5 is the length of "exit:", so "exit:7" returns 7.
  if (fail.rfind("exit:", 0) == 0) return std::atoi(fail.c_str() + 5);
  if (fail == "crash") {
    // A sanitizer build catches the signal and exits normally; the real
    // program would die from it, so put the default action back first.
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
  }
  if (fail.rfind("sleep:", 0) == 0) {
    ::sleep(static_cast<unsigned>(std::atoi(fail.c_str() + 6)));
    return 0;
  }
  // Reports success without writing the output, unlike the next two cases, which leave a file that
  // is no PNG.
  if (fail == "no-file") return 0;
  if (fail == "empty" || fail == "garbage") {
    std::FILE* f = std::fopen(output.c_str(), "wb");
    if (!f) return 2;
    if (fail == "garbage") std::fputs("this is not a PNG file", f);
    std::fclose(f);
    return 0;
  }

  Image source;
  // Comes after the failures above, so those work even without a readable input.
  if (!read_png(input, source)) {
    std::fprintf(stderr, "cannot read %s\n", input.c_str());
    return 3;
  }
  // atoi() gives 0 for text that is no number, and the loop below divides by scale.
  if (scale < 1) scale = 1;
  Image out;
  if (fail == "transparent") {
    out = filled(source.width * scale, source.height * scale, 0);
  } else if (fail.rfind("size:", 0) == 0) {
    unsigned w = 1, h = 1;
    // Both numbers must be read: "size:64" ends with code 4, "size:64x32" writes a 64 by 32 image.
    if (std::sscanf(fail.c_str() + 5, "%ux%u", &w, &h) != 2) return 4;
    out = filled(w, h, 255);
  } else {
    out = filled(source.width * scale, source.height * scale, 255);
    for (std::uint32_t y = 0; y < out.height; ++y) {
      for (std::uint32_t x = 0; x < out.width; ++x) {
        // Integer division maps each block of scale by scale output pixels to one source pixel.
        // With scale 4 and a source 10 wide, output pixel (7, 9) reads source pixel (1, 2), at
        // byte (2 * 10 + 1) * 4 = 84.
        const std::size_t s = (static_cast<std::size_t>(y / scale) * source.width + x / scale) * 4;
        const std::size_t d = (static_cast<std::size_t>(y) * out.width + x) * 4;
        std::memcpy(&out.rgba[d], &source.rgba[s], 3);  // alpha stays opaque
      }
    }
  }
  if (!write_png(output, out)) {
    std::fprintf(stderr, "cannot write %s\n", output.c_str());
    return 5;
  }
  return 0;
}
