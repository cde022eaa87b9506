// Titles of the open actions and the caption's 55-byte share of a title.
#include <gtest/gtest.h>

#include "player/title_text.h"

namespace {
using qv::TextAfterLast;
using qv::TextHeadBytes;

// "乗" is 0x81 0x5C in GBK: its trail byte is a backslash.
const char kJou[] = "\x81\x5c";
// "播放" (4 bytes).
const char kBofang[] = "\xb2\xa5\xb7\xc5";

TEST(TitleOfPath, AfterTheLastOfEitherSeparator) {
  EXPECT_EQ(qv::TitleOfPath("C:\\media\\clip.mp4"), "clip.mp4");
  EXPECT_EQ(qv::TitleOfPath("http://127.0.0.1:8/a/b.mp4"), "b.mp4");
  EXPECT_EQ(qv::TitleOfPath("C:\\a/b\\c.mp4"), "c.mp4");
  EXPECT_EQ(qv::TitleOfPath("C:/a\\b/c.mp4"), "c.mp4");
  // A trail byte 0x5C is no separator.
  EXPECT_EQ(qv::TitleOfPath(std::string("D:\\") + kJou + ".mp4"), std::string(kJou) + ".mp4");
}

TEST(TextAfterLast, Table) {
  struct Case {
    std::string text, separator, expected;
  } cases[] = {
      {"C:\\Users\\me\\clip.mkv", "\\", "clip.mkv"},
      {"http://127.0.0.1:8080/media/bars.mp4", "/", "bars.mp4"},
      {"bars.mp4", "/", "bars.mp4"},               // no separator: the whole text
      {"http://host/dir/", "/", ""},               // ends with it: empty
      {"", "/", ""},
      {"a//b", "/", "b"},
      {"a--b--c", "--", "c"},
      {"abc", "", "abc"},
      {kBofang, "/", kBofang},                     // "播放地址"-style hint texts stay whole
      // The trail byte of 乗 is not a separator: the last real backslash counts.
      {std::string("D:\\") + kJou + "\\" + kJou + ".mp4", "\\", std::string(kJou) + ".mp4"},
      {std::string("D:\\dir\\") + kJou, "\\", kJou},
      {std::string("D:\\dir\\x") + kJou, "\\", std::string("x") + kJou},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextAfterLast(c.text, c.separator), c.expected) << "text: " << c.text;
  }
}

TEST(TextHeadBytes, NeverSplitsATwoByteCharacter) {
  std::string ascii55(55, 'a');
  EXPECT_EQ(TextHeadBytes(ascii55, 55), ascii55);                  // exactly 55: whole
  EXPECT_EQ(TextHeadBytes(ascii55 + "bcd", 55), ascii55);          // longer: cut to 55
  EXPECT_EQ(TextHeadBytes("short", 55), "short");

  // 54 ASCII bytes then 播放: byte 55 is a lead byte, so the character is left out.
  std::string t = std::string(54, 'x') + kBofang;
  EXPECT_EQ(TextHeadBytes(t, 55), std::string(54, 'x'));
  // 53 ASCII bytes then 播放: the first character fits whole (bytes 54-55).
  t = std::string(53, 'x') + kBofang;
  EXPECT_EQ(TextHeadBytes(t, 55), std::string(53, 'x') + "\xb2\xa5");

  // All two-byte characters: 27 of them make 54 bytes, the 28th would reach 56.
  std::string chinese;
  for (int i = 0; i < 30; ++i) chinese += "\xb2\xa5";  // 播
  std::string head = TextHeadBytes(chinese, 55);
  EXPECT_EQ(head.size(), 54u);
  EXPECT_EQ(head, chinese.substr(0, 54));

  // A lone lead byte at the very end counts as one byte.
  EXPECT_EQ(TextHeadBytes("ab\xb2", 55), "ab\xb2");
  EXPECT_EQ(TextHeadBytes(std::string(kBofang), 0), "");
}
TEST(TagTitle, ArtistAndTitleFromTheTags) {
  struct Case {
    const char* tags;
    const char* shown;
  } cases[] = {
      {"\xb2\xe2\xca\xd4\xb8\xe8\xca\xd6\t\xb7\xe2\xc3\xe6\xd6\xae\xb8\xe8",  // 测试歌手, 封面之歌
       "\xb2\xe2\xca\xd4\xb8\xe8\xca\xd6 \xa8\x43 \xb7\xe2\xc3\xe6\xd6\xae\xb8\xe8"},
      {"Queen\tBohemian Rhapsody", "Queen \xa8\x43 Bohemian Rhapsody"},
      {"\tOnly A Title", "Only A Title"},
      {"  \t  Spaced  ", "Spaced"},
      {"Artist Only\t", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(qv::TagTitle(c.tags), c.shown) << c.tags;
}

}  // namespace
