#pragma once

// Calling the runtime's table safely: a status answer becomes an exception,
// and every object the runtime hands out is released by its owner.

#include <stdexcept>
#include <string>
#include <utility>

#include "ai/background/onnx_runtime_api.h"

namespace qor {

// A runtime call answered with an error status; the text is the runtime's.
class OnnxRuntimeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline std::string onnx_status_text(const OrtApi* api, const OrtStatus* status) {
  const char* message = api->GetErrorMessage(status);
  return message != nullptr ? message : "";
}

// Releases the status and throws its message.
inline void check_onnx(const OrtApi* api, OrtStatus* status) {
  if (status == nullptr) return;
  std::string message = onnx_status_text(api, status);
  api->ReleaseStatus(status);
  throw OnnxRuntimeError(message);
}

// An object of the runtime, released through its table entry.
template <class T>
class OrtOwned {
 public:
  using ReleaseFn = void (*)(T*);
  OrtOwned(const OrtApi* api, ReleaseFn OrtApi::*release) : api_(api), release_(release) {}
  OrtOwned(const OrtOwned&) = delete;
  OrtOwned& operator=(const OrtOwned&) = delete;
  ~OrtOwned() { reset(); }

  T** out() {
    reset();
    return &object_;
  }
  T* get() const { return object_; }
  T* release() { return std::exchange(object_, nullptr); }
  void reset() {
    if (object_ != nullptr) (api_->*release_)(object_);
    object_ = nullptr;
  }
  void swap(OrtOwned& other) { std::swap(object_, other.object_); }

 private:
  const OrtApi* api_;
  ReleaseFn OrtApi::*release_;
  T* object_ = nullptr;
};

}  // namespace qor
