// Our declaration of the runtime's table against the real library: every slot
// the program calls is called here, and each answer shows that the slot holds
// the function its name says (a wrong slot calls another function).

#include "ai/background/onnx_runtime_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ai/background/onnx_runtime_loader.h"
#include "ai_background_session/session_fixtures.h"

namespace qor {
namespace {

// Fails the test with the runtime's message when a call answers with a status.
void ok(const OrtApi* api, OrtStatus* status) {
  if (status == nullptr) return;
  const std::string message = api->GetErrorMessage(status);
  // The message belongs to the status, so it is copied before the release.
  api->ReleaseStatus(status);
  // FAIL leaves this helper but not the test that called it. The test goes on to its next call, so
  // the session and the output are asserted separately there.
  FAIL() << message;
}

std::vector<std::int64_t> dimensions(const OrtApi* api, const OrtTypeInfo* type_info,
                                     ONNXTensorElementDataType* element) {
  const OrtTensorTypeAndShapeInfo* tensor = nullptr;
  ok(api, api->CastTypeInfoToTensorInfo(type_info, &tensor));
  // A type that is not a tensor yields null here. The tensor view is part of type_info and goes
  // with it, so it is not released.
  if (tensor == nullptr) return {};
  ok(api, api->GetTensorElementType(tensor, element));
  std::size_t rank = 0;
  ok(api, api->GetDimensionsCount(tensor, &rank));
  // The rank sizes the buffer that the next call fills.
  std::vector<std::int64_t> dims(rank);
  ok(api, api->GetDimensions(tensor, dims.data(), rank));
  return dims;
}

TEST(OnnxRuntimeApiTest, EverySlotUsedAnswersAsPublished) {
  ZELVO_REQUIRE_ONNXRUNTIME();
  std::string error;
  ASSERT_TRUE(load_ai_pack_onnx_runtime(test::session_pack().string(), &error)) << error;
  const OrtApi* api = bound_onnx_runtime_api();
  ASSERT_NE(api, nullptr);

  // A code and a text chosen here come back through two other slots, which ties the three
  // together.
  OrtStatus* status = api->CreateStatus(ORT_INVALID_GRAPH, "slot check");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(api->GetErrorCode(status), ORT_INVALID_GRAPH);
  EXPECT_STREQ(api->GetErrorMessage(status), "slot check");
  api->ReleaseStatus(status);

  char** providers = nullptr;
  int provider_count = 0;
  ok(api, api->GetAvailableProviders(&providers, &provider_count));
  // Copied out before the next call frees the list.
  std::vector<std::string> names(providers, providers + provider_count);
  ok(api, api->ReleaseAvailableProviders(providers, provider_count));
  EXPECT_NE(std::find(names.begin(), names.end(), "CPUExecutionProvider"), names.end());

  OrtEnv* env = nullptr;
  ok(api, api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "zelvo_slot_check", &env));
  ok(api, api->SetLanguageProjection(env, ORT_PROJECTION_CPLUSPLUS));
  OrtSessionOptions* options = nullptr;
  ok(api, api->CreateSessionOptions(&options));
  ok(api, api->SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL));
  ok(api, api->SetIntraOpNumThreads(options, 1));
  ok(api, api->SetSessionExecutionMode(options, ORT_SEQUENTIAL));
  ok(api, api->DisableMemPattern(options));

  // A damaged model answers with a status of the runtime's own.
  OrtSession* session = nullptr;
  // The same environment and options serve the good model afterwards, so a failed load must leave
  // them usable.
  status = api->CreateSession(env, test::test_model("random_bytes.onnx").c_str(), options, &session);
  ASSERT_NE(status, nullptr);
  EXPECT_NE(api->GetErrorCode(status), ORT_OK);
  EXPECT_GT(std::strlen(api->GetErrorMessage(status)), 0u);
  api->ReleaseStatus(status);

  ok(api, api->CreateSession(env, test::test_model("red_32.onnx").c_str(), options, &session));
  ASSERT_NE(session, nullptr);
  std::size_t inputs = 0;
  std::size_t outputs = 0;
  ok(api, api->SessionGetInputCount(session, &inputs));
  ok(api, api->SessionGetOutputCount(session, &outputs));
  EXPECT_EQ(inputs, 1u);
  EXPECT_EQ(outputs, 1u);

  // The default allocator is owned by the runtime and not released here. The names are allocated
  // through it, so they go back through AllocatorFree.
  OrtAllocator* allocator = nullptr;
  ok(api, api->GetAllocatorWithDefaultOptions(&allocator));
  char* input_name = nullptr;
  char* output_name = nullptr;
  ok(api, api->SessionGetInputName(session, 0, allocator, &input_name));
  ok(api, api->SessionGetOutputName(session, 0, allocator, &output_name));
  EXPECT_STREQ(input_name, "input");
  EXPECT_STREQ(output_name, "output");
  ok(api, api->AllocatorFree(allocator, input_name));
  ok(api, api->AllocatorFree(allocator, output_name));

  OrtTypeInfo* type_info = nullptr;
  ONNXTensorElementDataType element = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  ok(api, api->SessionGetInputTypeInfo(session, 0, &type_info));
  EXPECT_EQ(dimensions(api, type_info, &element), (std::vector<std::int64_t>{1, 3, 32, 32}));
  EXPECT_EQ(element, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
  // The type info is the caller's to free, and this one goes before the pointer is reused for the
  // output.
  api->ReleaseTypeInfo(type_info);
  ok(api, api->SessionGetOutputTypeInfo(session, 0, &type_info));
  EXPECT_EQ(dimensions(api, type_info, &element), (std::vector<std::int64_t>{1, 1, 32, 32}));
  api->ReleaseTypeInfo(type_info);

  // One pass over caller memory: the model hands back the red plane.
  std::vector<float> pixels(3 * 32 * 32);
  // Red holds i / 1024, a different and exactly representable value for each pixel. Green and blue
  // lie outside its range of 0 to 1023/1024, so a result taken from a wrong plane or shifted by
  // one pixel shows at once.
  for (std::size_t i = 0; i < 32 * 32; ++i) {
    pixels[i] = static_cast<float>(i) / 1024.0f;
    pixels[1024 + i] = -1.0f;
    pixels[2048 + i] = 2.0f;
  }
  const std::int64_t shape[] = {1, 3, 32, 32};
  OrtMemoryInfo* memory = nullptr;
  ok(api, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory));
  OrtValue* input = nullptr;
  // The tensor refers to pixels without copying, so the vector must outlive it and keep its size.
  // The length is in bytes: 3072 floats * 4 = 12288.
  ok(api, api->CreateTensorWithDataAsOrtValue(memory, pixels.data(), pixels.size() * sizeof(float), shape, 4,
                                              ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &input));
  OrtRunOptions* run_options = nullptr;
  ok(api, api->CreateRunOptions(&run_options));
  const char* input_names[] = {"input"};
  const char* output_names[] = {"output"};
  // Left null so that Run allocates the result, which the test then owns.
  OrtValue* output = nullptr;
  ok(api, api->Run(session, run_options, input_names, &input, 1, output_names, 1, &output));
  ASSERT_NE(output, nullptr);
  int is_tensor = 0;
  ok(api, api->IsTensor(output, &is_tensor));
  EXPECT_EQ(is_tensor, 1);
  OrtTensorTypeAndShapeInfo* output_shape = nullptr;
  // This object is handed to the caller, unlike the tensor view in dimensions, and has its own
  // release below.
  ok(api, api->GetTensorTypeAndShape(output, &output_shape));
  std::size_t count = 0;
  ok(api, api->GetTensorShapeElementCount(output_shape, &count));
  EXPECT_EQ(count, 1024u);
  void* data = nullptr;
  // The pointer leads into the output value, so the numbers are compared before ReleaseValue.
  ok(api, api->GetTensorMutableData(output, &data));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::vector<float>(static_cast<float*>(data), static_cast<float*>(data) + 1024),
            std::vector<float>(pixels.begin(), pixels.begin() + 1024));

  api->ReleaseTensorTypeAndShapeInfo(output_shape);
  api->ReleaseValue(output);
  api->ReleaseRunOptions(run_options);
  api->ReleaseValue(input);
  api->ReleaseMemoryInfo(memory);
  // The session goes before the environment it was created in.
  api->ReleaseSession(session);
  api->ReleaseSessionOptions(options);
  api->ReleaseEnv(env);
}

}  // namespace
}  // namespace qor
