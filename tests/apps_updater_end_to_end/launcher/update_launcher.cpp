// Hands an accepted update to the updater exactly as the GUI's "Update now"
// does, through UpdaterLaunchRequest::launch.
// Usage: zelvo_update_launcher <pid> <download url> <sha256> <target folder>
//        <restart executable> <required file>...
// The updater and the program it restarts outlive this launcher; they get
// /dev/null as standard output and error rather than the caller's pipes, as
// a GUI started from the desktop would hand them, so nothing they print can
// end them with SIGPIPE once the caller stops reading. A launch failure is
// written to "launch_error.txt" beside the launcher.
#include "update/updater_launch.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: zelvo_update_launcher pid url sha256 target restart [required...]\n");
    return 2;
  }
  qor::update::UpdaterLaunchRequest request;
  request.pid = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  request.download_url = argv[2];
  request.sha256 = argv[3];
  request.target_dir = argv[4];
  request.restart_exe = argv[5];
  for (int i = 6; i < argc; ++i) request.required_payload_files.emplace_back(argv[i]);
  request.require_signed_payload_binaries = true;
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, 1);
    ::dup2(null, 2);
  }
  std::string error;
  if (!request.launch(&error)) {
    std::string self(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
    self.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    std::ofstream(self.substr(0, self.rfind('/') + 1) + "launch_error.txt") << error << "\n";
    return 1;
  }
  return 0;
}
