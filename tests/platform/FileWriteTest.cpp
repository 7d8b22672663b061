/*
 * Tests that WriteFileAtomically replaces a file's whole content. A new file gets mode 0644, while
 * a replaced file keeps its own mode. A failure throws EFCreateError and leaves no stray file in
 * the folder.
 */
#include "platform/FileWrite.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>
#include <sys/stat.h>

namespace lumenote {
namespace {

// The names are sorted so the comparison does not depend on directory iteration order.
std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileWrite, ReplacesWholeKeepsPermissionsAndLeavesNothingBehindOnFailure) {
  test::TempDir dir;
  const auto file = dir / "tgt.srt";
  WriteFileAtomically(file, "first");
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // Masking with 0777 drops the file-type bits from st_mode.
  EXPECT_EQ(info.st_mode & 0777, 0644u) << "a new file is readable by others, as a plain write makes it";
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  WriteFileAtomically(file, "second");
  EXPECT_EQ(test::ReadFileBytes(file), "second");
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the replaced file's permissions stay";

  // The parent folder does not exist, so nothing can be created.
  EXPECT_THROW(WriteFileAtomically(dir / "missing" / "tgt.srt", "x"), EFCreateError);
  // A folder in the way of the target: the temporary file is written, the rename fails.
  std::filesystem::create_directory(dir / "all.srt");
  EXPECT_THROW(WriteFileAtomically(dir / "all.srt", "third"), EFCreateError);
  // Only the blocking folder and the earlier file remain, so no temporary file is left behind.
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"all.srt", "tgt.srt"}));
}

}  // namespace
}  // namespace lumenote
