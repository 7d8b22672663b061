/*
 * WriteFileAtomically builds a TTempFile beside the target, writes and syncs it, then renames it
 * over the target. The destructor closes the descriptor and unlinks the temporary unless the
 * rename succeeded. Because of that, each EFCreateError thrown along the way leaves no temporary
 * behind. Every error names the target rather than the temporary.
 */
#include "platform/FileWrite.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace lumenote {
namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

// Closes a descriptor on every exit and removes the temporary file unless it was committed.
class TTempFile {
 public:
  explicit TTempFile(const std::filesystem::path& target)
      : path_(target.string() + ".XXXXXX") {
    std::string pattern = path_;
    fd_ = mkstemp(pattern.data());
    path_ = pattern;
    // Throwing here skips the destructor, which is harmless because mkstemp created no file.
    if (fd_ < 0) Fail(target, errno);
  }
  ~TTempFile() {
    if (fd_ >= 0) close(fd_);
    if (!committed_) unlink(path_.c_str());
  }
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;

  void Write(const std::filesystem::path& target, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0) {
        // A write interrupted by a signal is retried. A short write loops on the remaining bytes.
        if (errno == EINTR) continue;
        Fail(target, errno);
      }
      bytes.remove_prefix(static_cast<size_t>(written));
    }
    // The file keeps the permissions of the one it replaces; a new one gets rw-r--r--
    // rather than mkstemp's owner-only mode.
    struct stat existing {};
    // Masking with 07777 keeps the permission bits and drops the file-type bits.
    fchmod(fd_, stat(target.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644);
    if (fsync(fd_) != 0) Fail(target, errno);
    const int result = close(fd_);
    // Cleared before the check so that the destructor never closes the descriptor a second time.
    fd_ = -1;
    if (result != 0) Fail(target, errno);
  }

  void RenameOver(const std::filesystem::path& target) {
    if (std::rename(path_.c_str(), target.c_str()) != 0) Fail(target, errno);
    // Set only after a successful rename. Otherwise the destructor unlinks the temporary.
    committed_ = true;
  }

 private:
  [[noreturn]] static void Fail(const std::filesystem::path& target, int error) {
    throw EFCreateError("Cannot create file \"" + target.string() + "\". " + ErrnoText(error));
  }

  std::string path_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace

void WriteFileAtomically(const std::filesystem::path& fileName, std::string_view bytes) {
  TTempFile temp(fileName);
  temp.Write(fileName, bytes);
  temp.RenameOver(fileName);
}

}  // namespace lumenote
