// Settings read from QVplayer.ini beside the program (here: beside the test program).
#include <windows.h>

#include <gtest/gtest.h>

#include "player/settings.h"

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ini_ = qv::ProgramDirectory() + "\\QVplayer.ini";
    DeleteFileA(ini_.c_str());
  }
  void TearDown() override { DeleteFileA(ini_.c_str()); }
  void Write(const std::string& content) {
    HANDLE f = CreateFileA(ini_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(f, content.data(), static_cast<DWORD>(content.size()), &n, nullptr);
    CloseHandle(f);
  }
  std::string ini_;
};

TEST_F(SettingsTest, ProgramDirectoryHoldsTheProgram) {
  std::string dir = qv::ProgramDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_NE(dir.back(), '\\');
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  EXPECT_EQ(std::string(self).rfind(dir + "\\", 0), 0u);
}

TEST_F(SettingsTest, DefaultsWithoutTheFile) {
  EXPECT_EQ(qv::ReadSetting("HelpPageAddress", "fallback"), "fallback");
  EXPECT_FALSE(qv::LinkSetting("SponsorPageAddress").empty());
  EXPECT_EQ(qv::LinkSetting("NoSuchSetting"), "");
}

TEST_F(SettingsTest, FileValuesWinAndAreReadAfresh) {
  Write("[QVplayer]\r\nHelpPageAddress=http://127.0.0.1:9/help\r\nEmptyOne=\r\n");
  EXPECT_EQ(qv::LinkSetting("HelpPageAddress"), "http://127.0.0.1:9/help");
  EXPECT_EQ(qv::ReadSetting("EmptyOne", "default"), "");  // set to empty is not missing
  EXPECT_EQ(qv::ReadSetting("Missing", "default"), "default");
  // GBK values come back as bytes; a long value is read whole.
  std::string gbk = "\xb2\xa5\xb7\xc5";  // 播放
  std::string longValue(3000, 'v');
  Write("[QVplayer]\r\nTitle=" + gbk + "\r\nLong=" + longValue + "\r\n");
  EXPECT_EQ(qv::ReadSetting("Title", ""), gbk);
  EXPECT_EQ(qv::ReadSetting("Long", ""), longValue);
  // The rewritten file no longer has the key: back to the built-in default.
  EXPECT_NE(qv::LinkSetting("HelpPageAddress"), "http://127.0.0.1:9/help");
  EXPECT_FALSE(qv::LinkSetting("HelpPageAddress").empty());
}

}  // namespace
