// Portable rules: the search request, language labels and the update page. GBK texts are
// spelled with escapes so the file builds with any compiler.
#include <gtest/gtest.h>

#include "subtitles/subtitle_rules.h"
#include "web/update_notice.h"

namespace qv {
namespace {

using subtitles::LanguageLabel;
using subtitles::SearchRequestAddress;

TEST(SubtitleRequest, EveryUtf8ByteIsPercentEncoded) {
  EXPECT_EQ(SearchRequestAddress("http://127.0.0.1:8080/", "Matrix"),
            "http://127.0.0.1:8080/subtitle_search?query=%4D%61%74%72%69%78&lang=0&hash=&platform=pc");
  // 电影 1 (GBK in, UTF-8 bytes out); the space and the digit are encoded too, nothing trimmed.
  EXPECT_EQ(SearchRequestAddress("http://h/", " \xB5\xE7\xD3\xB0 1"),
            "http://h/subtitle_search?query=%20%E7%94%B5%E5%BD%B1%20%31&lang=0&hash=&platform=pc");
  EXPECT_EQ(SearchRequestAddress("http://h/", ""), "http://h/subtitle_search?query=&lang=0&hash=&platform=pc");
}

TEST(SubtitleLanguage, LastMarkerWithAnItemWins) {
  const Text kUnknown = "\xCE\xB4\xD6\xAA\xD7\xD6\xC4\xBB";   // 未知字幕
  const Text kChinese = "\xBC\xF2\xCC\xE5\xD6\xD0\xCE\xC4";   // 简体中文
  const Text kEnglish = "\xD3\xA2\xCE\xC4\xD7\xD6\xC4\xBB";   // 英文字幕
  const Text kDual = "\xD6\xD0\xD3\xA2\xD7\xD6\xC4\xBB";      // 中英字幕
  const Text kKorean = "\xBA\xAB\xCE\xC4\xD7\xD6\xC4\xBB";    // 韩文字幕
  const Text kJapanese = "\xC8\xD5\xCE\xC4\xD7\xD6\xC4\xBB";  // 日文字幕
  const struct {
    const char* field;
    Text label;
  } cases[] = {
      {"{&quot;CHS&quot;:[&quot;a.srt&quot;],&quot;ENG&quot;:[&quot;b.srt&quot;]}", kEnglish},
      {"{&quot;ENG&quot;:[&quot;b&quot;],&quot;CHS&quot;:[&quot;a&quot;]}", kEnglish},  // table order, not text order
      {"{&quot;CHS&quot;:[&quot;a&quot;]}", kChinese},
      {"{&quot;CHS&quot;:[],&quot;DUAL&quot;:[&quot;x&quot;]}", kDual},
      {"{&quot;KOR&quot;:[&quot;x&quot;]}", kKorean},
      {"{&quot;JAP&quot;:[&quot;x&quot;],&quot;NA&quot;:[&quot;y&quot;]}", kJapanese},
      {"{&quot;chs&quot;:[&quot;a&quot;]}", kChinese},  // the player ignores letter case
      {"{&quot;CHS&quot;:[],&quot;ENG&quot;:[]}", kUnknown},  // empty lists
      {"{&quot;NA&quot;:[&quot;x&quot;]}", kUnknown},
      {"{&quot;CHS&quot;:[&quot;unterminated", kUnknown},
      {"", kUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(LanguageLabel(c.field), c.label) << c.field;
}

// 最新版本= 下载地址= 更新说明=
#define LATEST "\xD7\xEE\xD0\xC2\xB0\xE6\xB1\xBE="
#define DOWNLOAD "\xCF\xC2\xD4\xD8\xB5\xD8\xD6\xB7="
#define NOTES "\xB8\xFC\xD0\xC2\xCB\xB5\xC3\xF7="

TEST(UpdatePage, BlockAndKeys) {
  const Text page = "<html>" LATEST "9.9<br>////KD<p>" NOTES "a|b</p><p>" LATEST "1.1</p><p>" DOWNLOAD
                    "http://x/q.exe</p><p>" LATEST "7</p>////KD " DOWNLOAD "http://late/<";
  UpdateNotice n = ReadUpdateNotice(page, "////KD", true);
  EXPECT_EQ(n.latest, "1.1");  // the first occurrence inside the block only
  EXPECT_EQ(n.download, "http://x/q.exe");
  EXPECT_EQ(n.notes, "a|b");
  EXPECT_TRUE(n.Complete());

  // Letter case of the marker: the player ignores it, the plug-in does not.
  const Text mixed = "////kD" LATEST "2<" DOWNLOAD "https://d/<" NOTES "n<////Kd";
  EXPECT_TRUE(ReadUpdateNotice(mixed, "////KD", true).Complete());
  EXPECT_FALSE(ReadUpdateNotice(mixed, "////KD", false).Complete());

  // A key at once followed by "<", a missing key, a missing second marker: incomplete.
  for (const Text& bad : {Text("////KD" LATEST "2<" DOWNLOAD "<" NOTES "n<////KD"),
                          Text("////KD" LATEST "2<" NOTES "n<////KD"),
                          Text("////KD" LATEST "2<" DOWNLOAD "http://d/<" NOTES "n<"), Text()}) {
    EXPECT_FALSE(ReadUpdateNotice(bad, "////KD", true).Complete()) << bad;
  }
}

TEST(UpdatePage, VersionsAreNumbers) {
  const struct {
    const char* latest;
    const char* current;
    bool newer;
  } cases[] = {
      {"1.1", "1.0", true},   {"1.0", "1.0", false},  {"1.10", "1.9", false}, {"2", "1.9", true},
      {"1.00000001", "1.0", false},  // within the tolerance
      {"1.01", "1.0", true},  {"v2.0", "1.0", false},  {"", "1.0", false},    {"1e9", "1.0", false},
      {" 1.5", "1.0", true},  {"-3", "1.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsNewerVersion(c.latest, c.current), c.newer) << c.latest;
  EXPECT_DOUBLE_EQ(LeadingNumber("1.10abc"), 1.1);
  EXPECT_DOUBLE_EQ(LeadingNumber("abc"), 0);
}

TEST(UpdatePage, NotesAndMessages) {
  int calls = 0;
  EXPECT_EQ(UpdateNotesLines("one|two", [&] { ++calls; }), "\r\none\r\ntwo");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(UpdateNotesLines("a||b"), "\r\na\r\n\r\nb");
  // 当前版本：1.0 / 最新版本：1.1 / 更新说明： then an empty line and each part on its own line.
  EXPECT_EQ(UpdateOfferText("1.0", "1.1", UpdateNotesLines("x|y")),
            "\xB5\xB1\xC7\xB0\xB0\xE6\xB1\xBE\xA3\xBA" "1.0\r\n\xD7\xEE\xD0\xC2\xB0\xE6\xB1\xBE\xA3\xBA"
            "1.1\r\n\xB8\xFC\xD0\xC2\xCB\xB5\xC3\xF7\xA3\xBA\r\n\r\nx\r\ny");
  // 当前版本：1.0\r\n检测更新失败请自行检测版本！
  EXPECT_EQ(UpdateFailedText("1.0"),
            "\xB5\xB1\xC7\xB0\xB0\xE6\xB1\xBE\xA3\xBA" "1.0\r\n\xBC\xEC\xB2\xE2\xB8\xFC\xD0\xC2\xCA\xA7\xB0\xDC\xC7\xEB"
            "\xD7\xD4\xD0\xD0\xBC\xEC\xB2\xE2\xB0\xE6\xB1\xBE\xA3\xA1");
  // 当前版本：1.0\r\n已经是最新版本了无需更新！
  EXPECT_EQ(UpToDateText("1.0"),
            "\xB5\xB1\xC7\xB0\xB0\xE6\xB1\xBE\xA3\xBA" "1.0\r\n\xD2\xD1\xBE\xAD\xCA\xC7\xD7\xEE\xD0\xC2\xB0\xE6\xB1\xBE"
            "\xC1\xCB\xCE\xDE\xD0\xE8\xB8\xFC\xD0\xC2\xA3\xA1");
}

TEST(RemoteAddresses, OnlyWebAddressesGoToTheShell) {
  for (const char* ok : {"http://a/b.zip", "https://a/", "HTTP://A/", "hTTpS://x",
                         "http://a/%22%20?q='x'&y=<z>", "http://a/\xD6\xD0\xCE\xC4.zip"}) EXPECT_TRUE(IsWebAddress(ok)) << ok;
  for (const char* no : {"", "file:///C:/Windows/system32/calc.exe", "C:\\x.exe", "calc.exe", "http:/a", " http://a",
                         "javascript:alert(1)", "ftp://a/", "\\\\server\\share\\x.exe", "httpx://a",
                         // what would break out of the browser's quoted argument
                         "http://a/\" --x", "http://a/b c", "http://a/\tb", "http://a/\r\nb", "http://a/\x7f",
                         "http://a/b ", "https://a/\x01"}) {
    EXPECT_FALSE(IsWebAddress(no)) << no;
  }
}

}  // namespace
}  // namespace qv
