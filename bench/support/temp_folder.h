#pragma once
// A fresh folder for a benchmark's files under $TMPDIR (else /tmp); a
// benchmark without one cannot run, so failure ends the process.

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace qor::bench {

inline std::string make_bench_folder(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "_XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

}  // namespace qor::bench
