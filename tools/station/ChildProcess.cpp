/*
 * Runs a program through fork and execv, with stdin from /dev/null and stdout and stderr going to
 * one file. Running polls with WNOHANG and Wait blocks; both pass the result to Reaped, which sets
 * FReaped and records the exit status and CPU time. FReaped stops any later call from waiting on
 * the same pid again. Stop sends TERM, polls every 10 ms until the grace period ends, then sends
 * KILL, and the destructor calls Stop.
 */
#include "tools/station/ChildProcess.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace lumenote {

TChildProcess::TChildProcess(const TOptions& options) {
  if (options.Arguments.empty()) throw std::invalid_argument("no program to start");
  // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
  std::vector<char*> argv;
  for (const std::string& argument : options.Arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const std::string output = options.OutputFile.empty() ? "/dev/null" : options.OutputFile.string();
  const bool changeUser = options.UserId >= 0 && getuid() == 0;
  // The parent's pid is taken before fork so the child can later tell whether it was reparented.
  const pid_t parent = getpid();

  FPid = fork();
  if (FPid < 0) throw std::runtime_error("cannot start " + options.Arguments[0]);
  if (FPid == 0) {
    const int input = open("/dev/null", O_RDONLY);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // If an open fails, the child keeps the parent's descriptor for that stream.
    if (input >= 0) dup2(input, STDIN_FILENO);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    setpgid(0, 0);  // own process group: terminal signals of the parent do not reach it
    if (changeUser) {
      // Supplementary groups are dropped and the group is set before the user, since after setuid
      // gives up root the other two calls would fail.
      if (setgroups(0, nullptr) != 0 || setgid(options.GroupId) != 0 ||
          setuid(options.UserId) != 0)
        _exit(126);
    }
    // Set after the credential change, which would clear it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before the death signal was armed, no signal will come, so the child
    // quits with 125. The codes 125, 126 and 127 tell apart the stages at which startup failed.
    if (getppid() != parent) _exit(125);
    execv(argv[0], argv.data());
    _exit(127);
  }
}

TChildProcess::~TChildProcess() { Stop(); }

bool TChildProcess::Running() {
  if (FReaped || FPid <= 0) return false;
  int status = 0;
  rusage usage{};
  // wait4 returns 0 while the child still runs, and returns FPid only once it has ended.
  if (wait4(FPid, &status, WNOHANG, &usage) == FPid) Reaped(status, usage);
  return !FReaped;
}

void TChildProcess::Reaped(int status, const rusage& usage) {
  FReaped = true;
  FExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  FCpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int TChildProcess::Wait() {
  if (FReaped || FPid <= 0) return FExitStatus;
  int status = 0;
  rusage usage{};
  // Retries only on EINTR. Any other error still calls Reaped with the zeroed status and usage.
  while (wait4(FPid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  Reaped(status, usage);
  return FExitStatus;
}

void TChildProcess::Stop(std::chrono::milliseconds grace) {
  if (FReaped || FPid <= 0) return;
  kill(FPid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(FPid, SIGKILL);
      // On this path Reaped is skipped, so the exit status stays -1 and the CPU time stays 0.
      waitpid(FPid, nullptr, 0);
      FReaped = true;
      return;
    }
    // With the default 3000 ms grace, this amounts to about 300 polls before the KILL.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace lumenote
