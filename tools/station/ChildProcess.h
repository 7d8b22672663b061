#pragma once
// A child process started with fork/exec and always reaped: the destructor terminates it (TERM,
// then KILL after a grace period) and waits for it. The child also dies with the thread that
// started it (parent-death signal), so a crashed test leaves no stray server behind.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace lumenote {

class TChildProcess {
 public:
  struct TOptions {
    std::vector<std::string> Arguments;  // Arguments[0] is the program path
    std::filesystem::path OutputFile;    // stdout and stderr go here (empty: /dev/null)
    // Run as this user and group (only when the parent is root); -1 keeps the parent's.
    int UserId = -1;
    int GroupId = -1;
  };

  explicit TChildProcess(const TOptions& options);
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t Pid() const { return FPid; }
  // True while the child has not exited (reaps it when it has).
  bool Running();
  // Waits for the child to exit on its own; its exit status, or -1 when a signal ended it.
  int Wait();
  // CPU time (user and system) the child used, known once it was reaped by Running or Wait.
  double CpuSeconds() const { return FCpuSeconds; }
  // Terminates the child and waits for it; repeated calls do nothing.
  void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

 private:
  void Reaped(int status, const struct rusage& usage);

  pid_t FPid = -1;
  bool FReaped = false;
  int FExitStatus = -1;
  double FCpuSeconds = 0;
};

}  // namespace lumenote
