/*
 * Turns an RGBA image into a mask of the same size through one run of an ONNX session. The pass
 * function has the image resampled into a planar tensor, runs the session, copies the output into
 * plain floats, rejects it when no value is finite, and has the rest mapped to 0..1 and resampled
 * back. Both resamplings use the same aligned-corner factor and taps. State shared between threads
 * is a mutex that serialises GPU passes and a test hook with a mutex of its own.
 */
#include "ai/background/ai_inference.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

#include "ai/background/onnx_runtime_calls.h"
#include "ai/background/onnx_runtime_loader.h"
#include "core/logger.h"

namespace qor {

namespace {

constexpr const char* kCancelled = "AI background removal cancelled.";

// A function-local static is built on first use, and the language makes that thread-safe, so all
// threads get the same mutex.
std::mutex& gpu_inference_mutex() {
  static std::mutex m;
  return m;
}

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}

InferenceFailureHook& failure_hook() {
  static InferenceFailureHook hook;
  return hook;
}

// The hook is copied under the lock and called after it is released. A hook that calls
// set_inference_failure_for_testing therefore cannot deadlock on this non-recursive mutex. With no
// hook set the result is nullopt.
std::optional<std::string> injected_failure(const std::string& pass, std::uint64_t tile) {
  InferenceFailureHook hook;
  {
    std::lock_guard<std::mutex> lock(hook_mutex());
    hook = failure_hook();
  }
  return hook ? hook(pass, tile) : std::nullopt;
}

// Aligned-corner factor: (source - 1) / (target - 1), 0 below two samples.
float aligned_factor(std::uint32_t source, std::uint32_t target) {
  // Shrinking 5 samples to 3 gives 4 / 2 = 2, so targets 0, 1 and 2 read samples 0, 2 and 4. The
  // guard prevents a division by zero for a single target and the unsigned wrap of 0 - 1; a factor
  // of 0 makes each target read sample 0.
  return source < 2 || target < 2 ? 0.0f : static_cast<float>(source - 1) / static_cast<float>(target - 1);
}

// Bilinear sampling coordinates of one destination position.
struct Tap {
  // The two neighbouring source samples; a is the weight of i1, and i0 gets 1 - a.
  std::uint32_t i0, i1;
  float a;
};
// Needs source of at least 1, since source - 1 would wrap at 0. Stretching 3 samples to 5 has
// factor 0.5, so dst 1 gives s = 0.5 and the tap {0, 1, 0.5}.
Tap tap(std::uint32_t dst, float factor, std::uint32_t source) {
  // Rounding in the product can push the last position slightly past the final sample; the clamp
  // keeps the index in range.
  const float s = std::clamp(static_cast<float>(dst) * factor, 0.0f, static_cast<float>(source - 1));
  const auto i0 = static_cast<std::uint32_t>(std::floor(s));
  // At the last sample i1 equals i0, so nothing is read past the edge.
  return {i0, std::min(i0 + 1, source - 1), s - static_cast<float>(i0)};
}

// The clamp keeps exp well inside float range: e^60 is about 1.1e26, while float overflows near
// e^88.7.
float logistic(float v) { return 1.0f / (1.0f + std::exp(-std::clamp(v, -60.0f, 60.0f))); }

// For the log: {1, 1, 256, 512} becomes [1x1x256x512], and a scalar's empty shape becomes [].
std::string shape_text(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? "x" : "") + std::to_string(shape[i]);
  return text + "]";
}

// An unset cancel_check means the pass cannot be cancelled.
bool cancelled(const BackgroundRemovalSettings& settings) { return settings.cancel_check && settings.cancel_check(); }

// Returning false lets a caller report and leave in one statement; a null error drops the message.
bool fail(std::string* error, const char* text) {
  if (error != nullptr) *error = text;
  return false;
}

}  // namespace

// Non-finite values are counted but kept out of min, max and mean, since one NaN would spoil the
// sum. When finite is 0 the other figures are just the defaults, so callers must look at finite
// before trusting them.
MaskStats mask_statistics(const float* values, std::size_t count) {
  MaskStats stats;
  if (values == nullptr) return stats;
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const float v = values[i];
    if (!std::isfinite(v)) {
      ++stats.nonfinite;
      continue;
    }
    // The first finite value seeds both bounds. Starting from the default 0 would report a minimum
    // of 0 for the values 0.2 and 0.7.
    if (stats.finite == 0) {
      stats.min = stats.max = v;
    } else {
      stats.min = std::min(stats.min, v);
      stats.max = std::max(stats.max, v);
    }
    ++stats.finite;
    sum += v;
  }
  stats.mean = stats.finite ? sum / static_cast<double>(stats.finite) : 0.0;
  return stats;
}

// Moves the sign from bit 15 to bit 31, widens the mantissa from 10 to 23 bits (shift 13) and
// rebiases the exponent by 127 - 15 = 112. For 0x3C00 the exponent 15 becomes 127, which is 1.0.
float half_to_float(std::uint16_t half) {
  const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
  const std::uint32_t exponent = (half >> 10) & 0x1Fu;
  std::uint32_t mantissa = half & 0x3FFu;
  std::uint32_t bits = 0;
  if (exponent == 0x1F) {
    bits = sign | 0x7F800000u | (mantissa << 13);  // infinity or NaN
  } else if (exponent != 0) {
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa != 0) {
    // Subnormal: normalise into single precision.
    std::uint32_t e = 113;
    // Shifts until the implicit leading bit is set, lowering the exponent once per shift; it ends
    // because the mantissa is not zero. The smallest half, 0x0001, takes ten shifts, so e goes
    // from 113 to 103 and the value is 2^-24.
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --e;
    }
    bits = sign | (e << 23) | ((mantissa & 0x3FFu) << 13);
  } else {
    // Zero keeps its sign.
    bits = sign;
  }
  float out;
  // Copying the bytes reinterprets the bits without breaking the aliasing rules.
  std::memcpy(&out, &bits, sizeof out);
  return out;
}

// Samples each colour channel bilinearly and ignores alpha. The size check comes before any pixel
// access because the row pointers below rely on width x height x 4 bytes being there.
std::vector<float> preprocess_model_input(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t input_width, std::uint32_t input_height,
                                          bool imagenet_normalisation) {
  const std::size_t plane = static_cast<std::size_t>(input_width) * input_height;
  std::vector<float> out(3 * plane, 0.0f);
  if (width == 0 || height == 0 || input_width == 0 || input_height == 0 ||
      rgba.size() != static_cast<std::size_t>(width) * height * 4) {
    return out;
  }
  // Per-channel mean and deviation in RGB order, for values already scaled to 0..1: a full red of
  // 255 becomes (1 - 0.485) / 0.229, about 2.25.
  static constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
  static constexpr float kStd[3] = {0.229f, 0.224f, 0.225f};
  const float fx = aligned_factor(width, input_width);
  const float fy = aligned_factor(height, input_height);
  // Horizontal taps are the same for every row, so they are computed once.
  std::vector<Tap> xs(input_width);
  for (std::uint32_t x = 0; x < input_width; ++x) xs[x] = tap(x, fx, width);
  const std::uint8_t* p = rgba.data();
  for (std::uint32_t y = 0; y < input_height; ++y) {
    const Tap ty = tap(y, fy, height);
    const std::uint8_t* row0 = p + static_cast<std::size_t>(ty.i0) * width * 4;
    const std::uint8_t* row1 = p + static_cast<std::size_t>(ty.i1) * width * 4;
    for (std::uint32_t x = 0; x < input_width; ++x) {
      const Tap& tx = xs[x];
      for (int c = 0; c < 3; ++c) {
        const float top = row0[tx.i0 * 4 + c] * (1.0f - tx.a) + row0[tx.i1 * 4 + c] * tx.a;
        const float bottom = row1[tx.i0 * 4 + c] * (1.0f - tx.a) + row1[tx.i1 * 4 + c] * tx.a;
        float v = (top * (1.0f - ty.a) + bottom * ty.a) / 255.0f;
        if (imagenet_normalisation) v = (v - kMean[c]) / kStd[c];
        // Planes follow one another: with a 4 x 2 input a plane has 8 values, and green at x = 1,
        // y = 1 goes to 8 + 4 + 1 = 13.
        out[c * plane + static_cast<std::size_t>(y) * input_width + x] = v;
      }
    }
  }
  return out;
}

// Values are normalised on the model's grid before the resize, so a NaN cell counts as 0 instead
// of spreading into all pixels interpolated from it.
std::vector<float> postprocess_model_output(const float* values, std::size_t count, std::uint32_t grid_width,
                                            std::uint32_t grid_height, std::uint32_t width, std::uint32_t height,
                                            bool is_ben2) {
  std::vector<float> out(static_cast<std::size_t>(width) * height, 0.0f);
  if (values == nullptr || count == 0 || grid_width == 0 || grid_height == 0 || width == 0 || height == 0) return out;
  // The range is taken over all count values, including those beyond the first grid that are not
  // used for the mask.
  const MaskStats stats = mask_statistics(values, count);
  const float lo = stats.min;
  const float hi = stats.max;
  const auto normalise = [&](float v) -> float {
    if (!std::isfinite(v)) return 0.0f;
    // Stretches the range: with lo = -2 and hi = 6 the value 2 becomes 0.5. A practically flat
    // output would divide by almost nothing, so it becomes 0 throughout.
    if (is_ben2) return hi - lo > 1e-6f ? std::clamp((v - lo) / (hi - lo), 0.0f, 1.0f) : 0.0f;
    // The range of the whole output picks one rule for all its values, and the order of the tests
    // matters. A single negative value makes everything logits, so 0.5 becomes about 0.62 instead
    // of staying 0.5. With a range of 0 to 200 the value 128 becomes 128 / 255, about 0.50.
    if (lo < 0.0f) return logistic(v);
    if (hi <= 1.0f) return std::clamp(v, 0.0f, 1.0f);
    if (hi <= 255.0f) return std::clamp(v / 255.0f, 0.0f, 1.0f);
    return logistic(v);
  };
  const std::size_t cells = static_cast<std::size_t>(grid_width) * grid_height;
  std::vector<float> grid(cells, 0.0f);
  // A short output leaves the remaining cells at 0; a long one is cut after the first grid.
  for (std::size_t i = 0; i < std::min(count, cells); ++i) grid[i] = normalise(values[i]);

  const float fx = aligned_factor(grid_width, width);
  const float fy = aligned_factor(grid_height, height);
  std::vector<Tap> xs(width);
  for (std::uint32_t x = 0; x < width; ++x) xs[x] = tap(x, fx, grid_width);
  for (std::uint32_t y = 0; y < height; ++y) {
    const Tap ty = tap(y, fy, grid_height);
    const float* row0 = grid.data() + static_cast<std::size_t>(ty.i0) * grid_width;
    const float* row1 = grid.data() + static_cast<std::size_t>(ty.i1) * grid_width;
    float* dst = out.data() + static_cast<std::size_t>(y) * width;
    for (std::uint32_t x = 0; x < width; ++x) {
      const Tap& tx = xs[x];
      const float top = row0[tx.i0] * (1.0f - tx.a) + row0[tx.i1] * tx.a;
      const float bottom = row1[tx.i0] * (1.0f - tx.a) + row1[tx.i1] * tx.a;
      dst[x] = std::clamp(top * (1.0f - ty.a) + bottom * ty.a, 0.0f, 1.0f);
    }
  }
  return out;
}

// An empty hook turns the injection off again.
void set_inference_failure_for_testing(InferenceFailureHook hook) {
  std::lock_guard<std::mutex> lock(hook_mutex());
  failure_hook() = std::move(hook);
}

bool run_ben2_tiled_inference(const AiModelDescriptor& descriptor, const CachedOnnxSession& session,
                              const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                              const BackgroundRemovalSettings& settings, const std::optional<std::string>& pass_name,
                              std::uint64_t tile_index, std::uint64_t tile_count, std::int32_t offset_x,
                              std::int32_t offset_y, std::vector<float>& mask, std::string* error) {
  if (cancelled(settings)) return fail(error, kCancelled);
  // Selects both the input scaling and the output mapping, which have to match the model.
  const bool is_ben2 = descriptor.id == "ben2";
  std::vector<float> input =
      preprocess_model_input(rgba, width, height, session.input_width, session.input_height, !is_ben2);
  // Cancellation is checked before the preprocessing, after it, and again after the wait for the
  // GPU. It is not checked once the run has started, so a later cancel does not stop this pass.
  if (cancelled(settings)) return fail(error, kCancelled);

  const std::string pass = pass_name.value_or("single");
  const std::string tile = std::to_string(tile_index) + "/" + std::to_string(tile_count);
  if (pass != "tile") {
    Logger::info("Background removal AI ", pass, " pass started: device=", session.execution_device,
                 " source=", width, "x", height, " input=", session.input_width, "x", session.input_height);
  }
  Logger::debug("Background removal ONNX inference start: model=", descriptor.name, " provider=", descriptor.id,
                " requested_device=", session.requested_device, " execution_provider=", session.execution_provider,
                " execution_device=", session.execution_device, " pass=", pass, " tile=", tile,
                " offset=", offset_x, ",", offset_y, " source=", width, "x", height,
                " tensor=", session.input_width, "x", session.input_height, " input_values=", input.size());

  const OrtApi* api = bound_onnx_runtime_api();
  if (api == nullptr) throw OnnxRuntimeError("the runtime is not loaded");
  OrtOwned<OrtMemoryInfo> memory(api, &OrtApi::ReleaseMemoryInfo);
  check_onnx(api, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, memory.out()));
  OrtOwned<OrtValue> input_value(api, &OrtApi::ReleaseValue);
  // The tensor wraps the vector's memory without copying it. The input must therefore stay alive
  // and keep its size until the run is over; it is declared before input_value and so outlives it.
  check_onnx(api, api->CreateTensorWithDataAsOrtValue(memory.get(), input.data(), input.size() * sizeof(float),
                                                      session.input_shape.data(), session.input_shape.size(),
                                                      ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, input_value.out()));

  // GPU passes of all threads run one at a time; the input above is made
  // before waiting, so a waiting pass overlaps the running one.
  std::unique_lock<std::mutex> gpu_lock(gpu_inference_mutex(), std::defer_lock);
  // Passes on other providers skip the lock. Once taken it is held until the function returns, so
  // the output is also copied, post-processed and released before the next GPU pass starts.
  if (session.execution_provider == kWindowsMlExecutionProvider) gpu_lock.lock();
  if (cancelled(settings)) return fail(error, kCancelled);

  OrtOwned<OrtRunOptions> run_options(api, &OrtApi::ReleaseRunOptions);
  check_onnx(api, api->CreateRunOptions(run_options.out()));
  // Thrown at the point where the real run would fail, with the GPU lock already held, so the same
  // cleanup is exercised.
  if (const auto injected = injected_failure(pass, tile_index)) throw OnnxRuntimeError(*injected);
  const char* input_names[] = {session.input_name.c_str()};
  const char* output_names[] = {session.output_name.c_str()};
  const OrtValue* inputs[] = {input_value.get()};
  OrtOwned<OrtValue> output(api, &OrtApi::ReleaseValue);
  const auto started = std::chrono::steady_clock::now();
  // The output handle goes in empty, which leaves allocating the result to the runtime.
  check_onnx(api, api->Run(session.session, run_options.get(), input_names, inputs, 1, output_names, 1, output.out()));
  const auto inference_ms =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count() /
      1000000;

  int is_tensor = 0;
  // The null test comes first so that IsTensor is not asked about a missing value.
  if (output.get() != nullptr) check_onnx(api, api->IsTensor(output.get(), &is_tensor));
  if (output.get() == nullptr || is_tensor == 0) return fail(error, "AI model did not return a tensor mask.");
  OrtOwned<OrtTensorTypeAndShapeInfo> info(api, &OrtApi::ReleaseTensorTypeAndShapeInfo);
  check_onnx(api, api->GetTensorTypeAndShape(output.get(), info.out()));
  ONNXTensorElementDataType element = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  check_onnx(api, api->GetTensorElementType(info.get(), &element));
  if (element != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT && element != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16) {
    return fail(error, "AI model output must be a float or float16 mask.");
  }
  std::size_t rank = 0;
  check_onnx(api, api->GetDimensionsCount(info.get(), &rank));
  std::vector<std::int64_t> dims(rank);
  if (rank != 0) check_onnx(api, api->GetDimensions(info.get(), dims.data(), rank));
  // A dimension that is zero, negative or too large for 32 bits is replaced by the session's input
  // side.
  const auto side = [](std::int64_t d, std::uint32_t fallback) {
    return d >= 1 && d <= 4294967295LL ? static_cast<std::uint32_t>(d) : fallback;
  };
  std::uint32_t grid_height = session.input_height;
  std::uint32_t grid_width = session.input_width;
  // The last two dimensions are read as height and width, and leading ones are ignored: [1, 1,
  // 256, 512] is a grid 512 wide and 256 high. With a lower rank the grid is assumed to have the
  // input's size.
  if (rank >= 2) {
    grid_height = side(dims[rank - 2], session.input_height);
    grid_width = side(dims[rank - 1], session.input_width);
  }
  std::size_t count = 0;
  check_onnx(api, api->GetTensorShapeElementCount(info.get(), &count));
  void* data = nullptr;
  check_onnx(api, api->GetTensorMutableData(output.get(), &data));
  std::vector<float> values(count);
  if (count != 0 && data != nullptr) {
    if (element == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
      std::memcpy(values.data(), data, count * sizeof(float));
    } else {
      // Half floats arrive as raw 16-bit patterns and are widened one by one.
      const auto* halves = static_cast<const std::uint16_t*>(data);
      for (std::size_t i = 0; i < count; ++i) values[i] = half_to_float(halves[i]);
    }
  }

  const MaskStats stats = mask_statistics(values.data(), values.size());
  if (pass == "tile") {
    Logger::info("Background removal AI tile ", tile, " done: ", inference_ms, "ms");
  } else {
    Logger::info("Background removal AI ", pass, " pass done: ", inference_ms, "ms");
  }
  Logger::debug("Background removal ONNX inference output: model=", descriptor.name,
                " execution_provider=", session.execution_provider, " execution_device=", session.execution_device,
                " pass=", pass, " tile=", tile, " output_shape=", shape_text(dims), " values=", count,
                " finite=", stats.finite, " nonfinite=", stats.nonfinite, " min=", stats.min, " max=", stats.max,
                " mean=", stats.mean, " inference_ms=", inference_ms);
  // An output without elements ends here too, as its finite count is 0. An output that is only
  // partly non-finite goes on, and its bad cells become 0.
  if (stats.finite == 0) {
    Logger::warn("Background removal ONNX inference rejected invalid output: model=", descriptor.name,
                 " provider=", descriptor.id, " execution_provider=", session.execution_provider,
                 " execution_device=", session.execution_device, " pass=", pass, " tile=", tile,
                 " nonfinite=", stats.nonfinite);
    return fail(error, "AI model output mask has no finite values; model/runtime output is invalid.");
  }
  std::vector<float> result =
      postprocess_model_output(values.data(), values.size(), grid_width, grid_height, width, height, is_ben2);
  if (result.size() != static_cast<std::size_t>(width) * height) return fail(error, "AI model output mask resize failed.");
  const MaskStats final_stats = mask_statistics(result.data(), result.size());
  Logger::debug("Background removal ONNX probability mask: model=", descriptor.name,
                " execution_device=", session.execution_device, " pass=", pass, " tile=", tile,
                " pixels=", result.size(), " finite=", final_stats.finite, " nonfinite=", final_stats.nonfinite,
                " min=", final_stats.min, " max=", final_stats.max, " mean=", final_stats.mean);
  // The caller's mask is replaced only here, so a pass that fails or throws leaves its old content
  // in place.
  mask = std::move(result);
  return true;
}

}  // namespace qor
