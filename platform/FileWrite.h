#pragma once
// Writing a file whole: a reader sees the old file or the whole new one, never a part, and a
// failure leaves the old file as it was and no temporary file behind. Every file the program
// writes in one piece (settings, preferences, the station directory, subtitles, command lists)
// goes through here.
//
// Thread safety: no state; concurrent calls on different files are safe.

#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace lumenote {

// A file that cannot be created or written.
class EFCreateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Replaces the file with the given bytes: they go to a temporary file beside it, which is
// flushed to disk and then renamed over the target. The file keeps the permissions of the one it
// replaces (rw-r--r-- when new). Raises EFCreateError ("Cannot create file "<name>". <reason>").
void WriteFileAtomically(const std::filesystem::path& fileName, std::string_view bytes);

}  // namespace lumenote
