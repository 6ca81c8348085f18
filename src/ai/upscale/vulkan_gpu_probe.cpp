/*
 * Finds the Vulkan devices the upscaler can see by running it on a tiny image with verbose output
 * and reading the "[index name]" lines it prints. probe_vulkan_gpus settles which runtime to use
 * and answers from a process-wide cache when it can; otherwise run_probe starts the program, and
 * the parsed devices are scored by name and sorted with the preferred one first. Failures are
 * logged and give a shorter or empty list rather than an exception.
 */
#include "ai/upscale/vulkan_gpu_probe.h"

#include "ai/upscale/ai_upscale_run.h"
#include "ai/upscale/realesrgan_runtime.h"
#include "core/ascii_text.h"
#include "core/logger.h"
#include "imaging/png/png_io.h"
#include "platform/process_runner.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace qor {
namespace {

struct ProbeCache {
  // Guards both fields below. It is not held while the probe process runs.
  std::mutex mutex;
  std::string key;
  // Empty means nothing is known yet, so a probe that found no device is repeated on the next
  // call.
  std::vector<VulkanGpuEntry> devices;
};

// Never destroyed: a detached probe thread may still store its answer while
// the program's static destructors run.
ProbeCache& probe_cache() {
  static ProbeCache* const cache = new ProbeCache;
  return *cache;
}

// Gives each probe in this process its own file names, so probes running at once do not overwrite
// each other.
std::atomic<std::uint64_t> g_probe_file_counter{0};

bool is_ecma_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first match of \[(\d+)\s+([^\]]+)\] in the line, by hand: outside text
// never goes through std::regex.
bool match_device_line(std::string_view line, std::string_view& digits, std::string_view& name) {
  // A bracket that does not fit is skipped and the search goes on at the next one, so other
  // bracketed text earlier in the line does no harm.
  for (std::size_t open = line.find('['); open != std::string_view::npos; open = line.find('[', open + 1)) {
    std::size_t i = open + 1;
    const std::size_t digits_begin = i;
    while (i < line.size() && is_digit(line[i])) ++i;
    if (i == digits_begin) continue;
    const std::size_t digits_end = i;
    while (i < line.size() && is_ecma_space(line[i])) ++i;
    const std::size_t spaces = i - digits_end;
    if (spaces == 0) continue;
    // The name runs to the first closing bracket and may itself hold an opening one: "[0 A[1 B]"
    // gives index 0 and name "A[1 B".
    const std::size_t close = line.find(']', i);
    if (close == std::string_view::npos) continue;
    std::size_t name_begin = i;
    // "[0  ]": the spaces give one back so the name is not empty, as backtracking would.
    if (close == i) {
      // "[0 ]" has a single space and nothing to spare, so it does not match; "[0  ]" gives a name
      // of one space.
      if (spaces < 2) continue;
      name_begin = i - 1;
    }
    // Both results are views into the caller's text and are valid only as long as it is.
    digits = line.substr(digits_begin, digits_end - digits_begin);
    name = line.substr(name_begin, close - name_begin);
    return true;
  }
  return false;
}

// Keeps the devices already appended when an index does not fit.
void append_vulkan_gpu_lines(const std::string& text, std::vector<VulkanGpuEntry>& devices) {
  std::size_t start = 0;
  // The equal case looks at the empty rest after a final newline; start then becomes size + 1 and
  // the loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = std::string_view(text).substr(start, end - start);
    start = end + 1;
    std::string_view digits;
    std::string_view name;
    if (!match_device_line(line, digits, name)) continue;
    std::int32_t id = 0;
    // from_chars needs no terminating zero, which a view into the line lacks. An index above
    // 2147483647 is reported as out of range.
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (parsed.ec != std::errc()) {
      throw std::out_of_range("AI upscale GPU probe: device index out of range: " + std::string(digits));
    }
    // A device may be listed more than once; the first name seen for an index stays.
    const bool known = std::any_of(devices.begin(), devices.end(),
                                   [id](const VulkanGpuEntry& d) { return d.device_id == id; });
    if (known) continue;
    VulkanGpuEntry entry;
    entry.device_id = id;
    entry.name = std::string(name);
    entry.preference_score = gpu_name_preference_score(entry.name);
    devices.push_back(std::move(entry));
  }
}

// Steps after the cache miss; `devices` keeps what was found when something throws.
void run_probe(const RealEsrganRuntime& runtime, std::vector<VulkanGpuEntry>& devices) {
  // The process id keeps two programs sharing the folder off each other's files.
  const std::uint64_t n = g_probe_file_counter.fetch_add(1) + 1;
  const std::filesystem::path dir(ai_upscale_cache_dir());
  const std::string stem = "gpu_probe_" + std::to_string(static_cast<long long>(::getpid())) + "_" + std::to_string(n);
  const std::string input = (dir / (stem + "_input.png")).string();
  const std::string output = (dir / (stem + "_output.png")).string();

  // Four RGBA pixels, row by row: opaque black, opaque white, fully transparent black and white at
  // alpha 128.
  const std::vector<std::uint8_t> pixels = {0,   0,   0,   255, 255, 255, 255, 255,
                                            0,   0,   0,   0,   255, 255, 255, 128};
  std::string write_error;
  if (!write_png_file(input, 2, 2, 96.0f, pixels, &write_error)) {
    Logger::warn("AI upscale GPU probe input write failed: ", write_error);
    return;
  }

  AiUpscaleRequest request;
  request.input_path = input;
  request.output_path = output;
  request.runtime = runtime;
  request.model = kDefaultAiUpscaleModel;
  request.scale = 4;
  request.settings = ImageProcessingSettings{};
  request.settings.ai_upscale_timeout_seconds = 10;
  request.settings.ai_upscale_device = AiUpscaleDevice::auto_select;
  request.gpu_id = -1;
  ProcessRunRequest command = build_realesrgan_command(request);
  // These settings must follow the build call, which itself turns capturing off and sets a larger
  // byte limit.
  command.arguments.emplace_back("-v");
  command.capture_output = true;
  command.max_output_bytes = 65'536;
  const ProcessRunResult run = ProcessRunner().run(command);

  // The output is read whatever the exit code, so a run that printed its devices and then failed
  // or timed out still counts.
  append_vulkan_gpu_lines(run.output, devices);
  // A lower score comes first, and equal scores are ordered by device index.
  std::stable_sort(devices.begin(), devices.end(), [](const VulkanGpuEntry& a, const VulkanGpuEntry& b) {
    if (a.preference_score != b.preference_score) return a.preference_score < b.preference_score;
    return a.device_id < b.device_id;
  });

  // Only the first matching cause is logged, and unreadable output takes precedence over a timeout
  // or an exit code.
  if (devices.empty()) {
    if (!run.output.empty()) {
      Logger::warn("AI upscale GPU probe could not parse RealESRGAN GPU list.");
    } else if (run.timed_out) {
      Logger::warn("AI upscale GPU probe timed out.");
    } else if (!run.error.empty()) {
      Logger::warn("AI upscale GPU probe process failed: ", run.error);
    } else if (run.exit_code != 0) {
      Logger::warn("AI upscale GPU probe exited with code ",
                   realesrgan_exit_code_text(static_cast<std::int32_t>(run.exit_code)), ".");
    }
  } else {
    std::string list;
    for (const VulkanGpuEntry& d : devices) {
      if (!list.empty()) list += "; ";
      list += std::to_string(d.device_id) + " " + d.name;
    }
    Logger::debug("AI upscale detected Vulkan GPUs: ", list);
  }
  remove_file_quietly(input);
  remove_file_quietly(output);
}

}  // namespace

// Devices stay in the order of the text, unsorted. An index that does not fit throws
// std::out_of_range to the caller.
std::vector<VulkanGpuEntry> parse_vulkan_gpu_lines(const std::string& text) {
  std::vector<VulkanGpuEntry> devices;
  append_vulkan_gpu_lines(text, devices);
  return devices;
}

// Lower is better. The three word groups add up, each counting once: "NVIDIA GeForce RTX" gives
// 500, "Radeon RX" 1000 - 350 = 650, "Intel UHD Graphics" 1000 + 500 = 1500, and "Radeon RX Vega"
// 1000 - 350 + 500 = 1150.
std::int32_t gpu_name_preference_score(const std::string& name) {
  std::string lower = to_lower_ascii(name);
  const auto has_any = [&lower](std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(),
                       [&lower](const char* w) { return lower.find(w) != std::string::npos; });
  };
  std::int32_t score = has_any({"rtx", "geforce", "nvidia"}) ? 500 : 1000;
  if (has_any({"radeon rx", "radeon pro", "arc"})) score -= 350;
  if (has_any({"(tm) graphics", "integrated", "uhd graphics", "iris", "vega"})) score += 500;
  return score;
}

std::vector<VulkanGpuEntry> probe_vulkan_gpus(const RealEsrganRuntime& given) {
  RealEsrganRuntime runtime = given;
  if (!runtime.found) {
    // A path with found unset means that this very program was looked for and failed, so no other
    // is put in its place. Only a blank runtime starts the search.
    if (!runtime.exe_path.empty()) return {};
    runtime = find_realesrgan_runtime();
    if (!runtime.found) return {};
  }
  const std::string key = runtime.exe_path + "|" + runtime.model_dir;
  ProbeCache& cache = probe_cache();
  {
    // The lock ends before the probe so that other callers do not wait for the process. Two
    // callers may therefore probe at the same time, and the later one's answer stays in the cache.
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (cache.key == key && !cache.devices.empty()) return cache.devices;
  }

  // Declared outside the try so that devices found before an exception are still returned.
  std::vector<VulkanGpuEntry> devices;
  try {
    run_probe(runtime, devices);
  } catch (const std::exception& e) {
    Logger::warn("AI upscale GPU probe failed: ", e.what());
  } catch (...) {
    Logger::warn("AI upscale GPU probe failed.");
  }

  if (!devices.empty()) {
    std::lock_guard<std::mutex> lock(cache.mutex);
    // There is one entry: storing the answer for another program or model folder replaces the
    // earlier one.
    cache.key = key;
    cache.devices = devices;
  }
  return devices;
}

}  // namespace qor
