#include "ai/background/onnx_runtime_loader.h"

#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "ai/background/ai_pack.h"
#include "ai/background/onnx_runtime_api.h"
#include "core/logger.h"

namespace qor {

namespace {

std::mutex& load_mutex() {
  static std::mutex m;
  return m;
}

// Plain data without its own lock: whoever calls this must hold load_mutex() for as long as the
// reference is used.
AiPackRuntimeState& state() {
  static AiPackRuntimeState s;
  return s;
}

// Stored with release and read with acquire, so a thread that sees the pointer also sees what the
// loading thread wrote before it.
std::atomic<const OrtApi*> g_api{nullptr};
std::atomic<const OrtApi*> g_api_override{nullptr};
std::atomic<AppendDirectmlProviderFn> g_append_override{nullptr};

// Closes the library on every failure path; release() keeps it loaded.
class LoadedLibrary {
 public:
  explicit LoadedLibrary(void* handle) : handle_(handle) {}
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  ~LoadedLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  void* get() const { return handle_; }
  void* release() {
    void* h = handle_;
    handle_ = nullptr;
    return h;
  }

 private:
  void* handle_;
};

// Lexically normal, without a trailing "/", so two spellings of one folder compare equal.
std::string normal_root(const std::string& root) {
  std::filesystem::path p = std::filesystem::path(root).lexically_normal();
  // A path that ends in "/" has no filename: "/packs/a/../b/" becomes "/packs/b/" and then
  // "/packs/b". The root "/" has no relative part and stays as it is.
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p.string();
}

bool fail_load(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
  return false;
}

}  // namespace

bool load_ai_pack_onnx_runtime(const std::string& root, std::string* error) {
  if (error != nullptr) error->clear();
  if (root.empty()) return fail_load(error, "AI pack runtime root is empty.");
  // Checked before the lock and before the test for a loaded runtime, so missing files fail the
  // call even when that runtime is already in memory.
  if (!ai_pack_runtime_files_present(root)) {
    return fail_load(error, "AI pack Windows ML runtime files are missing. Reinstall the AI pack.");
  }
  std::lock_guard<std::mutex> lock(load_mutex());
  AiPackRuntimeState& s = state();
  if (s.onnxruntime_module != nullptr && normal_root(s.root) == normal_root(root)) return true;
  if (s.onnxruntime_module != nullptr || s.windows_ml_module != nullptr || s.directml_module != nullptr) {
    return fail_load(error, "A different AI pack Windows ML runtime is already loaded.");
  }
  const std::string path = (std::filesystem::path(ai_pack_runtime_dir(root)) / kAiPackRuntimeLibrary).string();
  ::dlerror();
  // RTLD_NOW resolves the symbols here, so an unresolved one fails the load instead of a later
  // call. RTLD_LOCAL keeps the library's symbols from serving libraries loaded afterwards.
  LoadedLibrary library(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (library.get() == nullptr) {
    // dlerror() may return null, and building a string from null is undefined, hence the fallback
    // to an empty text below.
    const char* why = ::dlerror();
    return fail_load(error, std::string("Cannot load ONNX Runtime from AI pack. System error=") + (why ? why : ""));
  }
  const auto get_api_base = reinterpret_cast<OrtGetApiBaseFn>(::dlsym(library.get(), "OrtGetApiBase"));
  if (get_api_base == nullptr) return fail_load(error, "AI pack ONNX Runtime is missing OrtGetApiBase.");
  const OrtApiBase* base = get_api_base();
  if (base == nullptr || base->GetApi == nullptr) return fail_load(error, "AI pack ONNX Runtime returned no API base.");
  // GetApi answers null when the library is older than the requested API version.
  const OrtApi* api = base->GetApi(kOrtApiVersion);
  if (api == nullptr) return fail_load(error, "AI pack ONNX Runtime API version is unsupported.");
  // The CPU runtime of this platform has no DirectML export; that is no
  // error, the GPU branch then reports the provider unavailable.
  const auto append =
      reinterpret_cast<AppendDirectmlProviderFn>(::dlsym(library.get(), "OrtSessionOptionsAppendExecutionProvider_DML"));

  g_api.store(api, std::memory_order_release);
  // From here on the library stays loaded. Without release() the destructor would close it on
  // return and leave the published table dangling.
  s.onnxruntime_module = library.release();
  s.append_directml_provider = append;
  s.root = root;
  Logger::info("Background removal Windows ML runtime loaded from AI pack: root=", root);
  return true;
}

const OrtApi* bound_onnx_runtime_api() {
  const OrtApi* override_api = g_api_override.load(std::memory_order_acquire);
  return override_api != nullptr ? override_api : g_api.load(std::memory_order_acquire);
}

void set_onnx_runtime_api_for_testing(const OrtApi* api) { g_api_override.store(api, std::memory_order_release); }

AppendDirectmlProviderFn directml_provider_append() {
  const AppendDirectmlProviderFn override_fn = g_append_override.load(std::memory_order_acquire);
  if (override_fn != nullptr) return override_fn;
  // The loaded entry is a plain pointer in the state record, so it needs the mutex. The mutex is
  // not recursive, so this must not be called by code that already holds it.
  std::lock_guard<std::mutex> lock(load_mutex());
  return state().append_directml_provider;
}

void set_directml_provider_append_for_testing(AppendDirectmlProviderFn append) {
  g_append_override.store(append, std::memory_order_release);
}

AiPackRuntimeState ai_pack_runtime_state() {
  // The returned copy is made before the guard is destroyed, so it cannot mix values from before
  // and after a load.
  std::lock_guard<std::mutex> lock(load_mutex());
  return state();
}

}  // namespace qor
