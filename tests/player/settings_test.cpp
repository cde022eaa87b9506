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

TEST_F(SettingsTest, WrittenWholeKeepingTheOtherLines) {
  Write("; addresses\r\n[QVplayer]\r\nHelpPageAddress=http://127.0.0.1:9/help\r\nVolume=10\r\n");
  ASSERT_TRUE(qv::WriteSettings({{"Volume", "35"}, {"Mute", "1"}, {"LastFolder", "C:\\\xca\xd3\xc6\xb5"}}));
  EXPECT_EQ(qv::ReadSetting("Volume", ""), "35");
  EXPECT_EQ(qv::ReadSetting("Mute", ""), "1");
  EXPECT_EQ(qv::ReadSetting("LastFolder", ""), "C:\\\xca\xd3\xc6\xb5");
  EXPECT_EQ(qv::LinkSetting("HelpPageAddress"), "http://127.0.0.1:9/help");
  std::wstring temp = qv::ProgramFolderW() + L"\\QVplayer.ini.tmp";
  EXPECT_EQ(GetFileAttributesW(temp.c_str()), INVALID_FILE_ATTRIBUTES) << "the temporary file stayed";
  // A line break in a value would make a line of its own: refused, nothing changes.
  EXPECT_FALSE(qv::WriteSettings({{"LastFolder", "a\r\nVolume=99"}}));
  EXPECT_EQ(qv::ReadSetting("Volume", ""), "35");
}

TEST_F(SettingsTest, TheSaverWritesTheLatestValuesOffTheCallingThread) {
  qv::SettingsSaver saver;
  for (int v = 1; v <= 20; ++v) saver.Save({{"Volume", std::to_string(v)}, {"Mute", v % 2 ? "1" : "0"}});
  saver.Flush(10000);
  EXPECT_EQ(qv::ReadSetting("Volume", ""), "20");
  EXPECT_EQ(qv::ReadSetting("Mute", ""), "0");
}

TEST_F(SettingsTest, AFolderThatCannotBeWrittenKeepsTheOldFile) {
  Write("[QVplayer]\r\nVolume=10\r\n");
  // The temporary file cannot be made (a folder holds its name), as in a read-only folder.
  std::wstring temp = qv::ProgramFolderW() + L"\\QVplayer.ini.tmp";
  ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
  EXPECT_FALSE(qv::WriteSettings({{"Volume", "80"}}));
  RemoveDirectoryW(temp.c_str());
  EXPECT_EQ(qv::ReadSetting("Volume", ""), "10");
  // No file at all and no way to write one: the defaults, and no error.
  DeleteFileA(ini_.c_str());
  EXPECT_EQ(qv::ReadSetting("Volume", "50"), "50");
}

}  // namespace
