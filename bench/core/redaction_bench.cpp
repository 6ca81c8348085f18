// Support-text redaction on hostile long lines, beside a plain copy of the same
// bytes (the floor: every rule must at least read the text once).
// Prints "name value unit" lines.
#include "core/support_redaction.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

double seconds_for(const auto& fn, int reps) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; ++i) fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / reps;
}

}  // namespace

int main() {
  std::string ats;
  for (int i = 0; i < 100000; ++i) ats += "a@b.";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"file_name_1mib", "file_name: " + std::string(1 << 20, 'a')},
      {"letters_64kib", std::string(65536, 'b')},
      {"token_spaces_1mib", "token" + std::string(1 << 20, ' ') + "x"},
      {"at_signs_400kb", ats},
  };
  volatile std::size_t sink = 0;
  for (const auto& [name, text] : cases) {
    const double redact = seconds_for([&] { sink = sink + qor::redact_support_text(text).size(); }, 3);
    const double copy = seconds_for([&] { std::string c = text; sink = sink + c.size(); }, 50);
    std::printf("redact_%s %.6f s\n", name, redact);
    std::printf("copy_%s %.6f s\n", name, copy);
    std::printf("redact_%s_ratio %.1f x\n", name, copy > 0 ? redact / copy : 0.0);
  }
  return 0;
}
