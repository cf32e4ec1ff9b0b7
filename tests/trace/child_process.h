// Test support: a host program run as a child process with its own emulated trees, its stdout read through a
// pipe and, for interactive hosts, its stdin written through another.
#ifndef TESSARIN_TESTS_TRACE_CHILD_PROCESS_H
#define TESSARIN_TESTS_TRACE_CHILD_PROCESS_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tessarin::test {

class ChildProcess {
 public:
  // Starts program with args, TESSARIN_MACHINE_DIR and TESSARIN_USER_DIR set to the given folders; beforeExec runs
  // in the child just before the program replaces it (with the child's own pid at hand).
  ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& machine,
               const std::filesystem::path& user, const std::function<void()>& beforeExec = {}) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::setenv("TESSARIN_MACHINE_DIR", machine.c_str(), 1);
      ::setenv("TESSARIN_USER_DIR", user.c_str(), 1);
      if (beforeExec) beforeExec();
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = ::fdopen(in[1], "w");
    fromChild_ = ::fdopen(out[0], "r");
  }
  ~ChildProcess() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }

  // One line of the child's output without its line feed ("" at its end).
  std::string ReadLine() {
    char buffer[4096];
    if (!fromChild_ || !std::fgets(buffer, sizeof buffer, fromChild_)) return std::string();
    std::string line = buffer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  void WriteLine(const std::string& line) {
    std::fputs((line + "\n").c_str(), toChild_);
    std::fflush(toChild_);
  }
  // Closes the child's stdin, reads the rest of its output and returns its exit status (-1 when it did not exit).
  int Wait(std::string* output = nullptr) {
    if (toChild_) {
      std::fclose(toChild_);
      toChild_ = nullptr;
    }
    char buffer[4096];
    while (fromChild_ && std::fgets(buffer, sizeof buffer, fromChild_))
      if (output) *output += buffer;
    if (fromChild_) {
      std::fclose(fromChild_);
      fromChild_ = nullptr;
    }
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  FILE* toChild_ = nullptr;
  FILE* fromChild_ = nullptr;
};

}  // namespace tessarin::test

#endif
