// zelvo_gui itself: a small program without Qt. It answers the report modes
// from the command line alone and hands every other run to the program
// library beside it, which holds the rest of the program with Qt. Loading Qt
// costs more than a whole report mode may take, so a report mode never pays
// for it.
#include "apps/gui/cli/gui_options.h"
#include "apps/gui/cli/report_modes.h"
#include "platform/app_dirs.h"
#include "platform/memory_advice.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kProgramLibrary = "libzelvo_gui_app.so";
constexpr const char* kProgramLibraryEntry = "zelvo_gui_app_main";
using ProgramLibraryEntry = int (*)(int, char**);

// The library's run of the whole program; without the library the run fails
// as one without a display does (1 for a probe run, 2 otherwise).
int run_program_library(int argc, char** argv, bool probe_run) {
  const qor::AppDirResult folder = qor::program_dir();
  const std::string path = (std::filesystem::path(folder.path) / kProgramLibrary).string();
  // Never unloaded: the program runs in it until the process ends.
  void* library = folder.ok ? ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
  const auto entry =
      library != nullptr ? reinterpret_cast<ProgramLibraryEntry>(::dlsym(library, kProgramLibraryEntry)) : nullptr;
  if (entry == nullptr) {
    const char* reason = folder.ok ? ::dlerror() : folder.error.c_str();
    std::fprintf(stderr, "zelvo_gui: cannot load %s: %s\n", path.c_str(), reason != nullptr ? reason : "unknown error");
    return probe_run ? 1 : 2;
  }
  return entry(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  const qor::app_gui::GuiOptions options = qor::app_gui::parse_gui_options(arguments);
  if (const std::optional<int> report = qor::app_gui::answer_report_mode(options)) return *report;
  // The program rips the same sheets as zelvo_nest_bench, on its RIP queue's threads.
  qor::set_rip_allocation_policy();
  return run_program_library(argc, argv, options.has_probe_mode());
}
