// Reading and changing keys of QVplayer.ini's text.
#include "player/ini_text.h"

#include <gtest/gtest.h>

namespace {

TEST(IniText, ReadsValuesAsTheProfileFunctionsDo) {
  const std::string ini =
      "; the player's settings\r\n"
      "[Other]\r\nVolume=1\r\n"
      "[qvplayer]\r\n  volume = 35 \r\nMute=\"1\"\r\nEmpty=\r\nLastFolder=C:\\\xb2\xa5\xb7\xc5\\a=b\r\n"
      "[QVplayer]\nLater=x";  // no final line break, LF only
  struct Case {
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"Volume", "35"},                                         // section and key ignore case
      {"MUTE", "1"},                                            // quotes go
      {"Empty", ""},                                            // set to empty is not missing
      {"LastFolder", "C:\\\xb2\xa5\xb7\xc5\\a=b"},              // GBK bytes, "=" inside the value
      {"Later", "x"},                                           // a second block of the section
      {"Missing", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(qv::IniValue(ini, "QVplayer", c.key), c.value) << c.key;
  EXPECT_EQ(qv::IniValue(ini, "Other", "Volume"), "1");
  EXPECT_EQ(qv::IniValue(ini, "Nowhere", "Volume"), std::nullopt);
  EXPECT_EQ(qv::IniValue("", "QVplayer", "Volume"), std::nullopt);
}

TEST(IniText, ChangesOneKeyAndKeepsEverythingElse) {
  const std::string ini = "[QVplayer]\r\nSubtitleServiceBase=http://127.0.0.1:9/\r\nVolume=20\r\n\r\n[Other]\r\nVolume=7\r\n";
  // Replaced in place, other sections untouched.
  EXPECT_EQ(qv::IniWithValue(ini, "QVplayer", "volume", "80"),
            "[QVplayer]\r\nSubtitleServiceBase=http://127.0.0.1:9/\r\nvolume=80\r\n\r\n[Other]\r\nVolume=7\r\n");
  // Added after the section's last line, before the blank line and the next section.
  EXPECT_EQ(qv::IniWithValue(ini, "QVplayer", "Mute", "1"),
            "[QVplayer]\r\nSubtitleServiceBase=http://127.0.0.1:9/\r\nVolume=20\r\nMute=1\r\n\r\n[Other]\r\nVolume=7\r\n");
  // No section yet: appended; no text at all: the section alone; a last line without a break.
  EXPECT_EQ(qv::IniWithValue("[Other]\r\nA=1", "QVplayer", "Mute", "0"), "[Other]\r\nA=1\r\n[QVplayer]\r\nMute=0\r\n");
  EXPECT_EQ(qv::IniWithValue("", "QVplayer", "Volume", "5"), "[QVplayer]\r\nVolume=5\r\n");
  EXPECT_EQ(qv::IniWithValue("[QVplayer]\nA=1", "QVplayer", "B", "2"), "[QVplayer]\nA=1\r\nB=2\r\n");
  // What is written reads back.
  std::string out = qv::IniWithValue(ini, "QVplayer", "LastFolder", "D:\\\xca\xd3\xc6\xb5");
  EXPECT_EQ(qv::IniValue(out, "QVplayer", "LastFolder"), "D:\\\xca\xd3\xc6\xb5");
  EXPECT_EQ(qv::IniValue(out, "QVplayer", "SubtitleServiceBase"), "http://127.0.0.1:9/");
  // A file saved with a UTF-8 mark: its first section still counts, and the mark stays.
  const std::string marked = "\xEF\xBB\xBF[QVplayer]\r\nVolume=20\r\n";
  EXPECT_EQ(qv::IniValue(marked, "QVplayer", "Volume"), "20");
  EXPECT_EQ(qv::IniWithValue(marked, "QVplayer", "Volume", "30"), "\xEF\xBB\xBF[QVplayer]\r\nVolume=30\r\n");
}

}  // namespace
