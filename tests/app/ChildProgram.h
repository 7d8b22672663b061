#pragma once
// A program run as a child process, for tests that act on it from outside: its standard output
// read line by line, its error output kept in a file, signals sent to it, its end waited for.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumenote::test {

class TChildProgram {
 public:
  // Starts binary with args in folder; environment is this process's with the given
  // "NAME=value" entries put over it. Raises when the program cannot be started.
  TChildProgram(const std::filesystem::path& binary, const std::vector<std::string>& args,
                const std::filesystem::path& folder, const std::vector<std::string>& environment = {});
  ~TChildProgram();  // a child still running is killed and reaped
  TChildProgram(const TChildProgram&) = delete;
  TChildProgram& operator=(const TChildProgram&) = delete;

  // The next line on standard output that starts with prefix, without the prefix; nothing when
  // the output ends or the time is up first. Lines before it are dropped.
  std::optional<std::string> WaitForLine(const std::string& prefix, std::chrono::milliseconds timeout);
  void Signal(int signal);
  // The wait status once the child has ended; nothing while it still runs after timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // What the child wrote on its error output so far.
  std::string ErrorOutput() const;

 private:
  pid_t FPid = -1;
  int FOutput = -1;  // read end of the child's standard output
  std::string FPending;  // read, not yet a whole line
  std::filesystem::path FErrorFile;
  std::optional<int> FStatus;
};

// "exited with 0", "killed by signal 9" ...
std::string DescribeWaitStatus(int status);

}  // namespace lumenote::test
