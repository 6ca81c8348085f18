/* A stand-in runtime library for the loader tests: it exports OrtGetApiBase
   and hands out a dummy table for API version 24 only. ZELVO_TEST_FAKE_ORT
   makes it misbehave: "no_api_base" returns no base, "no_api" no table. */

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

struct FakeApiBase {
  const void* (*GetApi)(uint32_t version);
  const char* (*GetVersionString)(void);
};

static const char fake_table[64];

static int mode_is(const char* mode) {
  const char* value = getenv("ZELVO_TEST_FAKE_ORT");
  return value != NULL && strcmp(value, mode) == 0;
}

static const void* fake_get_api(uint32_t version) {
  return version == 24 && !mode_is("no_api") ? fake_table : NULL;
}

static const char* fake_version(void) { return "fake"; }

static const struct FakeApiBase fake_base = {fake_get_api, fake_version};

__attribute__((visibility("default"))) const struct FakeApiBase* OrtGetApiBase(void) {
  return mode_is("no_api_base") ? NULL : &fake_base;
}
