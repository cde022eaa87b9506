// The plug-in text cipher and the progress display's time texts.
#include <gtest/gtest.h>

#include "web/cipher.h"
#include "web/timetext.h"

namespace qv {
namespace {

TEST(PluginTextCipher, KnownRc4Vector) {
  // The published ARCFOUR test vector: key "Key", plaintext "Plaintext".
  EXPECT_EQ(PluginTextEncode("Plaintext", "Key"), "187,243,22,232,217,64,175,10,211");
  EXPECT_EQ(PluginTextDecode("187,243,22,232,217,64,175,10,211", "Key"), "Plaintext");
}

TEST(PluginTextCipher, RoundTripWithFixedKey) {
  const Text key = PluginCipherKey();
  ASSERT_EQ(key.size(), 1u);
  for (Text text : {Text("http://127.0.0.1:8000/a.mp4"), Text("FTN5K=8f1e"), Text("片名 第一集"), Text("")}) {
    Text encoded = PluginTextEncode(text, key);
    EXPECT_EQ(PluginTextDecode(encoded, key), text);
    EXPECT_EQ(PluginTextDecode(encoded), text);  // the empty key is the fixed key
  }
  EXPECT_EQ(PluginTextEncode("", key), "");
  EXPECT_EQ(PluginTextEncode("x", ""), PluginTextEncode("x", key));
}

TEST(PluginTextCipher, DecodeRules) {
  const Text key = PluginCipherKey();
  const Text encoded = PluginTextEncode("abc", key);
  std::vector<Text> n = TextSplit(encoded, ",");
  ASSERT_EQ(n.size(), 3u);
  // Spaces (also ideographic ones) around the numbers do not matter.
  EXPECT_EQ(PluginTextDecode(" " + n[0] + " , " + n[1] + "\xA1\xA1, " + n[2] + " ", key), "abc");
  // Only the low 8 bits count: 256 + x and x - 256 are x.
  EXPECT_EQ(PluginTextDecode(std::to_string(TextToInt(n[0]) + 256) + "," + std::to_string(TextToInt(n[1]) - 256) +
                                 "," + n[2] + "x",
                             key),
            "abc");
  // The byte whose deciphering gives 0 ends the text.
  Text zeroPiece = PluginTextEncode(Text(1, 'Z'), key);  // keystream byte k0 = value ^ 'Z'
  int k0 = TextToInt(zeroPiece) ^ 'Z';
  EXPECT_EQ(PluginTextDecode(std::to_string(k0) + "," + n[1], key), "");
  EXPECT_EQ(PluginTextDecode(n[0] + "," + n[1] + ",", key), "ab");  // no trailing piece
  EXPECT_EQ(PluginTextDecode("", key), "");
  // Pieces that are not numbers are zero bytes before deciphering: "x,y" = "0,0".
  EXPECT_EQ(PluginTextDecode("x,y", key), PluginTextDecode("0,0", key));
  EXPECT_EQ(PluginTextDecode("300", key), PluginTextDecode("44", key));
  EXPECT_EQ(PluginTextDecode("-1", key), PluginTextDecode("255", key));
}

TEST(TimeTextTest, Table) {
  const std::pair<int, Text> cases[] = {
      {0, "0:0:0"},           {59999, "0:0:59"},       {3600000, "1:0:0"},  {3725000, "1:2:5"},
      {-1500, "0:0:-1"},      {-3725000, "-1:-2:-5"},  {999, "0:0:0"},      {360000000, "100:0:0"},
      {2147483647, "596:31:23"},
  };
  for (const auto& c : cases) EXPECT_EQ(TimeText(c.first), c.second) << c.first;
}

TEST(DateTimeTextTest, ShapesAndStyles) {
  const LocalTime t{2015, 1, 5, 9, 3, 7};
  const Text table[6][4] = {
      {"2015年01月05日 09时03分07秒", "2015-01-05 09:03:07", "2015/01/05 09/03/07", "20150105090307"},
      {"2015年01月05日", "2015-01-05", "2015/01/05", "20150105"},
      {"01月05日", "01-05", "01/05", "0105"},
      {"09时03分07秒", "09:03:07", "09/03/07", "090307"},
      {"09时03分", "09:03", "09/03", "0903"},
      {"03分07秒", "03:07", "03/07", "0307"},
  };
  for (int shape = 0; shape < 6; ++shape) {
    for (int style = 0; style < 4; ++style) {
      EXPECT_EQ(DateTimeText(t, style, shape), table[shape][style]) << shape << "/" << style;
    }
  }
  const Text error = "时间_到文本() 命令参数填写有误";
  EXPECT_EQ(DateTimeText(t, 4, 0), error);
  EXPECT_EQ(DateTimeText(t, -1, 0), error);
  EXPECT_EQ(DateTimeText(t, 1, 6), error);
  EXPECT_EQ(DateTimeText(t, 0, -1), error);
  EXPECT_EQ(DateTimeText(LocalTime{2026, 12, 31, 23, 59, 5}, 1, 0), "2026-12-31 23:59:05");
  // Now: the shape of "Y-MM-DD hh:mm:ss".
  Text now = DateTimeText(1, 0);
  ASSERT_EQ(now.size(), 19u);
  EXPECT_EQ(now[4], '-');
  EXPECT_EQ(now[13], ':');
}

}  // namespace
}  // namespace qv
