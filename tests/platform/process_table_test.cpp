// Who holds a file, from the /proc pass, and the pidfd handle that signals
// exactly the process it was opened for.
#include "platform/process_handle.h"
#include "platform/process_table.h"

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The condition is tested before the clock, so one that already holds returns at once, and one
// that turns true during the last sleep still counts although the limit has passed.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

const ProcessRecord* find_process(const ProcessScan& scan, std::uint32_t pid) {
  for (const ProcessRecord& p : scan.processes) {
    if (p.pid == pid) return &p;
  }
  return nullptr;
}

// An unknown pid gives the same empty list as a process without holds. Repeated holds are kept, so
// a comparison with a one-element list also proves that no second hold was reported.
std::vector<FileHoldKind> holds_of(const ProcessScan& scan, std::uint32_t pid, std::size_t index) {
  std::vector<FileHoldKind> kinds;
  if (const ProcessRecord* p = find_process(scan, pid)) {
    for (const FileHold& h : p->holds) {
      if (h.file_index == index) kinds.push_back(h.kind);
    }
  }
  return kinds;
}

// A forked child that maps `path`, closes its descriptor and waits to be
// killed: a mapping without any descriptor.
pid_t fork_mapper(const std::string& path, int& ready_fd) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const int fd = ::open(path.c_str(), O_RDONLY);
    // A failed open is turned into MAP_FAILED too, so the single test below covers both failures.
    void* map = fd >= 0 ? ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    // The mapping keeps its own reference to the file, so after this close it is the child's one
    // remaining hold on it.
    if (fd >= 0) ::close(fd);
    // The answer goes out after the close: once the parent has read 'y', the mapping stands and
    // the descriptor is gone, and a scan cannot catch a state in between.
    const char ok = map == MAP_FAILED ? 'n' : 'y';
    (void)!::write(fds[1], &ok, 1);
    // pause returns after a handled signal, hence the loop. The child must not fall through into
    // its copy of the test; the caller has to kill and reap it.
    for (;;) ::pause();
  }
  ::close(fds[1]);
  // The read end now belongs to the caller. With the parent's write end closed, a child that dies
  // before answering makes the read return 0 instead of blocking.
  ready_fd = fds[0];
  return pid;
}

TEST(ProcessTable, FindsDescriptorsMappingsAndProgramsOfOtherProcesses) {
  const fs::path dir = test::make_temp_dir("holders");
  test::write_text(dir / "held.txt", std::string(8192, 'x'));
  test::write_text(dir / "mapped.bin", std::string(8192, 'm'));
  test::write_text(dir / "free.txt", "nobody");
  fs::copy_file("/bin/sleep", dir / "runner");

  // The shell opens the file as descriptor 3 and then replaces itself with sleep. Both the pid and
  // the descriptor survive the exec, so holder.pid() names a sleep process that holds held.txt.
  test::ChildProcess holder({"/bin/sh", "-c", "exec 3<'" + (dir / "held.txt").string() + "'; exec sleep 60"}, {});
  test::ChildProcess runner({(dir / "runner").string(), "60"}, {});
  int ready = -1;
  const pid_t mapper = fork_mapper((dir / "mapped.bin").string(), ready);
  ASSERT_GT(mapper, 0);
  char answer = 0;
  ASSERT_EQ(::read(ready, &answer, 1), 1);
  ::close(ready);
  ASSERT_EQ(answer, 'y');
  // Until the second exec the pid still shows the shell. Descriptor 3 is opened before that exec,
  // so seeing sleep as the image also means the file is already held.
  ASSERT_TRUE(wait_until([&] {
    std::string image;
    return process_image_path(static_cast<std::uint32_t>(holder.pid()), image) && image == "/usr/bin/sleep";
  }));

  // The position in this list is the file_index of the reported holds: 0 held, 1 mapped, 2 the
  // runner program, 3 the file nobody opens.
  std::vector<FileIdentity> files(4);
  ASSERT_TRUE(file_identity_of((dir / "held.txt").string(), files[0]));
  ASSERT_TRUE(file_identity_of((dir / "mapped.bin").string(), files[1]));
  ASSERT_TRUE(file_identity_of((dir / "runner").string(), files[2]));
  ASSERT_TRUE(file_identity_of((dir / "free.txt").string(), files[3]));
  const ProcessScan scan = system_process_table().scan(files);
  ASSERT_TRUE(scan.ok);

  const auto holder_pid = static_cast<std::uint32_t>(holder.pid());
  const auto runner_pid = static_cast<std::uint32_t>(runner.pid());
  const auto mapper_pid = static_cast<std::uint32_t>(mapper);
  EXPECT_EQ(holds_of(scan, holder_pid, 0), std::vector<FileHoldKind>{FileHoldKind::descriptor});
  EXPECT_EQ(holds_of(scan, mapper_pid, 1), std::vector<FileHoldKind>{FileHoldKind::mapping});
  // A running program is also mapped into its process, yet the file is expected once, as
  // executable, without an extra mapping entry.
  EXPECT_EQ(holds_of(scan, runner_pid, 2), std::vector<FileHoldKind>{FileHoldKind::executable});
  for (const ProcessRecord& p : scan.processes) {
    EXPECT_TRUE(holds_of(scan, p.pid, 3).empty()) << "pid " << p.pid << " holds the free file";
  }

  const ProcessRecord* h = find_process(scan, holder_pid);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(process_display_name(*h), "sleep");
  EXPECT_EQ(h->parent_pid, static_cast<std::uint32_t>(::getpid()));
  const ProcessRecord* r = find_process(scan, runner_pid);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(process_display_name(*r), "runner");

  ::kill(mapper, SIGKILL);
  ::waitpid(mapper, nullptr, 0);
}

TEST(ProcessTable, NameOfADeletedProgramAndTheCommFallback) {
  ProcessRecord record;
  record.comm = "worker";
  EXPECT_EQ(process_display_name(record), "worker");
  record.exe_path = "/opt/zelvo/zelvo_gui";
  EXPECT_EQ(process_display_name(record), "zelvo_gui");

  const fs::path dir = test::make_temp_dir("deleted");
  fs::copy_file("/bin/sleep", dir / "gone_soon");
  test::ChildProcess child({(dir / "gone_soon").string(), "60"}, {});
  // The file may go only after the exec has happened; removed earlier, there would be no program
  // left to start.
  ASSERT_TRUE(wait_until([&] {
    std::string image;
    return process_image_path(static_cast<std::uint32_t>(child.pid()), image) && image == (dir / "gone_soon").string();
  }));
  fs::remove(dir / "gone_soon");
  std::string image;
  ASSERT_TRUE(process_image_path(static_cast<std::uint32_t>(child.pid()), image));
  EXPECT_EQ(image, (dir / "gone_soon").string()) << "the \" (deleted)\" mark is not part of the name";
}

TEST(ProcessHandle, SignalsItsOwnProcessAndSeesItEnd) {
  test::ChildProcess child({"/bin/sleep", "60"}, {});
  int error = 0;
  const ProcessHandle handle = ProcessHandle::open(static_cast<std::uint32_t>(child.pid()), error);
  ASSERT_TRUE(handle.valid()) << error;
  std::string image;
  ASSERT_TRUE(wait_until([&] { return handle.image_path(image) && image == "/usr/bin/sleep"; }));
  EXPECT_FALSE(handle.wait_exit(0));
  EXPECT_EQ(handle.send_signal(SIGTERM), 0);
  // The exit is seen while the child is still unreaped; child.wait_exit below collects it and
  // reports 128 + 15 = 143.
  EXPECT_TRUE(handle.wait_exit(10000));
  EXPECT_EQ(child.wait_exit(10s), 128 + SIGTERM);
  // Reaped: the id may now name anything, the handle names nobody.
  EXPECT_EQ(handle.send_signal(0), ESRCH);
  EXPECT_FALSE(handle.image_path(image));

  const ProcessHandle none = ProcessHandle::open(0, error);
  EXPECT_FALSE(none.valid());
  EXPECT_EQ(error, EINVAL);
}

}  // namespace
}  // namespace qor
