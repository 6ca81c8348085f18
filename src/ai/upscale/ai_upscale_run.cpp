/*
 * Runs an outside upscaler on one image, model by model and device by device, until an attempt
 * gives a usable PNG. What can be refused cheaply (a cancelled request, a runtime that was not
 * found, empty paths, an output too large) is settled before the first process starts. An attempt
 * succeeds when attempt_message accepts the process result and its file and the post-processing
 * then reports no message. A failed attempt deletes its output and hands over to the next, while a
 * cancelled one ends the run.
 */
#include "ai/upscale/ai_upscale_run.h"

#include "ai/upscale/ai_upscale_device_attempts.h"
#include "ai/upscale/realesrgan_runtime.h"
#include "core/logger.h"
#include "imaging/image_front.h"
#include "platform/process_runner.h"

#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

namespace qor {
namespace {

constexpr const char* kCancelled = "AI upscale cancelled.";
// Bounds the length of the final message; the log still gets a warning for each failed attempt.
constexpr std::size_t kListedAttemptFailures = 4;

// The callback is optional, and calling an empty std::function throws, so it is tested first.
bool cancel_requested(const AiUpscaleRequest& request) {
  return request.cancel_requested && request.cancel_requested();
}

// Returns an empty string when the attempt is usable. The order decides which cause is named: the
// file is opened only after a run with no cancel, runner error, timeout or non-zero exit code.
std::string attempt_message(const ProcessRunResult& run, const AiUpscaleRequest& attempt,
                            const ImageProcessingSettings& settings) {
  if (run.cancelled) return kCancelled;
  if (!run.error.empty()) return "RealESRGAN process failed: " + run.error;
  if (run.timed_out) {
    return "AI upscale timed out after " + std::to_string(settings.ai_upscale_timeout_seconds) + " seconds.";
  }
  if (run.exit_code != 0) {
    return "RealESRGAN exited with code " + realesrgan_exit_code_text(static_cast<std::int32_t>(run.exit_code)) +
           ".";
  }
  std::string error;
  if (!check_realesrgan_output(attempt.output_path, attempt.max_output_pixels, attempt.max_output_side_px, &error)) {
    return error;
  }
  return {};
}

}  // namespace

// Tests go from cheap to costly: existence, byte size, header dimensions, then a decode. The
// exceptions of the image readers become a false result with a text.
bool check_realesrgan_output(const std::string& path, std::uint64_t max_pixels, std::uint32_t max_side,
                             std::string* error) {
  const auto fail = [error](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  std::error_code ec;
  const std::filesystem::path file(path);
  // The error_code overload reports a file system failure as "does not exist" instead of throwing.
  const bool exists = !path.empty() && std::filesystem::exists(file, ec);
  if (!exists) return fail("RealESRGAN did not create a non-empty output file.");
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  // If the size cannot be read the file is not rejected here; the probe below decides.
  if (!ec && size == 0) return fail("RealESRGAN did not create a non-empty output file.");
  try {
    const ImageProbeInfo info = probe_image_info(path);
    if (info.width == 0 || info.height == 0) return fail("RealESRGAN output PNG has empty dimensions.");
    // The scale is 1 because the file is already enlarged: its own width and height are held
    // against the limits.
    const AiUpscaleOutputPlan plan = plan_ai_upscale_output(info.width, info.height, 1, max_pixels, max_side);
    if (!plan.ok) return fail("RealESRGAN output PNG exceeds the safe size limit: " + plan.message);
    const DecodedRgbaImage reduced = decode_image_rgba_scaled(path, kRealEsrganCheckDecodeSize, nullptr, false);
    // Alpha is the fourth byte of each pixel, at 3, 7, 11 and so on. One non-zero value is enough
    // to pass; a reduced image with no pixels fails too.
    for (std::size_t i = 3; i < reduced.pixels.size(); i += 4) {
      if (reduced.pixels[i] != 0) return true;
    }
    return fail("RealESRGAN output PNG is fully transparent; Vulkan upscale failed.");
  } catch (const std::exception& e) {
    return fail(std::string("RealESRGAN output is not a readable PNG: ") + e.what());
  } catch (...) {
    return fail("RealESRGAN output is not a readable PNG.");
  }
}

// The outer try turns exceptions from any step into a failed result, so callers need only read the
// result.
AiUpscaleRunResult run_ai_upscale(const AiUpscaleRequest& request) {
  AiUpscaleRunResult result;
  try {
    // Built before the checks so that an early refusal also carries a command line. It has its own
    // try because a failure here must not stop the run.
    result.command_line = build_command_line(build_realesrgan_command(request));
  } catch (...) {
    result.command_line.clear();  // only shown in logs
  }
  result.model = request.model.empty() ? std::string(kDefaultAiUpscaleModel) : request.model;
  result.gpu_id = request.gpu_id;
  result.gpu_pinned = request.gpu_id >= 0;

  try {
    if (cancel_requested(request)) {
      result.cancelled = true;
      result.message = kCancelled;
      return result;
    }
    const ImageProcessingSettings settings = normalize_image_processing_settings(request.settings);
    if (!request.runtime.found) {
      result.message =
          request.runtime.error.empty() ? std::string("RealESRGAN runtime is not available.") : request.runtime.error;
      return result;
    }
    if (request.input_path.empty() || request.output_path.empty()) {
      result.message = "AI upscale input or output path is empty.";
      return result;
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string error;
    if (!read_upscale_source_dimensions(request, width, height, error)) {
      result.message = error;
      return result;
    }
    // This plan limits the final size. For example, 6000 x 6000 at scale 4 gives 24000 x 24000, or
    // 576,000,000 pixels: within the default limit of 1,024,000,000 but above the 512,000,000 that
    // can be post-processed, so the next check refuses it if post-processing is wanted.
    const AiUpscaleOutputPlan plan =
        plan_ai_upscale_output(width, height, request.scale, request.max_output_pixels, request.max_output_side_px);
    if (!plan.ok) {
      result.message = plan.message;
      return result;
    }
    // An output too large for the in-memory post-processing would be kept
    // without the transparency the settings or the source ask for, so it is
    // refused before the upscaler spends minutes on it.
    if (!ai_upscale_post_process_fits(plan.output_pixels) &&
        ai_upscale_post_process_wanted(request.input_path, settings)) {
      result.message = "AI upscale post-process skipped for large output " + std::to_string(plan.output_width_px) +
                       "x" + std::to_string(plan.output_height_px) +
                       ": output exceeds in-memory post-process limit.";
      Logger::warn(result.message);
      return result;
    }

    const std::vector<std::string> models = ai_upscale_model_candidates(request);
    const std::vector<AiUpscaleDeviceAttempt> attempts = ai_upscale_device_attempts(request, settings);
    std::vector<std::string> failures;
    // The model is the outer loop: a model is tried on all devices before the next model gets a
    // turn.
    for (const std::string& model : models) {
      for (const AiUpscaleDeviceAttempt& device : attempts) {
        if (cancel_requested(request)) {
          result.cancelled = true;
          result.message = kCancelled;
          return result;
        }
        // Each attempt works on a copy with one model and one device. Fallback and probing are
        // switched off in it because these loops already walk through the alternatives.
        AiUpscaleRequest attempt = request;
        attempt.model = model;
        // With -1, build_realesrgan_command leaves out the "-g" argument.
        attempt.gpu_id = device.pinned ? device.gpu_id : -1;
        attempt.allow_default_model_fallback = false;
        attempt.auto_probe_gpus = false;
        const std::string device_text = device_attempt_text(device);
        // A file left from an earlier run or attempt would otherwise pass the output check
        // although this process wrote nothing.
        remove_file_quietly(attempt.output_path);
        Logger::debug("AI upscale attempt: model=", model, ", scale=", request.scale, ", device=", device_text,
                      ", output_px=", plan.output_width_px, "x", plan.output_height_px, ".");

        const ProcessRunRequest command = build_realesrgan_command(attempt);
        const ProcessRunResult run = ProcessRunner().run(command);
        AiUpscaleRunResult current;
        current.timed_out = run.timed_out;
        current.cancelled = run.cancelled;
        current.exit_code = static_cast<std::int32_t>(run.exit_code);
        current.elapsed_ms = static_cast<std::int64_t>(run.elapsed_ms);
        current.command_line = run.command_line;
        current.model = attempt.model;
        current.gpu_id = attempt.gpu_id;
        current.gpu_pinned = device.pinned;
        current.message = attempt_message(run, attempt, settings);
        if (current.cancelled) {
          current.message = kCancelled;
          remove_file_quietly(attempt.output_path);
          return current;
        }
        if (current.message.empty()) {
          // Reached only with a checked PNG, which is rewritten in place; a failure here counts
          // against the attempt like a failed process.
          current.message = post_process_ai_upscale_output(attempt.input_path, attempt.output_path, settings,
                                                           request.item_effects)
                                .message;
        }
        if (!current.message.empty()) {
          failures.push_back(device_text + ": " + current.message);
          Logger::warn("AI upscale attempt failed: model=", model, ", scale=", request.scale,
                       ", device=", device_text, ", error=", current.message);
          remove_file_quietly(attempt.output_path);
          // The last failed attempt becomes the result, so its exit code, command line, model and
          // device are what the caller sees if nothing succeeds.
          result = std::move(current);
          continue;
        }
        current.ok = true;
        Logger::info("AI upscale completed in ", current.elapsed_ms, "ms: model=", model, ", device=", device_text,
                     ", ", attempt.input_path, " -> ", attempt.output_path);
        return current;
      }
    }
    // Still empty only when there was no model or no device to try.
    if (result.message.empty()) result.message = "AI upscale failed.";
    if (!failures.empty()) {
      std::string text = "AI upscale failed on all attempted Vulkan devices. Last error: " + result.message +
                         " Attempts:";
      // With two models and three devices, six failures are possible: the first four are listed,
      // while "Last error" above quotes the sixth.
      for (std::size_t i = 0; i < failures.size() && i < kListedAttemptFailures; ++i) text += " [" + failures[i] + "]";
      result.message = std::move(text);
    }
    result.ok = false;
  } catch (const std::exception& e) {
    result.ok = false;
    result.message = std::string("AI upscale failed: ") + e.what();
  } catch (...) {
    result.ok = false;
    result.message = "AI upscale failed.";
  }
  return result;
}

}  // namespace qor
