#pragma once

// Our own declarations of the ONNX Runtime C API as far as this program uses
// it: the API base the "OrtGetApiBase" export returns and the table of API
// version 24, slot by slot in the runtime's published order up to the last
// slot used. The runtime is loaded at run time and never linked, and no header
// of it is available, so the table layout is fixed here. A slot in the wrong
// place calls another function: the tests against the real library prove
// every slot with a signature. Slots nobody calls keep their published name
// but a placeholder type. Later table versions only append slots, so a newer
// runtime serves this prefix unchanged.

#include <cstddef>
#include <cstdint>

extern "C" {

struct OrtEnv;
struct OrtStatus;
struct OrtMemoryInfo;
struct OrtSession;
struct OrtValue;
struct OrtRunOptions;
struct OrtTypeInfo;
struct OrtTensorTypeAndShapeInfo;
struct OrtSessionOptions;
struct OrtAllocator;

enum OrtLoggingLevel {
  ORT_LOGGING_LEVEL_VERBOSE = 0,
  ORT_LOGGING_LEVEL_INFO = 1,
  ORT_LOGGING_LEVEL_WARNING = 2,
  ORT_LOGGING_LEVEL_ERROR = 3,
  ORT_LOGGING_LEVEL_FATAL = 4,
};

enum OrtErrorCode {
  ORT_OK = 0,
  ORT_FAIL = 1,
  ORT_INVALID_ARGUMENT = 2,
  ORT_NO_SUCHFILE = 3,
  ORT_NO_MODEL = 4,
  ORT_ENGINE_ERROR = 5,
  ORT_RUNTIME_EXCEPTION = 6,
  ORT_INVALID_PROTOBUF = 7,
  ORT_MODEL_LOADED = 8,
  ORT_NOT_IMPLEMENTED = 9,
  ORT_INVALID_GRAPH = 10,
  ORT_EP_FAIL = 11,
};

// The element types the program tells apart (the ONNX data type numbers).
enum ONNXTensorElementDataType {
  ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED = 0,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT = 1,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8 = 2,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32 = 6,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 = 7,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16 = 10,
};

enum GraphOptimizationLevel {
  ORT_DISABLE_ALL = 0,
  ORT_ENABLE_BASIC = 1,
  ORT_ENABLE_EXTENDED = 2,
  ORT_ENABLE_ALL = 99,
};

enum ExecutionMode {
  ORT_SEQUENTIAL = 0,
  ORT_PARALLEL = 1,
};

enum OrtLanguageProjection {
  ORT_PROJECTION_C = 0,
  ORT_PROJECTION_CPLUSPLUS = 1,
};

enum OrtAllocatorType {
  OrtInvalidAllocator = -1,
  OrtDeviceAllocator = 0,
  OrtArenaAllocator = 1,
};

enum OrtMemType {
  OrtMemTypeCPUInput = -2,
  OrtMemTypeCPUOutput = -1,
  OrtMemTypeDefault = 0,
};

struct OrtApi;

struct OrtApiBase {
  const OrtApi* (*GetApi)(std::uint32_t version);
  const char* (*GetVersionString)();
};

using OrtGetApiBaseFn = const OrtApiBase* (*)();

// A slot this program never calls; only its place in the table matters.
using OrtApiSlot = void (*)();

struct OrtApi {
  OrtStatus* (*CreateStatus)(OrtErrorCode code, const char* message);
  OrtErrorCode (*GetErrorCode)(const OrtStatus* status);
  const char* (*GetErrorMessage)(const OrtStatus* status);
  OrtStatus* (*CreateEnv)(OrtLoggingLevel severity, const char* log_id, OrtEnv** out);
  OrtApiSlot CreateEnvWithCustomLogger;
  OrtApiSlot EnableTelemetryEvents;
  OrtApiSlot DisableTelemetryEvents;
  // The path is the runtime's path character type: UTF-8 bytes on Linux.
  OrtStatus* (*CreateSession)(const OrtEnv* env, const char* model_path, const OrtSessionOptions* options,
                              OrtSession** out);
  OrtApiSlot CreateSessionFromArray;
  OrtStatus* (*Run)(OrtSession* session, const OrtRunOptions* run_options, const char* const* input_names,
                    const OrtValue* const* inputs, std::size_t input_count, const char* const* output_names,
                    std::size_t output_count, OrtValue** outputs);
  OrtStatus* (*CreateSessionOptions)(OrtSessionOptions** out);
  OrtApiSlot SetOptimizedModelFilePath;
  OrtApiSlot CloneSessionOptions;
  OrtStatus* (*SetSessionExecutionMode)(OrtSessionOptions* options, ExecutionMode mode);
  OrtApiSlot EnableProfiling;
  OrtApiSlot DisableProfiling;
  OrtApiSlot EnableMemPattern;
  OrtStatus* (*DisableMemPattern)(OrtSessionOptions* options);
  OrtApiSlot EnableCpuMemArena;
  OrtApiSlot DisableCpuMemArena;
  OrtApiSlot SetSessionLogId;
  OrtApiSlot SetSessionLogVerbosityLevel;
  OrtApiSlot SetSessionLogSeverityLevel;
  OrtStatus* (*SetSessionGraphOptimizationLevel)(OrtSessionOptions* options, GraphOptimizationLevel level);
  // 0 lets the runtime take one thread per processor of the machine.
  OrtStatus* (*SetIntraOpNumThreads)(OrtSessionOptions* options, int intra_op_num_threads);
  OrtApiSlot SetInterOpNumThreads;
  OrtApiSlot CreateCustomOpDomain;
  OrtApiSlot CustomOpDomain_Add;
  OrtApiSlot AddCustomOpDomain;
  OrtApiSlot RegisterCustomOpsLibrary;
  OrtStatus* (*SessionGetInputCount)(const OrtSession* session, std::size_t* out);
  OrtStatus* (*SessionGetOutputCount)(const OrtSession* session, std::size_t* out);
  OrtApiSlot SessionGetOverridableInitializerCount;
  OrtStatus* (*SessionGetInputTypeInfo)(const OrtSession* session, std::size_t index, OrtTypeInfo** out);
  OrtStatus* (*SessionGetOutputTypeInfo)(const OrtSession* session, std::size_t index, OrtTypeInfo** out);
  OrtApiSlot SessionGetOverridableInitializerTypeInfo;
  // The name is allocated with `allocator` and freed with AllocatorFree.
  OrtStatus* (*SessionGetInputName)(const OrtSession* session, std::size_t index, OrtAllocator* allocator,
                                    char** out);
  OrtStatus* (*SessionGetOutputName)(const OrtSession* session, std::size_t index, OrtAllocator* allocator,
                                     char** out);
  OrtApiSlot SessionGetOverridableInitializerName;
  OrtStatus* (*CreateRunOptions)(OrtRunOptions** out);
  OrtApiSlot RunOptionsSetRunLogVerbosityLevel;
  OrtApiSlot RunOptionsSetRunLogSeverityLevel;
  OrtApiSlot RunOptionsSetRunTag;
  OrtApiSlot RunOptionsGetRunLogVerbosityLevel;
  OrtApiSlot RunOptionsGetRunLogSeverityLevel;
  OrtApiSlot RunOptionsGetRunTag;
  OrtApiSlot RunOptionsSetTerminate;
  OrtApiSlot RunOptionsUnsetTerminate;
  OrtApiSlot CreateTensorAsOrtValue;
  // The data stays the caller's; the value only refers to it.
  OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo* info, void* data, std::size_t data_bytes,
                                               const std::int64_t* shape, std::size_t shape_count,
                                               ONNXTensorElementDataType type, OrtValue** out);
  OrtStatus* (*IsTensor)(const OrtValue* value, int* out);
  OrtStatus* (*GetTensorMutableData)(OrtValue* value, void** out);
  OrtApiSlot FillStringTensor;
  OrtApiSlot GetStringTensorDataLength;
  OrtApiSlot GetStringTensorContent;
  // The result belongs to the type info and is not released on its own.
  OrtStatus* (*CastTypeInfoToTensorInfo)(const OrtTypeInfo* type_info, const OrtTensorTypeAndShapeInfo** out);
  OrtApiSlot GetOnnxTypeFromTypeInfo;
  OrtApiSlot CreateTensorTypeAndShapeInfo;
  OrtApiSlot SetTensorElementType;
  OrtApiSlot SetDimensions;
  OrtStatus* (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo* info, ONNXTensorElementDataType* out);
  OrtStatus* (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo* info, std::size_t* out);
  OrtStatus* (*GetDimensions)(const OrtTensorTypeAndShapeInfo* info, std::int64_t* values, std::size_t count);
  OrtApiSlot GetSymbolicDimensions;
  OrtStatus* (*GetTensorShapeElementCount)(const OrtTensorTypeAndShapeInfo* info, std::size_t* out);
  OrtStatus* (*GetTensorTypeAndShape)(const OrtValue* value, OrtTensorTypeAndShapeInfo** out);
  OrtApiSlot GetTypeInfo;
  OrtApiSlot GetValueType;
  OrtApiSlot CreateMemoryInfo;
  OrtStatus* (*CreateCpuMemoryInfo)(OrtAllocatorType type, OrtMemType mem_type, OrtMemoryInfo** out);
  OrtApiSlot CompareMemoryInfo;
  OrtApiSlot MemoryInfoGetName;
  OrtApiSlot MemoryInfoGetId;
  OrtApiSlot MemoryInfoGetMemType;
  OrtApiSlot MemoryInfoGetType;
  OrtApiSlot AllocatorAlloc;
  OrtStatus* (*AllocatorFree)(OrtAllocator* allocator, void* p);
  OrtApiSlot AllocatorGetInfo;
  // The default allocator belongs to the runtime and is never released.
  OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator** out);
  OrtApiSlot AddFreeDimensionOverride;
  OrtApiSlot GetValue;
  OrtApiSlot GetValueCount;
  OrtApiSlot CreateValue;
  OrtApiSlot CreateOpaqueValue;
  OrtApiSlot GetOpaqueValue;
  OrtApiSlot KernelInfoGetAttribute_float;
  OrtApiSlot KernelInfoGetAttribute_int64;
  OrtApiSlot KernelInfoGetAttribute_string;
  OrtApiSlot KernelContext_GetInputCount;
  OrtApiSlot KernelContext_GetOutputCount;
  OrtApiSlot KernelContext_GetInput;
  OrtApiSlot KernelContext_GetOutput;
  void (*ReleaseEnv)(OrtEnv* env);
  void (*ReleaseStatus)(OrtStatus* status);
  void (*ReleaseMemoryInfo)(OrtMemoryInfo* info);
  void (*ReleaseSession)(OrtSession* session);
  void (*ReleaseValue)(OrtValue* value);
  void (*ReleaseRunOptions)(OrtRunOptions* options);
  void (*ReleaseTypeInfo)(OrtTypeInfo* type_info);
  void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo* info);
  void (*ReleaseSessionOptions)(OrtSessionOptions* options);
  OrtApiSlot ReleaseCustomOpDomain;
  OrtApiSlot GetDenotationFromTypeInfo;
  OrtApiSlot CastTypeInfoToMapTypeInfo;
  OrtApiSlot CastTypeInfoToSequenceTypeInfo;
  OrtApiSlot GetMapKeyType;
  OrtApiSlot GetMapValueType;
  OrtApiSlot GetSequenceElementType;
  OrtApiSlot ReleaseMapTypeInfo;
  OrtApiSlot ReleaseSequenceTypeInfo;
  OrtApiSlot SessionEndProfiling;
  OrtApiSlot SessionGetModelMetadata;
  OrtApiSlot ModelMetadataGetProducerName;
  OrtApiSlot ModelMetadataGetGraphName;
  OrtApiSlot ModelMetadataGetDomain;
  OrtApiSlot ModelMetadataGetDescription;
  OrtApiSlot ModelMetadataLookupCustomMetadataMap;
  OrtApiSlot ModelMetadataGetVersion;
  OrtApiSlot ReleaseModelMetadata;
  OrtApiSlot CreateEnvWithGlobalThreadPools;
  OrtApiSlot DisablePerSessionThreads;
  OrtApiSlot CreateThreadingOptions;
  OrtApiSlot ReleaseThreadingOptions;
  OrtApiSlot ModelMetadataGetCustomMetadataMapKeys;
  OrtApiSlot AddFreeDimensionOverrideByName;
  // The list and its texts are freed together with ReleaseAvailableProviders.
  OrtStatus* (*GetAvailableProviders)(char*** out, int* count);
  OrtStatus* (*ReleaseAvailableProviders)(char** providers, int count);
  OrtApiSlot GetStringTensorElementLength;
  OrtApiSlot GetStringTensorElement;
  OrtApiSlot FillStringTensorElement;
  OrtApiSlot AddSessionConfigEntry;
  OrtApiSlot CreateAllocator;
  OrtApiSlot ReleaseAllocator;
  OrtApiSlot RunWithBinding;
  OrtApiSlot CreateIoBinding;
  OrtApiSlot ReleaseIoBinding;
  OrtApiSlot BindInput;
  OrtApiSlot BindOutput;
  OrtApiSlot BindOutputToDevice;
  OrtApiSlot GetBoundOutputNames;
  OrtApiSlot GetBoundOutputValues;
  OrtApiSlot ClearBoundInputs;
  OrtApiSlot ClearBoundOutputs;
  OrtApiSlot TensorAt;
  OrtApiSlot CreateAndRegisterAllocator;
  OrtStatus* (*SetLanguageProjection)(const OrtEnv* env, OrtLanguageProjection projection);
};

}  // extern "C"

// Positions counted from the published table: the first, one in the middle
// and the last slot used.
static_assert(offsetof(OrtApi, CreateStatus) == 0);
static_assert(offsetof(OrtApi, AllocatorFree) == 76 * sizeof(void*));
static_assert(offsetof(OrtApi, ReleaseSession) == 95 * sizeof(void*));
static_assert(offsetof(OrtApi, GetAvailableProviders) == 125 * sizeof(void*));
static_assert(offsetof(OrtApi, SetLanguageProjection) == 145 * sizeof(void*));
