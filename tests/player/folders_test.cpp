// CreateFolderPath on a temporary folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "player/folders.h"

namespace {

bool IsFolder(const std::string& p) {
  DWORD a = GetFileAttributesA(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

class CreateFolderPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    root_ = std::string(tmp) + "qv-folders-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(root_.c_str(), nullptr));
  }
  void TearDown() override {
    // Bottom-up by hand: the tree is small and known.
    for (const char* p : {"\\a\\b\\c", "\\a\\b", "\\a", "\\x\\y", "\\x", "\\blocker", "\\new"})
      RemoveDirectoryA((root_ + p).c_str());
    DeleteFileA((root_ + "\\blocker").c_str());
    RemoveDirectoryA(root_.c_str());
  }
  std::string root_;
};

TEST_F(CreateFolderPathTest, CreatesMissingLevelsThenReportsExisting) {
  std::string deep = root_ + "\\a\\b\\c";
  EXPECT_EQ(qv::CreateFolderPath(deep), 1);
  EXPECT_TRUE(IsFolder(deep));
  EXPECT_EQ(qv::CreateFolderPath(deep), 0);
  // Trailing backslash and surrounding spaces: the last level only is missing.
  EXPECT_EQ(qv::CreateFolderPath("  " + root_ + "\\new\\  "), 1);
  EXPECT_TRUE(IsFolder(root_ + "\\new"));
  EXPECT_EQ(qv::CreateFolderPath(root_ + "\\new\\"), 0);
}

TEST_F(CreateFolderPathTest, BlankPathFails) {
  EXPECT_EQ(qv::CreateFolderPath(""), 255);
  EXPECT_EQ(qv::CreateFolderPath("   "), 255);
  EXPECT_EQ(qv::CreateFolderPath("\\"), 255);
}

TEST_F(CreateFolderPathTest, FailureRemovesOnlyWhatThisCallMade) {
  // A file where a folder must go: x\y is made, then blocker\... cannot be.
  HANDLE f = CreateFileA((root_ + "\\blocker").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  CloseHandle(f);
  EXPECT_EQ(qv::CreateFolderPath(root_ + "\\blocker\\sub"), 255);
  EXPECT_FALSE(IsFolder(root_ + "\\blocker\\sub"));
  // The existing file is untouched; the root folder (passed over as existing) stays.
  EXPECT_NE(GetFileAttributesA((root_ + "\\blocker").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(IsFolder(root_));

  // Levels made before the failing one are taken back.
  ASSERT_TRUE(CreateDirectoryA((root_ + "\\x").c_str(), nullptr));
  std::string tooLong = root_ + "\\x\\y\\" + std::string(300, 'z');
  EXPECT_EQ(qv::CreateFolderPath(tooLong), 255);
  EXPECT_FALSE(IsFolder(root_ + "\\x\\y"));
  EXPECT_TRUE(IsFolder(root_ + "\\x"));
}

}  // namespace
