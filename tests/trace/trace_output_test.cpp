// Trace settings read at start-up and the lines they produce, each case in a child process of its own.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/common/test_env.h"
#include "tests/trace/child_process.h"

namespace tessarin::test {
namespace {

namespace fs = std::filesystem;

// Each test creates new machine and user folders, writes its settings there, runs the host to its
// end and only then reads the log. The settings have to be on disk before the child starts,
// because it reads them at start-up. Waiting for the child's exit means no writer is still at work
// when the log is examined. Levels come from registry.reg, from a Trace.ini in the user tree or
// from a .trc file that the registry names.
struct Trees {
  fs::path machine, user;
};

Trees FreshTrees() {
  const fs::path root = MakeTempDir("trees");
  fs::create_directories(root / "machine");
  fs::create_directories(root / "user");
  return {root / "machine", root / "user"};
}

// Values under HKEY_LOCAL_MACHINE\SOFTWARE\Tessarin\Trace, in the regedit text form ("name"="text" lines).
void WriteTraceRegistry(const Trees& trees, const std::string& values) {
  // The values are appended unchanged, so each line must bring its own \r\n. An empty string
  // leaves the key without values, which the case that relies on Trace.ini alone needs.
  WriteFile(trees.machine / "registry.reg", "Windows Registry Editor Version 5.00\r\n\r\n"
                                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessarin\\Trace]\r\n" + values);
}

// Wait reads stdout to its end before reaping the child, so a full pipe can't block the host. A
// host killed by a signal yields 128 and a failed exec 127, so both fail the check for 0.
std::string RunStaticHost(const Trees& trees, const std::vector<std::string>& args) {
  ChildProcess host(TESSARIN_TRACE_STATIC_HOST, args, trees.machine, trees.user);
  std::string output;
  EXPECT_EQ(host.Wait(&output), 0);
  return output;
}

// The file name must match the host.log that the tests set as the logfile value.
fs::path MachineLog(const Trees& trees) { return trees.machine / "Tessarin" / "LogFiles" / "host.log"; }

// A log that was never created counts as empty text, so cases that expect no output can search it
// like any other.
std::string ReadIfExists(const fs::path& path) { return fs::exists(path) ? ReadFile(path) : std::string(); }

const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} : )";

TEST(TraceOutput, LevelTwoWritesGeneralRecordsWithTimeStampsAndCrLf) {
  const Trees trees = FreshTrees();
  WriteTraceRegistry(trees, "\"trace_static_host\"=\"2\"\r\n\"trace_static_host.logfile\"=\"host.log\"\r\n");
  EXPECT_EQ(RunStaticHost(trees, {"records"}), "last error 5\n");  // tracing kept the caller's last error
  const std::string log = ReadFile(MachineLog(trees));
  // regex_match must cover the whole log, so a missing or additional record fails the test. The
  // second record spans two lines, and only its first line carries a stamp and module name.
  EXPECT_TRUE(std::regex_match(log, std::regex(kStamp + "trace_static_host: general record 2\r\n" + kStamp +
                                               "trace_static_host: two\r\nlines wide\xC3\xA9\r\n")))
      << log;
  struct stat st{};
  ASSERT_EQ(::stat(MachineLog(trees).parent_path().c_str(), &st), 0);
  // The mask drops the file type bits of st_mode; the remaining 0700 gives access to the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(TraceOutput, SettingsDecideWhatIsWritten) {
  struct Case {
    const char* name;
    std::string registry;  // values of the Trace key
    std::string userIni;   // Trace.ini of the user tree
    bool general, detail;
  };
  const std::string log = "\"trace_static_host.logfile\"=\"host.log\"\r\n";
  // The general record needs level 2 and the detail record level 4, so an empty level, taken as 3,
  // passes only the first. In the last case the dword holds 4 but Trace.ini says 2: a detail
  // record in the log would show that the dword had been used.
  const std::vector<Case> cases = {
      {"level 0", "\"trace_static_host\"=\"0\"\r\n" + log, "", false, false},
      {"no setting", log, "", false, false},
      {"empty level is 3", "\"trace_static_host\"=\"\"\r\n" + log, "", true, false},
      {"level 4", "\"trace_static_host\"=\"4\"\r\n" + log, "", true, true},
      {"user Trace.ini only", "", "[Trace]\ntrace_static_host=4\ntrace_static_host.logfile=host.log\n", true, true},
      {"level value of another type falls back to Trace.ini", "\"trace_static_host\"=dword:00000004\r\n" + log,
       "[Trace]\ntrace_static_host=2\n", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New trees for each case keep an earlier case's log from satisfying the searches below.
    const Trees trees = FreshTrees();
    WriteTraceRegistry(trees, c.registry);
    if (!c.userIni.empty()) WriteFile(trees.user / "Tessarin" / "Trace.ini", c.userIni);
    RunStaticHost(trees, {"records"});
    const std::string text = ReadIfExists(MachineLog(trees));
    EXPECT_EQ(text.find("general record 2") != std::string::npos, c.general) << text;
    EXPECT_EQ(text.find("detail record 4") != std::string::npos, c.detail) << text;
  }
}

TEST(TraceOutput, ProcessFlagsAddCallSiteAndCategory) {
  const Trees trees = FreshTrees();
  WriteTraceRegistry(trees, "\"trace_static_host\"=\"2\"\r\n\"trace_static_host.logfile\"=\"host.log\"\r\n"
                            "\"ProcessFlags\"=dword:00000003\r\n");
  RunStaticHost(trees, {"records"});
  const std::string log = ReadFile(MachineLog(trees));
  // regex_search accepts the line anywhere in the log, and the numbers are matched only by form,
  // so edits that move lines in the host don't break the test.
  EXPECT_TRUE(std::regex_search(log, std::regex(kStamp + R"(trace_static_host: \{\d+:0x[0-9a-f]+\} /RecordsHost/ )"
                                                         R"(trace_static_host\.cpp\(\d+\) : QVTraceGeneral: )"
                                                         "general record 2\r\n")))
      << log;
}

TEST(TraceOutput, TrcFileSetsModuleAndCategoryLevels) {
  const Trees trees = FreshTrees();
  const fs::path trc = trees.machine / "levels.trc";
  // The module is disabled, its QVTraceGeneral category enabled at level 4: details are written all the same.
  WriteFile(trc, "[Process]\nInfo=ModuleCount:1, Level:0, Enabled:t, FuncAndCategoryNames:f, FileNameAndLineNo:f\n"
                 "Module1=Host\n"
                 "[Host]\nName=" + std::string(TESSARIN_TRACE_STATIC_HOST) + "\n"
                 "Settings=CategoryCount:1, Level:0, Status:2\n"
                 "Category1=Level:4, Status:1, Name:QVTraceGeneral\n");
  // The level value holds the path of the .trc file in place of a number. Process and module are
  // both at level 0 there, so only the category's level 4 can let the detail record through.
  WriteTraceRegistry(trees, "\"trace_static_host\"=\"" + trc.string() + "\"\r\n"
                            "\"trace_static_host.logfile\"=\"host.log\"\r\n");
  RunStaticHost(trees, {"records"});
  const std::string log = ReadFile(MachineLog(trees));
  EXPECT_NE(log.find("detail record 4"), std::string::npos) << log;
}

TEST(TraceOutput, SixteenThreadsLoseAndInterleaveNoLine) {
  const Trees trees = FreshTrees();
  WriteTraceRegistry(trees, "\"trace_static_host\"=\"2\"\r\n\"trace_static_host.logfile\"=\"host.log\"\r\n");
  constexpr int kThreads = 16, kRecords = 400;
  RunStaticHost(trees, {"threads", std::to_string(kThreads), std::to_string(kRecords)});
  const std::string log = ReadFile(MachineLog(trees));
  // Lines are split at \n, so the \r of each line ending is still part of the text to match.
  const std::regex line(kStamp + R"(trace_static_host: thread (\d\d) record (\d{5}) end\r)");
  std::set<std::string> seen;
  size_t start = 0, lines = 0;
  for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
    std::smatch m;
    const std::string text = log.substr(start, end - start);
    ASSERT_TRUE(std::regex_match(text, m, line)) << text;
    // The key joins thread and record number, such as "07/00012". The set drops repeats, so its
    // size equals the line count only if no record was written twice.
    seen.insert(m[1].str() + "/" + m[2].str());
  }
  // start reaches the log's size only when the last line ends in \n; a cut-off final line would
  // leave it short.
  EXPECT_EQ(start, log.size());
  // 16 threads with 400 records each make 6400 lines.
  EXPECT_EQ(lines, static_cast<size_t>(kThreads * kRecords));
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kRecords));
}

TEST(TraceOutput, ShuttingDownWhileThreadsTraceReleasesNothingInUse) {
  const Trees trees = FreshTrees();
  WriteTraceRegistry(trees, "\"trace_static_host\"=\"2\"\r\n\"trace_static_host.logfile\"=\"host.log\"\r\n");
  // Without the wait for running writers about one run in five ended with SIGSEGV.
  for (int run = 0; run < 10; ++run) EXPECT_EQ(RunStaticHost(trees, {"stop-while-tracing", "16"}), "stopped\n");
  // Shows that threads did write records; otherwise the runs above could pass without any tracing
  // to interrupt. All ten runs share these trees and this log.
  EXPECT_NE(ReadIfExists(MachineLog(trees)).find("trace_static_host: thread"), std::string::npos);
}

TEST(TraceOutput, LogFileIsNeverOpenedThroughASymbolicLink) {
  const Trees trees = FreshTrees();
  const fs::path victim = trees.user / "victim.txt";
  WriteFile(victim, "untouched");
  // The folder and the link must exist before the host starts, so that the host finds the link
  // where it would put its log.
  fs::create_directories(MachineLog(trees).parent_path());
  fs::create_symlink(victim, MachineLog(trees));
  WriteTraceRegistry(trees, "\"trace_static_host\"=\"2\"\r\n\"trace_static_host.logfile\"=\"host.log\"\r\n");
  RunStaticHost(trees, {"records"});
  EXPECT_EQ(ReadFile(victim), "untouched");
  // The output went to the user tree's log folder instead.
  EXPECT_NE(ReadFile(trees.user / "Tessarin" / "LogFiles" / "host.log").find("general record 2"), std::string::npos);
}

}  // namespace
}  // namespace tessarin::test
