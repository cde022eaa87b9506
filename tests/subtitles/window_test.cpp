// The subtitle search window and the player's update check against the fake service.
#include "fake_client.h"
#include "gui_probe.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "player/update.h"
#include "subtitles/subtitle_rules.h"
#include "subtitles/subtitle_window.h"
#include "web/http.h"

namespace {

using qv::Text;

// Escapes quotes, backslashes and newlines so that text can sit inside a JSON string; other
// control characters pass through as they are, so callers must not feed them in. Text in GBK has
// to be turned into UTF-8 first, because the second byte of a GBK character can be 0x5C and would
// be doubled here like a real backslash.
std::string JsonEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

// One entry of the service's reply: HTML-escaped JSON language lists, then the fields.
std::string Entry(const std::string& languages, const std::string& address, const std::string& film,
                  const std::string& inner) {
  // The line breaks between the fields are part of the test: they reach the parser as real
  // newlines, so it must find each tag across them.
  return "<li><AG>" + languages + "</AG><span>x</span>\n<AW>" + address + "</AW><div>\n<TF>" + film +
         "</TF>\n<TI>" + inner + "</TI></li>\n";
}

// These three fields give three different labels: 简体中文 for kChs, 英文字幕 for kChsEng because the last
// marker with an item wins, and 未知字幕 for kNone because both of its lists are empty.
const char kChs[] = "{&quot;CHS&quot;:[&quot;a.srt&quot;]}";
const char kChsEng[] = "{&quot;CHS&quot;:[&quot;a.srt&quot;],&quot;ENG&quot;:[&quot;b.srt&quot;]}";
const char kNone[] = "{&quot;CHS&quot;:[],&quot;ENG&quot;:[]}";

// Builds a real search window whose callbacks only record what they are given, so no browser, file
// dialog or player is needed. A test sets the service's reply, drives the controls through their
// handlers and then reads the status, the list and the recorded calls.
class SubtitleWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use svc and w
    // without checking them again.
    ASSERT_TRUE(svc.Available());
    svc.ResetLog();
    qv::subtitles::SubtitleWindowOptions o;
    o.serviceBase = svc.Url("/");
    o.open = [this](const Text& a) { opened.push_back(a); };
    // The path is recorded before the answer is given, so a refused file appears in loaded too.
    // The answer is read at call time, which lets a test flip loadAccepted after the window
    // exists.
    o.load = [this](const Text& p) {
      loaded.push_back(p);
      return loadAccepted;
    };
    o.choose = [this] { return chosen; };
    w = std::make_unique<qv::subtitles::SubtitleWindow>(o);
    ASSERT_TRUE(w->Create());
  }
  // Sets the page that the next search receives. A test may call it several times; the searches
  // that follow see the latest body.
  void Reply(const std::string& body) {
    // The script is UTF-8 JSON; the service sends the body as UTF-8.
    svc.SetRoutes(R"({"routes":[{"path":"/subtitle_search","body":")" + JsonEscape(qv::AnsiToUtf8(body)) +
                  R"(","content_type":"text/html; charset=utf-8"}]})");
  }
  std::string RequestLine() {
    std::string r = svc.LastRequest("/subtitle_search");
    // Keeps the text before the first CRLF. Without one, find gives npos and the whole text comes
    // back.
    return r.substr(0, r.find("\r\n"));
  }
  qvtest::FakeService svc;
  std::vector<Text> opened, loaded;
  bool loadAccepted = true;
  Text chosen;
  // Declared last so that it is destroyed first: the window's callbacks write to the members
  // above, which must outlive it.
  std::unique_ptr<qv::subtitles::SubtitleWindow> w;
};

TEST_F(SubtitleWindowTest, FormStartsWithHintAndFiveColumns) {
  EXPECT_EQ(w->searchBox.GetText(), qv::subtitles::kHint);
  EXPECT_EQ(w->status.GetText(), "");
  EXPECT_EQ(w->list.RowCount(), 0);
  ASSERT_EQ(w->list.columns.size(), 5u);
  const char* headings[] = {"序号", "电影名称", "压缩包内名称", "语言", "下载地址"};
  // The address column is 0 wide: each row carries its download address for the double-click
  // without showing it.
  const int widths[] = {50, 175, 175, 90, 0};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(w->list.columns[i].heading, headings[i]);
    EXPECT_EQ(w->list.columns[i].width, widths[i]);
  }
  EXPECT_EQ(w->dialogFilter, "字幕文件|*.srt");
  // Fatal on purpose, as back() on an empty string is undefined.
  ASSERT_FALSE(w->dialogFolder.empty());
  EXPECT_EQ(w->dialogFolder.back(), '\\');
  // Entering the box clears the hint, once; the hint never comes back.
  w->searchBox.onEnter();
  EXPECT_EQ(w->searchBox.GetText(), "");
  // Typed text must survive a second entry into the box, so the clearing may not happen on each
  // entry.
  w->searchBox.SetText("abc");
  w->searchBox.onEnter();
  EXPECT_EQ(w->searchBox.GetText(), "abc");
}

// Runs the same search twice. The second round must again give three rows numbered from 1; rows
// that were appended instead of replaced would make six.
TEST_F(SubtitleWindowTest, ThreeEntriesFillNumberedRowsAndASecondSearchRestarts) {
  Reply("<html><ul>" + Entry(kChs, "http://dl.example/1.zip", "Film One", "one.chs.srt") +
        Entry(kChsEng, "https://dl.example/2.zip", "电影二", "two.srt") + Entry(kNone, "", "Three", "three.ass") +
        "</ul></html>");
  w->searchBox.SetText("Matrix");
  for (int round = 0; round < 2; ++round) {
    w->searchButton.onClick();
    ASSERT_EQ(w->list.RowCount(), 3);
    const std::vector<std::vector<Text>> rows = {
        {"1", "Film One", "one.chs.srt", "简体中文", "http://dl.example/1.zip"},
        {"2", "电影二", "two.srt", "英文字幕", "https://dl.example/2.zip"},
        {"3", "Three", "three.ass", "未知字幕", ""},
    };
    for (int r = 0; r < 3; ++r) {
      // Cell counts rows and columns from 1, the expected table from 0.
      for (int c = 0; c < 5; ++c) EXPECT_EQ(w->list.Cell(r + 1, c + 1), rows[r][c]) << r << "," << c;
    }
    EXPECT_EQ(w->status.GetText(), qv::subtitles::kFound);
  }
  EXPECT_EQ(svc.RequestCount("/subtitle_search"), 2);
  EXPECT_EQ(RequestLine(), "GET /subtitle_search?query=%4D%61%74%72%69%78&lang=0&hash=&platform=pc HTTP/1.1");

  // Double-click: a web address goes to the opener; the empty one is refused with a status.
  w->list.SetCurrentRow(2);
  w->list.onDoubleClick(2);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "https://dl.example/2.zip");
  w->list.SetCurrentRow(3);
  w->list.onDoubleClick(3);
  // Still one: the refused row added nothing to the address opened before it.
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(w->status.GetText(), qv::subtitles::kNotWebAddress);
}

// A timer callback is a plain function without a user pointer, so the counter and the window it
// clicks have to be globals.
int g_ticks = 0;
qv::subtitles::SubtitleWindow* g_window = nullptr;
void CALLBACK TickAndClickAgain(HWND, UINT, UINT_PTR, DWORD) {
  // Only the third tick clicks, about 300 ms in, while the delayed reply is still outstanding. The
  // click therefore arrives from within the running search's own message dispatch.
  if (++g_ticks == 3) g_window->searchButton.onClick();
}

// A slow service freezes nothing: messages keep being dispatched while the request runs, and a
// second click meanwhile starts no second search.
TEST_F(SubtitleWindowTest, WindowStaysLiveDuringASlowSearch) {
  svc.SetRoutes(R"({"routes":[{"path":"/subtitle_search","delay":1.5,"body":")" +
                JsonEscape(qv::AnsiToUtf8(Entry(kChs, "http://a/", "F", "f.srt"))) + R"("}]})");
  w->searchBox.SetText("x");
  g_ticks = 0;
  g_window = w.get();
  // With no window given, the timer's messages go to this thread's queue and the callback runs
  // only when the thread dispatches them. That makes g_ticks a measure of how live the thread is.
  UINT_PTR timer = SetTimer(nullptr, 0, 100, TickAndClickAgain);
  w->searchButton.onClick();
  KillTimer(nullptr, timer);
  // A delay of 1.5 seconds leaves room for about 15 ticks of 100 ms; asking for 5 tolerates a busy
  // machine.
  EXPECT_GE(g_ticks, 5) << "the thread dispatched no messages while the service answered";
  EXPECT_EQ(svc.RequestCount("/subtitle_search"), 1);
  ASSERT_EQ(w->list.RowCount(), 1);
  EXPECT_EQ(w->status.GetText(), qv::subtitles::kFound);
}

// Hostile services end in the window's own status texts, bounded by the request limits, and the
// window answers a driver's probe throughout.
TEST_F(SubtitleWindowTest, HostileServicesEndInTheirStatusWhileTheWindowAnswers) {
  // The limits outlive this test, so they are saved here and put back at the end. The loop uses
  // only EXPECT checks, because an ASSERT would return early and leave the short limits in force
  // for later tests.
  const qv::WebLimits saved = qv::CurrentWebLimits();
  qv::WebLimits limits;  // the default cap; a short total time keeps the trickle short
  limits.receiveMs = 2000;
  limits.totalMs = 3000;
  qv::SetWebLimits(limits);
  // Three of the services count as a failed request. The ag-flood reply is accepted as a page but
  // yields no entry, so it ends in the other status.
  const struct {
    const char* hostile;
    const char* status;
  } cases[] = {{"trickle", qv::subtitles::kNetworkFailed},
               {"flood", qv::subtitles::kNetworkFailed},
               {"ag-flood", qv::subtitles::kNothingFound},
               {"dropped-body", qv::subtitles::kNetworkFailed}};
  for (const auto& c : cases) {
    svc.SetRoutes(std::string(R"({"routes":[{"path":"/subtitle_search","hostile":")") + c.hostile + R"("}]})");
    w->searchBox.SetText("x");
    // The probe has to start before Search and is new for each case, so that longest belongs to
    // this service alone.
    qvtest::GuiProbe probe(w->window.hwnd);
    const ULONGLONG start = GetTickCount64();
    w->Search();
    // The initialisers run from left to right, so took is fixed before Stop is called and does not
    // include the time Stop needs.
    const unsigned long long took = GetTickCount64() - start, longest = probe.Stop();
    std::printf("subtitle search, %s: status after %llu ms, longest unanswered probe %llu ms, %s\n", c.hostile, took,
                longest, qvtest::WorkingSetText().c_str());
    EXPECT_EQ(w->status.GetText(), c.status) << c.hostile;
    EXPECT_EQ(w->list.RowCount(), 0) << c.hostile;
    // Bounds that only a hang breaks: the total time plus one receive wait, with room to spare.
    EXPECT_LT(took, 3000u + 2000u + 5000u) << c.hostile;
    EXPECT_LT(longest, 2000u) << c.hostile;
  }
  qv::SetWebLimits(saved);
}

// The list takes all three rows whatever their addresses are; the refusal comes only at the
// double-click.
TEST_F(SubtitleWindowTest, NonWebDownloadAddressIsRefused) {
  Reply(Entry(kChs, "file:///C:/Windows/system32/calc.exe", "F", "f.srt") +
        Entry(kChs, "C:\\evil.exe", "G", "g.srt") + Entry(kChs, "HTTP://ok.example/g.zip", "H", "h.srt"));
  w->Search();
  ASSERT_EQ(w->list.RowCount(), 3);
  for (int row : {1, 2}) {
    w->list.SetCurrentRow(row);
    w->list.onDoubleClick(row);
    EXPECT_EQ(w->status.GetText(), qv::subtitles::kNotWebAddress);
  }
  // Checked after the loop, so it covers both refused rows.
  EXPECT_TRUE(opened.empty());
  w->list.SetCurrentRow(3);
  w->list.onDoubleClick(3);
  ASSERT_EQ(opened.size(), 1u);
  // The scheme is matched without regard to case, but the address is handed on exactly as
  // received.
  EXPECT_EQ(opened[0], "HTTP://ok.example/g.zip");
}

// The box is never entered here, so it still holds the hint, and the search sends that as its
// query: 11 characters of 3 bytes each, 33 encoded bytes.
TEST_F(SubtitleWindowTest, HintTextIsSearchedEncoded) {
  Reply(Entry(kChs, "http://a/", "F", "f.srt"));
  w->Search();
  // 请输入需要搜索的电影名 in UTF-8, every byte encoded.
  EXPECT_EQ(RequestLine(),
            "GET /subtitle_search?query=%E8%AF%B7%E8%BE%93%E5%85%A5%E9%9C%80%E8%A6%81%E6%90%9C%E7%B4%A2"
            "%E7%9A%84%E7%94%B5%E5%BD%B1%E5%90%8D&lang=0&hash=&platform=pc HTTP/1.1");
}

TEST_F(SubtitleWindowTest, EmptyOrEntrylessRepliesLeaveAnEmptyList) {
  // Fills one row first; without it the empty lists checked below would prove nothing about
  // clearing.
  Reply(Entry(kChs, "http://a/", "F", "f.srt"));
  w->Search();
  ASSERT_EQ(w->list.RowCount(), 1);

  Reply("<html>no results here</html>");
  w->Search();
  EXPECT_EQ(w->list.RowCount(), 0);
  EXPECT_EQ(w->status.GetText(), qv::subtitles::kNothingFound);

  // An empty body counts as a failed request, unlike the page above, which has text but no
  // entries.
  Reply("");
  w->Search();
  EXPECT_EQ(w->list.RowCount(), 0);
  EXPECT_EQ(w->status.GetText(), qv::subtitles::kNetworkFailed);

  svc.SetRoutes(R"({"routes":[{"path":"/subtitle_search","drop":true}]})");
  w->Search();
  EXPECT_EQ(w->status.GetText(), qv::subtitles::kNetworkFailed);

  // Double-click on the empty list does nothing at all.
  w->status.SetText("unchanged");
  // Row 0 stands for no row, since rows count from 1.
  w->list.onDoubleClick(0);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(w->status.GetText(), "unchanged");
}

TEST_F(SubtitleWindowTest, LoadHandsTheChosenFileOnAndCancelDoesNothing) {
  // An empty path is how the chooser reports a cancel.
  chosen = "";
  w->loadButton.onClick();
  EXPECT_TRUE(loaded.empty());
  chosen = "C:\\字幕\\bars.srt";
  w->loadButton.onClick();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0], chosen);
  EXPECT_TRUE(w->window.hwnd != nullptr);  // loading keeps the window open
  // Refused by the engine: said in the status line, with the file's name.
  loadAccepted = false;
  chosen = "C:\\字幕\\坏.srt";
  w->loadButton.onClick();
  // Only the part after the last backslash is shown, not the folder.
  EXPECT_EQ(w->status.GetText(), std::string(qv::subtitles::kLoadFailed) + "坏.srt");
}

// ---- the player's update check ------------------------------------------------------------

struct Box {
  Text title, text;
  int timeout;
};

// Runs the whole update check against a scripted page, recording the message box and the opened
// address instead of showing or launching anything.
class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(svc.Available()); }
  // routeTail: the route's reply keys, UTF-8.
  void Run(const std::string& routeTail, const std::string& version = "1.0") {
    svc.SetRoutes(R"({"routes":[{"path":"/update.html",)" + routeTail + "}]}");
    qv::UpdateCheckContext c;
    c.pageAddress = svc.Url("/update.html");
    c.groupAddress = "https://group.example/join";
    c.currentVersion = version;
    c.showBox = [this](const Text& t, const Text& x, int ms) { boxes.push_back({t, x, ms}); };
    c.open = [this](const Text& a) { opened.push_back(a); };
    boxes.clear();
    opened.clear();
    qv::RunUpdateCheck(c);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "提示： ");
    EXPECT_EQ(boxes[0].timeout, 5000);
  }
  // A GBK page; the script itself is UTF-8.
  static std::string Page(const std::string& block) {
    // The text is escaped as UTF-8 to keep the script valid; the body_gbk key has the service send
    // it as GBK. The words around the block lie outside the markers.
    return R"("body_gbk":")" + JsonEscape(qv::AnsiToUtf8("<html><body>说明<p>" + block + "</p></body></html>")) + R"(")";
  }
  qvtest::FakeService svc;
  std::vector<Box> boxes;
  std::vector<Text> opened;
};

TEST_F(UpdateCheckTest, NewerVersionShowsNotesThenOpensTheDownload) {
  Run(Page("////KD<p>最新版本=1.1</p><p>下载地址=https://dl.example/QVplayer-1.1.zip</p><p>更新说明=更快|修复</p>////KD"));
  EXPECT_EQ(boxes[0].text, "当前版本：1.0\r\n最新版本：1.1\r\n更新说明：\r\n\r\n更快\r\n修复");
  EXPECT_EQ(opened, std::vector<Text>{"https://dl.example/QVplayer-1.1.zip"});
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(svc.LastRequest("/update.html").rfind("GET /update.html HTTP/1.1\r\n", 0), 0u);
}

// Versions compare as numbers, not part by part: 1.10 is 1.1 and so below 1.9, and abc reads as 0.
// The message shows the current version as it was given.
TEST_F(UpdateCheckTest, SameOrNumericallyOlderVersionIsUpToDate) {
  const struct {
    const char* latest;
    const char* current;
  } cases[] = {{"1.0", "1.0"}, {"1.10", "1.9"}, {"abc", "1.0"}};
  for (const auto& c : cases) {
    Run(Page(std::string("////KD 最新版本=") + c.latest + "<br>下载地址=http://d/<br>更新说明=x<br>////KD"), c.current);
    EXPECT_EQ(boxes[0].text, std::string("当前版本：") + c.current + "\r\n已经是最新版本了无需更新！") << c.latest;
    EXPECT_TRUE(opened.empty()) << c.latest;
  }
}

// An incomplete page counts as a failed check even when it names a newer version, as the first and
// third pages do with 1.1 against 1.0.
TEST_F(UpdateCheckTest, FailedChecksShowTheFailureAndOpenTheGroupLink) {
  const std::string failing[] = {
      Page("////KD 最新版本=1.1<br>下载地址=<br>更新说明=x<br>////KD"),   // empty download address
      Page("最新版本=1.1<br>下载地址=http://d/<br>更新说明=x<br>"),      // no block
      Page("////KD 最新版本=1.1<br>更新说明=x<br>////KD"),                 // a key missing
      R"("status":"404 Not Found","body":"")",
      R"("drop":true)",
  };
  for (const std::string& route : failing) {
    Run(route);
    EXPECT_EQ(boxes[0].text, "当前版本：1.0\r\n检测更新失败请自行检测版本！") << route;
    EXPECT_EQ(opened, std::vector<Text>{"https://group.example/join"}) << route;
  }
}

TEST_F(UpdateCheckTest, MixedCaseMarkerAndUtf8Page) {
  Run(Page("////kD 最新版本=2.0<br>下载地址=HTTP://dl.example/x<br>更新说明=a<br>////Kd"));
  EXPECT_EQ(boxes[0].text, "当前版本：1.0\r\n最新版本：2.0\r\n更新说明：\r\n\r\na");
  EXPECT_EQ(opened, std::vector<Text>{"HTTP://dl.example/x"});

  // The page in UTF-8: WebRequest turns it into GBK before the keys are looked for.
  const std::string utf8Page = u8"<html>////KD 最新版本=1.5<br>下载地址=http://d/u<br>更新说明=新功能|修复<br>////KD</html>";
  Run(R"("body":")" + JsonEscape(utf8Page) + R"(","content_type":"text/html; charset=utf-8")");
  EXPECT_EQ(boxes[0].text, "当前版本：1.0\r\n最新版本：1.5\r\n更新说明：\r\n\r\n新功能\r\n修复");
  EXPECT_EQ(opened, std::vector<Text>{"http://d/u"});
}

// A newer version is still announced when its address is refused. Nothing is opened then, not even
// the group link, which belongs to failed checks.
TEST_F(UpdateCheckTest, NonWebDownloadAddressIsNeverOpened) {
  Run(Page("////KD 最新版本=9<br>下载地址=C:\\Windows\\system32\\calc.exe<br>更新说明=x<br>////KD"));
  EXPECT_EQ(boxes[0].text, "当前版本：1.0\r\n最新版本：9\r\n更新说明：\r\n\r\nx");
  EXPECT_TRUE(opened.empty());
  // A web address holding a quote would break out of the browser's quoted argument.
  Run(R"("hostile": "update-quote")");
  EXPECT_EQ(boxes[0].text, "当前版本：1.0\r\n最新版本：9.9\r\n更新说明：\r\n\r\nx");
  EXPECT_TRUE(opened.empty());
}

}  // namespace
