// libtessarin-xades.so in a host process: its registration in the shared trace registry at load, and the trace
// tool changing its levels from another process while it runs.
#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/TraceRegistry.h"
#include "tests/common/test_env.h"
#include "tests/trace/child_process.h"

namespace tessarin::test {
namespace {

namespace fs = std::filesystem;

struct Trees {
  fs::path machine, user;
};

Trees FreshTrees(const std::string& level) {
  const fs::path root = MakeTempDir("trees");
  fs::create_directories(root / "machine");
  fs::create_directories(root / "user");
  WriteFile(root / "machine" / "registry.reg",
            "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessarin\\Trace]\r\n"
            "\"libtessarin-xades.so.1\"=\"" + level + "\"\r\n\"libtessarin-xades.so.1.logfile\"=\"host.log\"\r\n");
  return {root / "machine", root / "user"};
}

std::string Log(const Trees& trees) {
  const fs::path log = trees.machine / "Tessarin" / "LogFiles" / "host.log";
  return fs::exists(log) ? ReadFile(log) : std::string();
}

std::string Tool(const std::string& args) {
  std::string output;
  EXPECT_EQ(RunCommand(std::string(TESSARIN_TRACE_TOOL) + " " + args, &output), 0) << args;
  return output;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(TraceShared, ToolListsTheModuleAndChangesItsLevelsWhileTheHostRuns) {
  const Trees trees = FreshTrees("0");
  ChildProcess host(TESSARIN_TRACE_HOST, {"serve"}, trees.machine, trees.user);
  ASSERT_EQ(host.ReadLine().rfind("ready", 0), 0u);
  const std::string pid = std::to_string(host.Pid());
  auto call = [&] {
    host.WriteLine("call");
    EXPECT_EQ(host.ReadLine(), "done");
    return Count(Log(trees), "Assert FAILED: pBlob");
  };

  const std::string listing = Tool("list " + pid);
  EXPECT_NE(listing.find("module libtessarin-xades.so.1 level 0 enabled\n"
                         "  category QVTraceSnapin level 0 inherit\n"
                         "  category QVTraceGeneral level 0 inherit\n"),
            std::string::npos)
      << listing;
  EXPECT_EQ(call(), 0u);
  Tool("module " + pid + " libtessarin-xades.so.1 2");
  EXPECT_EQ(call(), 1u);
  Tool("module " + pid + " libtessarin-xades.so.1 2 disabled");
  EXPECT_EQ(call(), 1u);
  Tool("category " + pid + " libtessarin-xades.so.1 QVTraceGeneral 4 enabled");
  EXPECT_EQ(call(), 2u);
  EXPECT_EQ(host.Wait(), 0);
}

TEST(TraceShared, ToolEventIsPostedForTheLibrarysOwnChanges) {
  // The event name is machine-wide: another test process loading the library meanwhile may post it as well.
  const std::string name = std::string("/") + kTraceToolEventName;
  sem_t* event = ::sem_open(name.c_str(), O_CREAT, 0600, 0);
  ASSERT_NE(event, SEM_FAILED);
  int before = 0, after = 0;
  ::sem_getvalue(event, &before);
  const Trees trees = FreshTrees("2");
  ChildProcess host(TESSARIN_TRACE_HOST, {"calls", "1"}, trees.machine, trees.user);
  EXPECT_EQ(host.Wait(), 0);
  ::sem_getvalue(event, &after);
  EXPECT_GE(after - before, 3);  // registration, settings, release at unload
  ::sem_close(event);
  ::sem_unlink(name.c_str());
}

TEST(TraceShared, StaleBlockOfAKilledProcessDoesNotStopTheLibrary) {
  const Trees trees = FreshTrees("2");
  std::string stale;
  {
    ChildProcess killed(TESSARIN_TRACE_HOST, {"hang"}, trees.machine, trees.user);
    ASSERT_EQ(killed.ReadLine().rfind("ready", 0), 0u);
    const fs::path block = fs::path("/dev/shm") / TraceBlockName(static_cast<DWORD>(killed.Pid()));
    ASSERT_TRUE(fs::exists(block));
    ::kill(killed.Pid(), SIGKILL);
    killed.Wait();
    stale = ReadFile(block);  // left behind: nobody unlinked it
    fs::remove(block);
  }
  // The next host finds that block under its own id, as when the dead process's id is given out again.
  ChildProcess host(TESSARIN_TRACE_HOST, {"calls", "1"}, trees.machine, trees.user, [&stale] {
    const std::string name = "/" + TraceBlockName(static_cast<DWORD>(getpid()));
    const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || ::write(fd, stale.data(), stale.size()) != static_cast<ssize_t>(stale.size())) _exit(3);
    ::close(fd);
  });
  EXPECT_EQ(host.Wait(), 0);
  EXPECT_EQ(Count(Log(trees), "Assert FAILED: pBlob"), 1u);
  EXPECT_FALSE(fs::exists(fs::path("/dev/shm") / TraceBlockName(static_cast<DWORD>(host.Pid()))));
}

TEST(TraceShared, StartUpFailureLeavesTheLibraryWorkingWithoutTrace) {
  const Trees trees = FreshTrees("2");
  // The block's name is taken by something that is no shared-memory object and cannot be replaced.
  ChildProcess host(TESSARIN_TRACE_HOST, {"calls", "1"}, trees.machine, trees.user, [] {
    if (::mkdir(("/dev/shm/" + TraceBlockName(static_cast<DWORD>(getpid()))).c_str(), 0700) != 0) _exit(3);
  });
  EXPECT_EQ(host.Wait(), 0);  // loaded, called, unloaded
  fs::remove(fs::path("/dev/shm") / TraceBlockName(static_cast<DWORD>(host.Pid())));
  EXPECT_EQ(Log(trees), "");
}

}  // namespace
}  // namespace tessarin::test
