// zelvo_gui closed while it sends a print file to a printer that takes
// nothing: a design dropped into its auto-RIP hot folder is ripped and sent
// at once to a controller on 127.0.0.1 that stops reading, then SIGTERM. The
// program ends within seconds, the cancelled output stays in RIP Output for a
// resend (its record and file in ready_rip_outputs/, also after the next
// start), and a start while a copy is closing waits for it instead of
// claiming to bring a window forward.
#include "apps/gui/single_instance.h"
#include "apps_gui/gui_home.h"
#include "hotfolder/hotfolder_settings.h"
#include "imaging/png/png_io.h"
#include "platform/exclusive_file_lock.h"
#include "settings/rip_settings.h"
#include "settings/rip_settings_file.h"
#include "support/child_process.h"
#include "support/fake_printer_controller.h"
#include "support/scoped_env.h"
#include "support/text_file.h"
#include "support/x11_session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A one-inch square at 300 dpi, solid red inside a clear border.
void write_small_design(const fs::path& path) {
  constexpr std::uint32_t side = 300;
  std::vector<std::uint8_t> rgba(std::size_t{side} * side * 4, 0);
  for (std::uint32_t y = 20; y < side - 20; ++y) {
    for (std::uint32_t x = 20; x < side - 20; ++x) {
      std::uint8_t* p = &rgba[(std::size_t{y} * side + x) * 4];
      p[0] = 210;
      p[1] = 30;
      p[2] = 30;
      p[3] = 255;
    }
  }
  std::string error;
  if (!write_png_file(path.string(), side, side, 300.0f, rgba, &error)) throw std::runtime_error(error);
}

// The settings an operator leaves for a printer on `port`: output over TCP
// with auto send, and a hot folder that rips what arrives.
void configure_auto_send(const GuiHome& home, const fs::path& watched, std::uint16_t port) {
  ScopedEnv env;
  env.set("ZELVO_CONFIG_HOME", home.config().string());
  RipSettings settings;
  settings.sheet_width_in = 2.5f;
  settings.max_length_in = 1.5f;
  settings.nesting_gap_in = 0.25f;
  settings.output_target = "tcp";
  settings.output_tcp_host = "127.0.0.1";
  settings.output_tcp_port = port;
  settings.output_tcp_auto_send = true;
  if (!save_rip_settings(settings)) throw std::runtime_error("cannot save settings.json");
  HotFolderSettings hot;
  hot.enabled = true;
  hot.folder_path = watched.string();
  hot.incoming_file_mode = HotFolderIncomingFileMode::auto_rip;
  hot.scan_interval_seconds = 1;
  hot.settle_seconds = 1;
  if (!save_hotfolder_settings(hot)) throw std::runtime_error("cannot save hotfolder_settings.json");
}

fs::path lock_file(const GuiHome& home) { return home.config() / "ZELVO" / "zelvo_gui.lock"; }

// The lock file appears once the program has claimed its settings folder.
bool wait_for_claim(const GuiHome& home, ChildProcess& gui, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(lock_file(home))) {
    if (std::chrono::steady_clock::now() >= deadline || !gui.running_after(50ms)) return false;
  }
  return true;
}

std::string close_logs(const GuiHome& home) {
  std::string text;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(home.logs(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) text += read_text(it->path());
  }
  return text;
}

struct KeptOutput {
  std::string state;
  std::vector<fs::path> files;
};

// The outputs that ready_rip_outputs/state.json lists, with their files.
std::vector<KeptOutput> kept_outputs(const GuiHome& home) {
  const fs::path ready = home.config() / "ZELVO" / "ready_rip_outputs";
  std::vector<KeptOutput> outputs;
  if (!fs::exists(ready / "state.json")) return outputs;
  const auto doc = nlohmann::json::parse(read_text(ready / "state.json"));
  for (const auto& element : doc.at("outputs")) {
    KeptOutput output;
    output.state = element.value("state", std::string());
    for (const auto& path : element.at("output_paths")) output.files.emplace_back(path.get<std::string>());
    outputs.push_back(std::move(output));
  }
  return outputs;
}

void expect_kept_for_a_resend(const GuiHome& home) {
  const fs::path ready = home.config() / "ZELVO" / "ready_rip_outputs";
  const std::vector<KeptOutput> outputs = kept_outputs(home);
  ASSERT_EQ(outputs.size(), 1u) << "the cancelled output is not listed";
  EXPECT_EQ(outputs[0].state, "Ready");
  ASSERT_FALSE(outputs[0].files.empty());
  for (const fs::path& file : outputs[0].files) {
    SCOPED_TRACE(file.string());
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(fs::relative(file, ready).begin()->string().rfind("ripout", 0), 0u) << "not in ready_rip_outputs";
  }
}

// One run: the design ripped and sent to a controller that follows
// `printer`, SIGTERM while it sends, then the next start.
void close_during_a_send(const ControllerScript& printer) {
  const GuiHome home;
  answer_color_config_offer(home.config());
  const fs::path watched = home.root() / "hot";
  fs::create_directories(watched);
  FakePrinterController controller({}, printer, false);
  configure_auto_send(home, watched, controller.port());

  ChildProcess gui({build_program().string()}, home.environment());
  ASSERT_TRUE(wait_for_claim(home, gui, 60s)) << "zelvo_gui did not start; stderr: " << gui.err();
  write_small_design(watched / "badge.png");
  // The RIP ends and its output goes to the printer, which takes its first
  // bytes and then nothing more.
  ASSERT_TRUE(controller.wait_for_bytes(0, 4096, 180s)) << "no send began; log:\n" << close_logs(home);
  ASSERT_TRUE(gui.running_after(500ms));

  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(gui.pid(), SIGTERM), 0);
  // From the moment it takes no more requests of later starts, a start finds
  // a copy that is closing, or none: it never claims to bring a window
  // forward.
  const std::string lock = lock_file(home).string();
  while (app_gui::ask_running_program_to_come_forward(lock) == app_gui::ForwardAnswer::forwarded &&
         gui.running_after(20ms) && std::chrono::steady_clock::now() < signalled + 15s) {
  }
  ChildProcess later({build_program().string(), "--qt-main-shell-sample"}, home.environment());
  const auto code = gui.wait_exit(15s);
  ASSERT_TRUE(code.has_value()) << "still running 15 s after SIGTERM; log:\n" << close_logs(home);
  EXPECT_EQ(*code, 0) << gui.err();
  if (later.running_after(5s)) {
    ::kill(later.pid(), SIGTERM);
    (void)later.wait_exit(20s);
  }
  EXPECT_EQ(later.err().find("its window was brought forward"), std::string::npos) << later.err();
  EXPECT_NE(close_logs(home).find("RIP output send cancelled for the close"), std::string::npos);
  expect_kept_for_a_resend(home);

  // The next start lists it again and keeps its file.
  fs::remove(lock_file(home));
  ChildProcess next({build_program().string()}, home.environment());
  ASSERT_TRUE(wait_for_claim(home, next, 60s)) << next.err();
  ASSERT_TRUE(next.running_after(1s));
  ASSERT_EQ(::kill(next.pid(), SIGTERM), 0);
  const auto next_code = next.wait_exit(20s);
  ASSERT_TRUE(next_code.has_value());
  EXPECT_EQ(*next_code, 0) << next.err();
  expect_kept_for_a_resend(home);
}

TEST(GuiProgramClose, SigtermDuringASendToASlowOrStalledPrinterEndsInSecondsAndKeepsTheOutput) {
  ControllerScript stalled;
  stalled.ending = ControllerEnding::stall;
  stalled.after_bytes = 4096;
  ControllerScript slow;  // 10 KB/s
  slow.ending = ControllerEnding::trickle;
  slow.after_bytes = 1024;
  slow.talk_interval = 100ms;
  for (const auto& [name, printer] :
       {std::pair{"takes nothing after 4 KiB", stalled}, std::pair{"reads 10 KB/s", slow}}) {
    SCOPED_TRACE(name);
    close_during_a_send(printer);
  }
}

// A printer that never takes the connection: its listen queue is full, so
// the system keeps the program's connect waiting for minutes.
class FullListenQueue {
 public:
  FullListenQueue() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 0) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // The one place of the queue, never accepted.
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (filler_ < 0 || ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot fill the listen queue");
    }
  }
  ~FullListenQueue() {
    ::close(filler_);
    ::close(listener_);
  }
  FullListenQueue(const FullListenQueue&) = delete;
  FullListenQueue& operator=(const FullListenQueue&) = delete;

  std::uint16_t port() const { return port_; }
  // A connect to it waits for an answer (SYN_SENT in /proc/net/tcp).
  bool connect_waiting() const {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const auto colon = remote.find(':');
      if (state == "02" && colon != std::string::npos &&
          std::stoul(remote.substr(colon + 1), nullptr, 16) == port_) {
        return true;
      }
    }
    return false;
  }

 private:
  int listener_ = -1;
  int filler_ = -1;
  std::uint16_t port_ = 0;
};

// The one socket call that takes no cancel: the program still ends within
// seconds, without the send, and keeps the output.
TEST(GuiProgramClose, SigtermWhileThePrinterNeverTakesTheConnectionEndsInSeconds) {
  const GuiHome home;
  answer_color_config_offer(home.config());
  const fs::path watched = home.root() / "hot";
  fs::create_directories(watched);
  const FullListenQueue printer;
  configure_auto_send(home, watched, printer.port());
  ChildProcess gui({build_program().string()}, home.environment());
  ASSERT_TRUE(wait_for_claim(home, gui, 60s)) << "zelvo_gui did not start; stderr: " << gui.err();
  write_small_design(watched / "badge.png");
  const auto deadline = std::chrono::steady_clock::now() + 180s;
  while (!printer.connect_waiting() && std::chrono::steady_clock::now() < deadline && gui.running_after(100ms)) {
  }
  ASSERT_TRUE(printer.connect_waiting()) << "no connect began; log:\n" << close_logs(home);

  ASSERT_EQ(::kill(gui.pid(), SIGTERM), 0);
  const auto code = gui.wait_exit(20s);
  ASSERT_TRUE(code.has_value()) << "still running 20 s after SIGTERM; log:\n" << close_logs(home);
  EXPECT_EQ(*code, 0) << gui.err();
  EXPECT_NE(close_logs(home).find("the printer send did not stop within"), std::string::npos);
  expect_kept_for_a_resend(home);
}

// File > Exit while the output is sent, as an operator closes it from the
// keyboard on an X server: the question comes; Escape keeps the program and
// the send; the second time "Cancel Send and Close" ends it within seconds
// with the output kept.
TEST(GuiProgramClose, FileExitDuringASendAsksWhetherToWaitOrToCancelTheSend) {
  const GuiHome home;
  answer_color_config_offer(home.config());
  const fs::path watched = home.root() / "hot";
  fs::create_directories(watched);
  ControllerScript stalled;
  stalled.ending = ControllerEnding::stall;
  stalled.after_bytes = 4096;
  FakePrinterController controller({}, stalled, false);
  configure_auto_send(home, watched, controller.port());
  XvfbSession x("1600x1000x24");
  ChildProcess gui({build_program().string()}, home.environment_on(x));
  const auto window = x.wait_for_window("ZELVO v", 60s, gui);
  ASSERT_TRUE(window.has_value()) << "no main window; stderr: " << gui.err();
  write_small_design(watched / "badge.png");
  ASSERT_TRUE(controller.wait_for_bytes(0, 4096, 180s)) << "no send began; log:\n" << close_logs(home);

  const auto ask_to_exit = [&] {
    std::optional<X11Window> box;
    for (int attempt = 0; attempt < 5 && !box && gui.running_after(0ms); ++attempt) {
      x.send_key(*window, "Escape");
      x.send_key(*window, "alt+f");
      x.send_key(*window, "x");
      box = x.wait_for_window("Printer send in progress", 5s, gui);
    }
    return box;
  };
  auto box = ask_to_exit();
  ASSERT_TRUE(box.has_value()) << "no question at File > Exit; stderr: " << gui.err();
  x.send_key(*box, "Escape");
  ASSERT_TRUE(window_gone(x, gui, "Printer send in progress", 10s));
  EXPECT_TRUE(gui.running_after(1s)) << "Escape closed the program";
  EXPECT_TRUE(x.wait_for_window("ZELVO v", 1s, gui).has_value()) << "the window went";

  box = ask_to_exit();
  ASSERT_TRUE(box.has_value()) << "no question at the second File > Exit; stderr: " << gui.err();
  // The focus starts on "Wait", the default; the next button cancels.
  x.send_key(*box, "Tab");
  x.send_key(*box, "space");
  const auto code = gui.wait_exit(15s);
  ASSERT_TRUE(code.has_value()) << "still running 15 s after Cancel Send and Close; log:\n" << close_logs(home);
  EXPECT_EQ(*code, 0) << gui.err();
  expect_kept_for_a_resend(home);
}

// The lock held with nobody listening, as a copy that is closing leaves it:
// a start says that ZELVO is closing and waits; once the lock is free it
// runs as the folder's program.
TEST(GuiProgramClose, AStartWhileACopyIsClosingWaitsForItAndThenRuns) {
  const GuiHome home;
  answer_color_config_offer(home.config());
  fs::create_directories(home.config() / "ZELVO");
  FileLockStatus status = FileLockStatus::failed;
  int error = 0;
  std::optional<ExclusiveFileLock> closing(ExclusiveFileLock::try_acquire(lock_file(home).string(), status, error));
  ASSERT_EQ(status, FileLockStatus::acquired) << error;

  ChildProcess gui({build_program().string(), "--qt-main-shell-sample"}, home.environment());
  const std::string waiting = "zelvo_gui: ZELVO is closing with the settings folder " +
                              (home.config() / "ZELVO").string() + "; waiting for it to end.";
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (gui.err().find(waiting) == std::string::npos && std::chrono::steady_clock::now() < deadline &&
         gui.running_after(50ms)) {
  }
  ASSERT_NE(gui.err().find(waiting), std::string::npos) << gui.err();
  EXPECT_EQ(gui.err().find("already running"), std::string::npos) << gui.err();
  ASSERT_TRUE(gui.running_after(300ms)) << "it did not wait; stderr: " << gui.err();

  closing.reset();
  // It claims the folder, and a later start finds it running.
  const auto claimed = std::chrono::steady_clock::now() + 30s;
  while (gui.err().find("the earlier ZELVO has ended; starting.") == std::string::npos &&
         std::chrono::steady_clock::now() < claimed && gui.running_after(50ms)) {
  }
  EXPECT_NE(gui.err().find("the earlier ZELVO has ended; starting."), std::string::npos) << gui.err();
  ASSERT_TRUE(gui.running_after(1s)) << gui.err();
  ChildProcess second({build_program().string()}, home.environment());
  const auto second_code = second.wait_exit(30s);
  ASSERT_TRUE(second_code.has_value());
  EXPECT_NE(second.err().find("ZELVO is already running"), std::string::npos) << second.err();
  ASSERT_EQ(::kill(gui.pid(), SIGTERM), 0);
  const auto code = gui.wait_exit(20s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << gui.err();
}

}  // namespace
}  // namespace qor::test
