// ConvertCharset on Adodb.Stream, and the code-page stand-in when the class is missing.
#include <windows.h>

#include <gtest/gtest.h>

#include "com_classes.h"
#include "web/charset.h"

using namespace qv;

namespace {

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

void CheckConversions() {
  const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87 ok";  // 中文 ok
  EXPECT_EQ(ConvertCharset(B(utf8)), B("中文 ok"));
  EXPECT_EQ(ConvertCharset(B(utf8), "", ""), B("中文 ok"));  // empty names are the defaults
  EXPECT_EQ(ConvertCharset(B("\xEF\xBB\xBF" + utf8), "utf-8", "gbk"), B("中文 ok"));
  EXPECT_TRUE(ConvertCharset(Bytes()).empty());

  // To UTF-8 the data starts with a byte-order mark; the start offset skips it.
  const Bytes withMark = ConvertCharset(B("中文"), "GBK", "UTF-8");
  EXPECT_EQ(withMark, B("\xEF\xBB\xBF\xE4\xB8\xAD\xE6\x96\x87"));
  EXPECT_EQ(ConvertCharset(B("中文"), "GBK", "UTF-8", 3), B(utf8.substr(0, 6)));
  EXPECT_EQ(ConvertCharset(B("中"), "GBK", "Unicode"), B(std::string("\xFF\xFE\x2D\x4E", 4)));
}

}  // namespace

TEST(Charset, ChineseUtf8ToGbkAndBack) {
  if (WithoutComClasses()) GTEST_SKIP() << "the run without COM classes";
  ASSERT_TRUE(ClassAvailable(L"Adodb.Stream"));
  CheckConversions();
}

TEST(Charset, WithoutTheClassTheCodePagesGiveTheSameBytes) {
  if (!WithoutComClasses()) GTEST_SKIP() << "runs in webnet_without_com";
  ASSERT_FALSE(ClassAvailable(L"Adodb.Stream"));
  CheckConversions();
  EXPECT_TRUE(ConvertCharset(B("x"), "no-such-charset", "GBK").empty());
}
