/*
 * Runs a program under test as a child process. The constructor forks and execs it with stdout on
 * a pipe and stderr in a temporary file. WaitForLine reads the pipe line by line, and Wait and
 * Signal deal with the process. The destructor kills a child not yet reaped and removes the error
 * file. FStatus holds the wait status once Wait has reaped the child; until then Signal and the
 * destructor still act on the pid.
 */
#include "tests/app/ChildProgram.h"

#include "tests/common/TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace lumenote::test {
namespace {

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& overrides) {
  // Keying the map by name lets a later entry replace an earlier one, so overrides win over the
  // inherited environment. The merged list comes out sorted by name, and entries without '=' are
  // dropped.
  std::map<std::string, std::string> entries;
  const auto add = [&entries](const std::string& entry) {
    const auto equals = entry.find('=');
    if (equals != std::string::npos) entries[entry.substr(0, equals)] = entry;
  };
  for (char** entry = environ; *entry != nullptr; ++entry) add(*entry);
  for (const std::string& entry : overrides) add(entry);
  std::vector<std::string> merged;
  for (auto& [name, entry] : entries) merged.push_back(entry);
  return merged;
}

// The pointers point into the strings' buffers, so strings must stay alive and unchanged while
// they are used. The trailing nullptr ends the array as execve requires.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

TChildProgram::TChildProgram(const std::filesystem::path& binary, const std::vector<std::string>& args,
                             const std::filesystem::path& folder, const std::vector<std::string>& environment) {
  // The pid plus a counter keeps error file names distinct across objects in this process and
  // across concurrent test processes.
  static int children = 0;
  FErrorFile = std::filesystem::temp_directory_path() /
               ("child-" + std::to_string(getpid()) + "-" + std::to_string(++children) + ".err");
  // Everything the child needs is made before fork: between fork and exec it only calls
  // async-signal-safe functions.
  std::vector<std::string> argStrings{binary.string()};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<std::string> envStrings = MergedEnvironment(environment);
  std::vector<char*> argv = Pointers(argStrings);
  std::vector<char*> envp = Pointers(envStrings);
  const std::string folderText = folder.string();
  const std::string binaryText = binary.string();

  int output[2];
  // Close-on-exec keeps the read end and the spare write end out of the program. Only the dup2
  // copies on stdout and stderr, which lack the flag, survive exec.
  if (pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe2: " + std::string(std::strerror(errno)));
  const int errors = open(FErrorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (errors < 0) throw std::runtime_error("cannot create " + FErrorFile.string());
  FPid = fork();
  if (FPid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test that dies leaves no program behind
    // Exit code 126 marks a failed chdir and 127 a failed exec, so Wait reports them like any
    // other exit status.
    if (chdir(folderText.c_str()) != 0) _exit(126);
    dup2(output[1], STDOUT_FILENO);
    dup2(errors, STDERR_FILENO);
    execve(binaryText.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent drops its write end so that reads see end of file once the child's output closes.
  // This happens before the fork check so both descriptors are closed on failure too.
  close(output[1]);
  close(errors);
  if (FPid < 0) {
    close(output[0]);
    throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
  }
  FOutput = output[0];
}

TChildProgram::~TChildProgram() {
  // A child already reaped by Wait is left alone. Otherwise it is killed and then reaped so it
  // does not remain a zombie.
  if (!FStatus && FPid > 0) {
    kill(FPid, SIGKILL);
    int status = 0;
    waitpid(FPid, &status, 0);
  }
  if (FOutput >= 0) close(FOutput);
  std::error_code ignored;
  std::filesystem::remove(FErrorFile, ignored);
}

std::optional<std::string> TChildProgram::WaitForLine(const std::string& prefix, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Complete lines already buffered are tested before reading more. Lines without the prefix are
    // consumed and discarded.
    for (auto end = FPending.find('\n'); end != std::string::npos; end = FPending.find('\n')) {
      std::string line = FPending.substr(0, end);
      FPending.erase(0, end + 1);
      // rfind from position 0 matches only at the start of the line. The rest after the prefix is
      // returned, without the newline.
      if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{FOutput, POLLIN, 0};
    // A timeout or an interrupted poll loops back to the deadline check, which ends the wait.
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t count = read(FOutput, buffer, sizeof buffer);
    // A partial line still left in FPending is never returned.
    if (count <= 0) return std::nullopt;  // the output ended
    FPending.append(buffer, static_cast<size_t>(count));
  }
}

void TChildProgram::Signal(int signal) {
  if (!FStatus && FPid > 0) kill(FPid, signal);
}

std::optional<int> TChildProgram::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polling every 20 ms with WNOHANG lets the timeout hold. If the child is still running at the
  // deadline, nullopt is returned.
  while (!FStatus) {
    int status = 0;
    const pid_t ended = waitpid(FPid, &status, WNOHANG);
    if (ended == FPid) {
      FStatus = status;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return FStatus;
}

std::string TChildProgram::ErrorOutput() const { return ReadFileBytes(FErrorFile); }

std::string DescribeWaitStatus(int status) {
  if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  // Neither an exit nor a signal, such as a stopped child, so the raw number is shown.
  return "status " + std::to_string(status);
}

}  // namespace lumenote::test
