#pragma once

// Background removal providers: an ONNX segmentation model behind one small
// interface. A provider holds no runtime objects itself: configuring it primes
// the shared session cache, and predicting runs the global and tiled passes on
// the cached session. One provider serves one removal on one thread.

#include <cstdint>
#include <string>
#include <vector>

#include "ai/background/ai_model_descriptor.h"
#include "ai/background/background_removal_settings.h"

namespace qor {

struct AiProviderAvailability {
  std::string id;
  std::string name;
  std::string licence;
  bool available = false;
  std::string reason;
};

class BackgroundRemovalProvider {
 public:
  virtual ~BackgroundRemovalProvider() = default;
  virtual bool is_ready() const = 0;
  virtual bool configure(const std::string& model_path, const std::string& device_request, std::string& error) = 0;
  // Kept for the interface's shape; it does nothing and nothing calls it.
  virtual void reserved_operation() = 0;
  // On success `mask` holds width x height foreground probabilities in 0..1.
  virtual bool predict_mask(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                            const BackgroundRemovalSettings& settings, std::vector<float>& mask,
                            std::string* error) = 0;
  virtual AiProviderAvailability availability() const = 0;
  virtual AiModelDescriptor descriptor() const = 0;
};

class AiBackgroundRemovalProvider : public BackgroundRemovalProvider {
 public:
  explicit AiBackgroundRemovalProvider(AiModelDescriptor descriptor) : descriptor_(std::move(descriptor)) {}

  bool is_ready() const override;
  bool configure(const std::string& model_path, const std::string& device_request, std::string& error) override;
  void reserved_operation() override {}
  // The global pass, the tiled refinement of BEN2 edges, and in "auto" one
  // retry on the CPU after a GPU-looking failure.
  bool predict_mask(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                    const BackgroundRemovalSettings& settings, std::vector<float>& mask, std::string* error) override;
  AiProviderAvailability availability() const override;
  AiModelDescriptor descriptor() const override { return descriptor_; }

 private:
  AiModelDescriptor descriptor_;
};

// The BEN2 Base FP16 model; an empty override means the AI pack's model.
class Ben2Provider : public AiBackgroundRemovalProvider {
 public:
  explicit Ben2Provider(const std::string& model_override);
};

}  // namespace qor
