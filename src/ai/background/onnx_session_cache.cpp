/*
 * Hands out shared ONNX Runtime sessions from a map keyed by model path, "|" and device request,
 * and creates those it lacks. A request first checks the model file and loads the pack's runtime,
 * then takes the cache mutex and looks for a usable session before it creates one. The mutex is
 * held during creation too, so a second request for the same model waits and then finds the
 * finished session. Creation reports refusals and runtime errors by exception, and
 * get_cached_onnx_session turns them into a null handle with a text. Clearing only drops the map's
 * handles, so sessions in use survive it.
 */
#include "ai/background/onnx_session_cache.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "ai/background/ai_pack.h"
#include "ai/background/gpu_adapters.h"
#include "ai/background/gpu_device_request.h"
#include "ai/background/onnx_runtime_api.h"
#include "ai/background/onnx_runtime_calls.h"
#include "ai/background/onnx_runtime_loader.h"
#include "core/logger.h"
#include "core/stopwatch.h"
#include "platform/usable_cores.h"

namespace qor {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRuntimeNotInstalled = "AI pack Windows ML runtime is not installed.";
// The pack's runtime is loaded, but the build it ships has no GPU provider.
constexpr const char* kNoGpuProvider = "AI pack ONNX Runtime has no GPU execution provider on this platform.";

// The mutex guards both the map and the environment. Several keys may share one session, so the
// number of keys can exceed the number of sessions.
struct SessionCache {
  std::mutex mutex;
  std::unordered_map<std::string, CachedOnnxSessionHandle> sessions;
  OrtEnv* environment = nullptr;  // made with the first session, never released
};

// Never destroyed: sessions may still be released by other threads while the
// process ends, and the runtime itself is never unloaded.
SessionCache& cache() {
  static SessionCache* instance = new SessionCache;
  return *instance;
}

// A model the inference cannot feed; the text is the whole error.
class ModelRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Copies a name the runtime allocated and frees its buffer.
template <class Fetch>
std::string read_name(const OrtApi* api, OrtAllocator* allocator, Fetch fetch) {
  char* raw = nullptr;
  check_onnx(api, fetch(&raw));
  if (raw == nullptr) return {};
  struct Freed {
    const OrtApi* api;
    OrtAllocator* allocator;
    char* raw;
    ~Freed() {
      // A destructor must not throw, so a failed free only has its status released.
      if (OrtStatus* status = api->AllocatorFree(allocator, raw)) api->ReleaseStatus(status);
    }
  } freed{api, allocator, raw};
  // The string is copied before `freed` is destroyed, so the buffer is still valid here, and it is
  // freed even if the copy throws.
  return std::string(raw);
}

std::string available_providers(const OrtApi* api) {
  char** list = nullptr;
  int count = 0;
  check_onnx(api, api->GetAvailableProviders(&list, &count));
  std::string joined;
  for (int i = 0; i < count; ++i) {
    if (!joined.empty()) joined += ",";
    joined += list[i] != nullptr ? list[i] : "";
  }
  // The names are already copied into `joined`, so the list can go back to the runtime, with the
  // same count it came with.
  if (list != nullptr) check_onnx(api, api->ReleaseAvailableProviders(list, count));
  return joined.empty() ? "none" : joined;
}

// {1, 3, 1024, 1024} becomes "[1x3x1024x1024]".
std::string session_shape_text(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i != 0) text += "x";
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

std::string candidates_text(const std::vector<std::int32_t>& candidates) {
  std::string text;
  for (const std::int32_t index : candidates) {
    if (!text.empty()) text += ",";
    text += "gpu" + std::to_string(index);
  }
  return text;
}

bool same_folder(const std::string& a, const std::string& b) {
  std::error_code ec;
  // Compares the folders themselves, so a symbolic link to a pack matches its target. When the
  // file system cannot answer, for example because a folder does not exist, only the normalized
  // spellings are compared.
  if (fs::equivalent(fs::path(a), fs::path(b), ec) && !ec) return true;
  return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
}

// Why no GPU can serve the request when it has no candidates.
std::string no_candidate_reason(const std::string& requested, const std::vector<GpuAdapterInfo>& adapters) {
  return gpu_request_refusal(requested, adapters);
}

void log_hit(const char* kind, const AiModelDescriptor& descriptor, const std::string& requested,
             const CachedOnnxSession& session) {
  Logger::debug("Background removal ONNX session cache ", kind, ": model=", descriptor.name,
                " requested_device=", requested, " execution_provider=", session.execution_provider,
                " execution_device=", session.execution_device);
}

void log_ignored(const std::string& requested, const CachedOnnxSession& session) {
  Logger::warn("Background removal ONNX session cache ignored: requested_device=", requested,
               " execution_device=", session.execution_device, " reason=GPU is no longer compatible for this request");
}

// One thread per usable core of the process (at least one).
int session_thread_count() {
  const std::uint32_t cores = usable_core_count();
  // A count of 0 becomes 1 and 300 becomes 256, so the conversion to int cannot overflow.
  return static_cast<int>(std::clamp<std::uint32_t>(cores, 1u, 256u));
}

// Lives for one call only, as it refers to the caller's descriptor. The candidates stay empty
// unless the GPU is allowed.
struct Request {
  const AiModelDescriptor& descriptor;
  std::string requested;
  bool gpu_allowed = false;
  std::vector<std::int32_t> candidates;
};

// Step by step as the cache promises: CPU or GPU options, the environment, the
// session and the checks of its first input. Runs under the cache mutex.
CachedOnnxSessionHandle create_session(const OrtApi* api, const Request& request, SessionCache& state,
                                       std::string& error) {
  const auto started = std::chrono::steady_clock::now();
  const AiModelDescriptor& descriptor = request.descriptor;
  const std::string providers = available_providers(api);

  // These three values describe the CPU and change together, once a GPU candidate has been
  // accepted. A gpu_device_id below 0 therefore means that no GPU was taken.
  std::string provider = kCpuExecutionProvider;
  std::string device = "cpu";
  std::int32_t gpu_device_id = -1;
  OrtOwned<OrtSessionOptions> options(api, &OrtApi::ReleaseSessionOptions);
  check_onnx(api, api->CreateSessionOptions(options.out()));
  check_onnx(api, api->SetSessionGraphOptimizationLevel(options.get(), ORT_ENABLE_ALL));
  // Left alone, the runtime's pool takes a thread per processor of the
  // machine, also those outside the process's affinity mask or cgroup quota.
  const int threads = session_thread_count();
  check_onnx(api, api->SetIntraOpNumThreads(options.get(), threads));

  std::string reason;
  const AppendDirectmlProviderFn append = directml_provider_append();
  if (request.gpu_allowed && append != nullptr) {
    // The adapter list serves only the log, the refusal text and the device label; the indices to
    // try come from the request's candidates.
    const std::vector<GpuAdapterInfo> adapters = enumerate_dxgi_adapters();
    const std::string devices = describe_gpu_adapters(adapters);
    if (request.candidates.empty()) {
      reason = no_candidate_reason(request.requested, adapters);
      Logger::warn("Background removal GPU unavailable: ", reason, " devices=", devices);
    } else {
      Logger::info("Background removal GPU selected: requested=", request.requested,
                   " candidates=", candidates_text(request.candidates), " devices=", devices);
    }
    // Tries the candidates in their given order and stops at the first one accepted. Each gets
    // fresh options, so a rejected attempt leaves no trace in the CPU options, which are still
    // needed if all of them fail.
    for (const std::int32_t index : request.candidates) {
      OrtOwned<OrtSessionOptions> gpu_options(api, &OrtApi::ReleaseSessionOptions);
      bool rejected = false;
      try {
        check_onnx(api, api->CreateSessionOptions(gpu_options.out()));
        check_onnx(api, api->SetSessionGraphOptimizationLevel(gpu_options.get(), ORT_ENABLE_ALL));
        check_onnx(api, api->SetIntraOpNumThreads(gpu_options.get(), threads));
        // The DirectML provider supports neither parallel execution nor memory patterns, so both
        // are switched off before it is appended.
        check_onnx(api, api->SetSessionExecutionMode(gpu_options.get(), ORT_SEQUENTIAL));
        check_onnx(api, api->DisableMemPattern(gpu_options.get()));
        if (OrtStatus* status = append(gpu_options.get(), index)) {
          // The message has to be read before the status is released, because it belongs to the
          // status.
          const std::string message = onnx_status_text(api, status);
          api->ReleaseStatus(status);
          reason = message.empty() ? "unknown Windows ML GPU error" : message;
          rejected = true;
        }
      } catch (const OnnxRuntimeError& e) {
        reason = e.what();
        rejected = true;
      }
      if (rejected) {
        Logger::warn("Background removal ONNX Windows ML GPU candidate rejected: requested_device=", request.requested,
                     " gpu_device_id=", index, " error=", reason);
        continue;
      }
      // The accepted options take the place of the CPU ones, which now sit in gpu_options and are
      // released at the end of this pass.
      options.swap(gpu_options);
      provider = kWindowsMlExecutionProvider;
      // The list was read separately from the candidates, so the index may be absent from it; the
      // label is then plain, such as "gpu1".
      const auto it = std::find_if(adapters.begin(), adapters.end(), [&](const GpuAdapterInfo& a) { return a.index == index; });
      device = it != adapters.end() ? gpu_adapter_label(*it) : "gpu" + std::to_string(index);
      gpu_device_id = index;
      break;
    }
  }
  // With an append entry the reason was set above, either by the empty candidate list or by the
  // last rejection. This covers the runtime without that entry.
  if (request.gpu_allowed && append == nullptr && reason.empty()) reason = kNoGpuProvider;
  if (request.gpu_allowed && gpu_device_id < 0) {
    // A request that names the GPU fails rather than run on the CPU unnoticed. The other request
    // that allows a GPU, "auto", goes on with the untouched CPU options.
    if (is_gpu_device_request(request.requested)) {
      error = "Windows ML GPU execution provider is not available: " + reason;
      Logger::warn("Background removal ONNX Windows ML GPU requested but unavailable. available_providers=", providers,
                   " error=", reason);
      return nullptr;
    }
    Logger::warn("Background removal ONNX Windows ML GPU unavailable; falling back to CPU: ", reason);
  }

  if (state.environment == nullptr) {
    // Stored in the cache only after both calls succeeded. If either throws, the new environment
    // is released, the cache keeps null and the next request tries again.
    OrtOwned<OrtEnv> environment(api, &OrtApi::ReleaseEnv);
    check_onnx(api, api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "zelvo_background_removal", environment.out()));
    check_onnx(api, api->SetLanguageProjection(environment.get(), ORT_PROJECTION_CPLUSPLUS));
    state.environment = environment.release();
  }

  // The session is written straight into its owner, so if one of the checks below throws, the
  // destructor of CachedOnnxSession releases it.
  auto created = std::make_shared<CachedOnnxSession>();
  check_onnx(api, api->CreateSession(state.environment, descriptor.model_path.c_str(), options.get(), &created->session));
  const OrtSession* session = created->session;

  std::size_t input_count = 0;
  std::size_t output_count = 0;
  check_onnx(api, api->SessionGetInputCount(session, &input_count));
  check_onnx(api, api->SessionGetOutputCount(session, &output_count));
  // The names and the type are read at index 0, so there must be at least one of each. Further
  // inputs and outputs are accepted but not looked at.
  if (input_count == 0 || output_count == 0) throw ModelRefused("AI model has no input or output tensors.");

  OrtAllocator* allocator = nullptr;
  check_onnx(api, api->GetAllocatorWithDefaultOptions(&allocator));
  created->input_name =
      read_name(api, allocator, [&](char** out) { return api->SessionGetInputName(session, 0, allocator, out); });
  created->output_name =
      read_name(api, allocator, [&](char** out) { return api->SessionGetOutputName(session, 0, allocator, out); });

  OrtOwned<OrtTypeInfo> type_info(api, &OrtApi::ReleaseTypeInfo);
  check_onnx(api, api->SessionGetInputTypeInfo(session, 0, type_info.out()));
  // This is a view into type_info, not an object of its own: it is not released, and type_info
  // must outlive the dimension queries below. For an input that is not a tensor it is null, the
  // element type stays undefined and the model is refused.
  const OrtTensorTypeAndShapeInfo* tensor = nullptr;
  check_onnx(api, api->CastTypeInfoToTensorInfo(type_info.get(), &tensor));
  ONNXTensorElementDataType element = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  if (tensor != nullptr) check_onnx(api, api->GetTensorElementType(tensor, &element));
  if (element != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) throw ModelRefused("AI model input must be a float RGB tensor.");
  std::size_t rank = 0;
  check_onnx(api, api->GetDimensionsCount(tensor, &rank));
  std::vector<std::int64_t> dims(rank);
  if (rank != 0) check_onnx(api, api->GetDimensions(tensor, dims.data(), rank));
  if (rank != 4) throw ModelRefused("AI model input must be a 4D NCHW RGB tensor.");
  // A negative dimension is a free one, so -1 passes as well as 3, while 1 or 0 is refused.
  if (dims[1] != 3 && dims[1] >= 0) throw ModelRefused("AI model input must use NCHW layout with 3 RGB channels.");

  // A free (or absurd) side takes the descriptor's size.
  const auto side = [](std::int64_t dim, std::uint32_t fallback) {
    // With a descriptor height of 1024, a model height of 512 gives 512, while -1 or 0 gives 1024.
    // The upper bound is the largest 32-bit value, so the cast cannot truncate.
    return dim >= 1 && dim <= 4294967295LL ? static_cast<std::uint32_t>(dim) : fallback;
  };
  const std::uint32_t height = side(dims[2], descriptor.input_height);
  const std::uint32_t width = side(dims[3], descriptor.input_width);
  // Reached with a zero only when the model leaves a side free and the descriptor has no size for
  // it either.
  if (width == 0 || height == 0) throw ModelRefused("AI model input size is not configured.");
  // A side of exactly 8192 is still accepted. The check comes after the fallback, so it also
  // covers sizes from the descriptor.
  if (width > kMaxAiModelInputSide || height > kMaxAiModelInputSide) {
    throw ModelRefused("AI model input size is not supported: " + std::to_string(width) + "x" + std::to_string(height) +
                       ".");
  }

  created->requested_device = request.requested;
  created->execution_provider = provider;
  created->execution_device = device;
  created->gpu_device_id = gpu_device_id;
  created->available_providers = providers;
  created->input_width = width;
  created->input_height = height;
  // NCHW order puts height before width. Free dimensions are replaced by the sizes chosen above,
  // so the shape holds concrete numbers only.
  created->input_shape = {1, 3, static_cast<std::int64_t>(height), static_cast<std::int64_t>(width)};

  const auto load_ms = elapsed_ms_since(started);
  Logger::info("Background removal AI session ready: model=", descriptor.name, " device=", device,
               " provider=", provider, " input=", width, "x", height, " load_ms=", load_ms);
  Logger::debug("Background removal ONNX session details: model=", descriptor.name,
                " requested_device=", request.requested, " available_providers=", providers,
                " input=", created->input_name, " input_shape=", session_shape_text(created->input_shape),
                " output=", created->output_name, " path=", descriptor.model_path);
  return created;
}

}  // namespace

CachedOnnxSession::~CachedOnnxSession() {
  // The pointer is still null when creation failed before a session existed. Otherwise the session
  // is released through the table bound at this moment, not one remembered from its creation.
  if (session == nullptr) return;
  if (const OrtApi* api = bound_onnx_runtime_api()) api->ReleaseSession(session);
}

std::string ai_pack_runtime_root_for_model(const std::string& model_path) {
  const std::string root = ai_pack_root_from_model_path(model_path);
  const std::vector<AiPackCandidate> packs = ai_pack_candidate_dirs("");
  if (!root.empty()) {
    // The folder derived from the model path counts only if it matches a known pack location;
    // otherwise the search goes on to the installed pack.
    for (const auto& pack : packs) {
      if (same_folder(pack.dir, root)) return root;
    }
  }
  // Any other model uses the installed pack's runtime. A legacy model has no
  // pack folder, so it has no runtime either.
  const AiPackStatus status = query_ai_pack_status("");
  if (!status.installed || status.source == "legacy_model_directory") return {};
  return status.pack_dir;
}

// Looks in a fixed order: the exact key, then any session of this model on a candidate GPU, then
// for "auto" the "gpu" and "cpu" keys, and last a new session. The runtime is loaded before the
// lookup, so even a cached session is returned only if its pack's runtime can be served.
CachedOnnxSessionHandle get_cached_onnx_session(const AiModelDescriptor& descriptor, const std::string& device_request,
                                                std::string* error) {
  std::string failure;
  const auto fail = [&](std::string text) -> CachedOnnxSessionHandle {
    if (error != nullptr) *error = std::move(text);
    return nullptr;
  };
  if (error != nullptr) error->clear();
  try {
    // The normalized request becomes part of the key, so spellings that normalize alike share one
    // entry.
    Request request{descriptor, normalize_gpu_device_request(device_request.empty() ? descriptor.device : device_request),
                    false, {}};
    const std::string& model_path = descriptor.model_path;
    if (!is_regular_file_path(model_path)) return fail("AI background removal model file is missing.");

    const std::string root = ai_pack_runtime_root_for_model(model_path);
    if (root.empty()) return fail(kRuntimeNotInstalled);
    std::string load_error;
    if (!load_ai_pack_onnx_runtime(root, &load_error)) return fail(load_error.empty() ? kRuntimeNotInstalled : load_error);
    const OrtApi* api = bound_onnx_runtime_api();
    if (api == nullptr) return fail(kRuntimeNotInstalled);

    SessionCache& state = cache();
    std::lock_guard<std::mutex> lock(state.mutex);
    // The separator belongs to the prefix, so the keys of "a.onnx" do not match those of
    // "a.onnx2".
    const std::string prefix = model_path + "|";
    const std::string key = prefix + request.requested;
    request.gpu_allowed = request.requested == "auto" || is_gpu_device_request(request.requested);
    // Asked again on each call that allows a GPU, so cached sessions are measured against the
    // current candidates rather than those of their creation.
    if (request.gpu_allowed) request.candidates = gpu_candidate_indices(request.requested);
    const auto candidate = [&](std::int32_t index) {
      return index >= 0 && std::find(request.candidates.begin(), request.candidates.end(), index) != request.candidates.end();
    };
    const auto gpu_session = [](const CachedOnnxSession& s) { return s.execution_provider == kWindowsMlExecutionProvider; };
    // Only a GPU session can become unusable, namely when its adapter is no longer a candidate:
    // with candidates {0}, a session on GPU 1 is passed over. CPU sessions and requests that do
    // not allow a GPU always pass.
    const auto compatible = [&](const CachedOnnxSession& s) {
      return !request.gpu_allowed || !gpu_session(s) || candidate(s.gpu_device_id);
    };

    if (const auto it = state.sessions.find(key); it != state.sessions.end()) {
      if (compatible(*it->second)) {
        log_hit("hit", descriptor, request.requested, *it->second);
        return it->second;
      }
      log_ignored(request.requested, *it->second);
      // Removes this key only. Other keys and callers may still hold the session, which lives
      // until the last of them lets go.
      state.sessions.erase(it);
    }
    if (!request.candidates.empty()) {
      for (const auto& [cached_key, session] : state.sessions) {
        // A match may sit under any key of this model: "gpu" can reuse a session first made for
        // "gpu1" if 1 is a candidate.
        if (cached_key.rfind(prefix, 0) != 0 || !gpu_session(*session) || !candidate(session->gpu_device_id)) continue;
        CachedOnnxSessionHandle found = session;
        // Stores the session under the requested key too, so the next call hits it directly. The
        // insertion may rehash the map and invalidate the loop's iterator, so the loop must not
        // continue after it.
        state.sessions[key] = found;
        log_hit("alias hit", descriptor, request.requested, *found);
        return found;
      }
    }
    if (request.requested == "auto") {
      if (const auto it = state.sessions.find(prefix + "gpu"); it != state.sessions.end()) {
        if (compatible(*it->second)) {
          log_hit("hit", descriptor, "auto", *it->second);
          return it->second;
        }
        log_ignored("auto", *it->second);
        state.sessions.erase(it);
      }
      // A session made for "cpu" also answers "auto", even if there are GPU candidates, so no GPU
      // session is tried while it is cached. It is not stored under the "auto" key.
      if (const auto it = state.sessions.find(prefix + "cpu"); it != state.sessions.end()) {
        log_hit("hit", descriptor, "auto", *it->second);
        return it->second;
      }
    }

    CachedOnnxSessionHandle created = create_session(api, request, state, failure);
    if (created == nullptr) return fail(failure);
    state.sessions[key] = created;
    // A session made for "auto" on GPU 1 is stored under "auto", "gpu1" and "gpu". One made for
    // "gpu1" does not take the "gpu" key, since that request did not leave the choice of adapter
    // open. A CPU session keeps just the key it was requested under.
    if (created->gpu_device_id >= 0) {
      state.sessions[prefix + "gpu" + std::to_string(created->gpu_device_id)] = created;
      if (request.requested == "gpu" || request.requested == "auto") state.sessions[prefix + "gpu"] = created;
    }
    return created;
  } catch (const ModelRefused& e) {
    // The handlers go from specific to general: std::exception is a base of ModelRefused and,
    // placed first, would catch it and add a prefix to a text that is already complete.
    return fail(e.what());
  } catch (const OnnxRuntimeError& e) {
    return fail(std::string("ONNX Runtime error: ") + e.what());
  } catch (const std::exception& e) {
    return fail(std::string("AI model load failed: ") + e.what());
  } catch (...) {
    return fail("AI model load failed: unknown error");
  }
}

void clear_onnx_session_cache(const std::string& reason) {
  SessionCache& state = cache();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.sessions.empty()) return;
  Logger::info("Background removal ONNX session cache cleared: count=", state.sessions.size(),
               " reason=", reason.empty() ? "manual" : reason);
  // The environment stays, so the next session reuses it. A session whose last handle is in the
  // map is released here, under the mutex.
  state.sessions.clear();
}

void clear_onnx_session_cache_entry(const std::string& model_path, const CachedOnnxSessionHandle& session,
                                    const std::string& reason) {
  if (session == nullptr) return;
  SessionCache& state = cache();
  std::lock_guard<std::mutex> lock(state.mutex);
  // The key may by now hold a different session than the one passed in; it is dropped all the
  // same.
  const std::string requested_key = model_path + "|" + session->requested_device;
  for (auto it = state.sessions.begin(); it != state.sessions.end();) {
    // The whole map is searched because one session can have several keys. The caller's handle
    // keeps the session alive while its entries go, so its fields can still be logged.
    if (it->second == session || it->first == requested_key) {
      Logger::warn("Background removal ONNX session cache cleared: key=", it->first,
                   " execution_provider=", session->execution_provider, " reason=", reason);
      it = state.sessions.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace qor
