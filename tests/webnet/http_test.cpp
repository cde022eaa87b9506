// WebRequest (both copies) and the status probe against the fake service.
#include "fake_client.h"  // winsock2.h goes before windows.h

#include <windows.h>
#include <wininet.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "web/http.h"
#include "web/sitecookies.h"
#include "web/url.h"
#include "web/win/wininet_bind.h"

using namespace qv;

namespace {

// Every test gets its own client object for the fake service. The ASSERT in SetUp keeps a test
// body from running when the service is not there.
class WebNet : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(svc.Available()) << "run this program through tests/services/with_fake.py"; }
  qvtest::FakeService svc;
};

// Cuts the head of a raw request into lines without their line ends. "GET / HTTP/1.1\r\nA:
// b\r\n\r\nbody" gives two lines; the body is never reached, and a last piece without \r\n is
// dropped.
std::vector<std::string> Lines(const std::string& raw) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t e = raw.find("\r\n", at);
    if (e == std::string::npos || e == at) break;  // the empty line ends the head
    out.push_back(raw.substr(at, e - at));
    at = e + 2;
  }
  return out;
}

// Compares whole lines, case included. The -1 for a missing line is below every real index, which
// the order check in the first test relies on.
int LineIndex(const std::vector<std::string>& lines, const std::string& line) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == line) return static_cast<int>(i);
  return -1;
}

Text Str(const Bytes& b) { return Text(b.begin(), b.end()); }

// A text shorter than the prefix compares unequal, so it gives false without a length check.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

struct CopyCase {
  const char* name;
  const WebPolicy* policy;
  std::vector<std::string> order;  // default header names in the order they are sent
};

}  // namespace

// Checks the default headers twice, in the text the routine hands back and in the request the
// service logged, because either could go wrong alone.
TEST_F(WebNet, GetWithOnlyAnAddressSendsTheDefaultHeadersOfEachCopy) {
  const std::string url = svc.Url("/echo");
  // The two copies send the same four lines; only Referer and Accept change places.
  const std::vector<CopyCase> cases = {
      {"player", &kPlayerWeb, {"Referer: " + url, "Accept: */*", "Accept-Language: zh-cn",
                               "Content-Type: application/x-www-form-urlencoded"}},
      {"plug-in", &kPluginWeb, {"Accept: */*", "Referer: " + url, "Accept-Language: zh-cn",
                                "Content-Type: application/x-www-form-urlencoded"}},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the log ties LastRequest to this round; both rounds ask for the same path.
    svc.ResetLog();
    Text sent;
    WebOptions o;
    // The headers text works in both directions: extra headers go in, here none, and the full list
    // that was sent comes out.
    o.headers = &sent;
    EXPECT_EQ(Str(WebExchange(*c.policy, url, o)), "echo");
    std::string joined;
    // The line break goes between lines only, so the expected text has none at its end.
    for (const std::string& l : c.order) joined += (joined.empty() ? "" : "\r\n") + l;
    EXPECT_EQ(sent, joined);

    const std::vector<std::string> got = Lines(svc.LastRequest("/echo"));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], "GET /echo HTTP/1.1");
    int previous = -1;
    for (const std::string& l : c.order) {
      int at = LineIndex(got, l);
      // Rising positions are enough, so other lines such as Host may stand between the expected
      // ones.
      EXPECT_GT(at, previous) << "missing or out of order: " << l;
      previous = at;
    }
    // The agent is looked for in the logged request only: the returned header text was just shown
    // to hold nothing but the four lines.
    EXPECT_NE(LineIndex(got, std::string("User-Agent: ") + c.policy->defaultAgent), -1);
  }
  // The wrappers are the same routine.
  EXPECT_EQ(player::WebRequest(url), "echo");
  EXPECT_EQ(Str(plugin::WebRequest(url)), "echo");
}

TEST_F(WebNet, AgentStringComesFromTheExtraHeaders) {
  Text extra = "User-Agent: TestAgent/1.0";
  WebOptions o;
  o.headers = &extra;
  EXPECT_EQ(player::WebRequest(svc.Url("/echo"), o), "echo");
  const std::vector<std::string> got = Lines(svc.LastRequest("/echo"));
  EXPECT_NE(LineIndex(got, "User-Agent: TestAgent/1.0"), -1);
  EXPECT_EQ(LineIndex(got, std::string("User-Agent: ") + kPlayerWeb.defaultAgent), -1);
  // The caller's line stays in front and the default headers are added behind it.
  EXPECT_TRUE(StartsWith(extra, "User-Agent: TestAgent/1.0\r\n")) << extra;

  // These cases call WebAgent directly and need no request. The first shows that blanks around the
  // value are cut: "  A/1 " gives "A/1".
  struct Case {
    const WebPolicy* policy;
    const char* extra;
    const char* agent;
  };
  const Case cases[] = {
      {&kPlayerWeb, "Accept: x\r\nUser-Agent:  A/1 \r\nX-B: y", "A/1"},
      {&kPluginWeb, "Accept: x\r\nUser-Agent: A/1\r\nX-B: y", "A/1"},
      {&kPlayerWeb, "user-agent: low/2\r\nX: y", "low/2"},   // the player's markers ignore case
      {&kPluginWeb, "user-agent: low/2", "low/2"},           // no marker found: after the first ":"
      {&kPluginWeb, "X: 1", kPluginWeb.defaultAgent},
      {&kPlayerWeb, "", kPlayerWeb.defaultAgent},
  };
  for (const Case& c : cases) EXPECT_EQ(WebAgent(*c.policy, c.extra), c.agent) << c.extra;
}

// The first exchange only collects the cookies, the second also merges them into a text of the
// caller's. The old value "stale" shows that the output is replaced and not appended to.
TEST_F(WebNet, ReceivedCookiesFromMixedCaseSetCookieLinesAndTheMerge) {
  for (const WebPolicy* p : {&kPlayerWeb, &kPluginWeb}) {
    SCOPED_TRACE(p->defaultAgent);
    // Without a cookie text WinInet keeps the cookies itself: use a host of their own.
    Text received = "stale", block;
    WebOptions o;
    o.receivedCookies = &received;
    o.headerBlock = &block;
    EXPECT_EQ(Str(WebExchange(*p, svc.Url("127.0.0.2", "/cookies"), o)), "c");
    EXPECT_EQ(received, "a=1; b=2");
    if (p == &kPluginWeb) {
      EXPECT_NE(TextFind(block, "\r\nSet-Cookie: b=2\r\n"), -1) << block;
    }

    // Traced: the reply sets a=1 and b=2, so a=0 is overwritten, b is added, and c=3 stays at the
    // end.
    Text cookies = "a=0; c=3";
    WebOptions m;
    m.cookies = &cookies;
    m.receivedCookies = &received;
    WebExchange(*p, svc.Url("/cookies"), m);
    EXPECT_EQ(cookies, "a=1; b=2; c=3");
    // After a merge the received text has no blanks behind its semicolons, unlike the "a=1; b=2"
    // of the first exchange.
    EXPECT_EQ(received, "a=1;b=2");
    // The request still carries the old values, because the merge can only follow the reply.
    EXPECT_NE(LineIndex(Lines(svc.LastRequest("/cookies")), "Cookie: a=0; c=3"), -1);
  }
}

TEST_F(WebNet, NoRedirectGivesTheLocationValue) {
  Text target, block;
  WebOptions o;
  o.noRedirect = true;
  o.redirectTarget = &target;
  o.headerBlock = &block;
  EXPECT_EQ(player::WebRequest(svc.Url("/moved"), o), "moved");
  // The value is handed over as the server wrote it, a bare path, not joined to the host.
  EXPECT_EQ(target, "/next");
  EXPECT_TRUE(StartsWith(block, "HTTP/1.1 302 Found\r\n")) << block;

  // Followed: the final response has no Location, so the target is its header block.
  target.clear();
  o.noRedirect = false;
  EXPECT_EQ(player::WebRequest(svc.Url("/moved"), o), "next page");
  EXPECT_EQ(target, block);
  EXPECT_TRUE(StartsWith(target, "HTTP/1.1 200 OK\r\n")) << target;

  // A Content-Location line counts too; the later line wins.
  target.clear();
  // noRedirect is still false here, so the target is filled for replies that are not redirects as
  // well.
  player::WebRequest(svc.Url("/content-location"), o);
  EXPECT_EQ(target, "/cl");
}

// bodyBytes is an output when it comes in empty and the body itself when it does not, which is why
// the test uses it both ways.
TEST_F(WebNet, PostSendsTheBodyTextAndHeadIsThePluginsOnly) {
  Bytes sentBody;
  WebOptions o;
  o.method = kPost;
  o.body = "x=1&y=2";
  o.bodyBytes = &sentBody;
  EXPECT_EQ(player::WebRequest(svc.Url("/echo"), o), "echo");
  EXPECT_EQ(Str(sentBody), "x=1&y=2");
  std::string raw = svc.LastRequest("/echo");
  EXPECT_TRUE(StartsWith(raw, "POST /echo")) << raw;
  // The 7 is the length of "x=1&y=2", so this compares the very end of the request.
  EXPECT_EQ(raw.substr(raw.size() - 7), "x=1&y=2");

  // Body bytes win over the body text.
  Bytes given = {'r', 'a', 'w'};
  o.bodyBytes = &given;
  player::WebRequest(svc.Url("/echo"), o);
  raw = svc.LastRequest("/echo");
  // Four bytes of line ends and three of "raw" make the same 7, which also shows that the body
  // text set earlier was not sent.
  EXPECT_EQ(raw.substr(raw.size() - 7), "\r\n\r\nraw");

  WebOptions head;
  head.method = kHead;
  EXPECT_TRUE(plugin::WebRequest(svc.Url("/echo"), head).empty());
  EXPECT_TRUE(StartsWith(svc.LastRequest("/echo"), "HEAD /echo"));
  // The player's copy sends a GET for the same options, so it gets a body where the plug-in gets
  // none.
  EXPECT_EQ(player::WebRequest(svc.Url("/echo"), head), "echo");
  EXPECT_TRUE(StartsWith(svc.LastRequest("/echo"), "GET /echo"));
}

// The search for the "utf-8" mark is case-sensitive in the body and reaches only so far: a mark at
// offset 498 is found, one at 499 is not. What is not recognised comes back as the UTF-8 bytes
// received.
TEST_F(WebNet, PlayerConvertsRecognisedUtf8Bodies) {
  struct Case {
    const char* path;
    Text expected;
  };
  const Case cases[] = {
      {"/utf8/meta", "<meta charset=utf-8>中文"},
      {"/utf8/upper", "<meta charset=UTF-8>" + AnsiToUtf8("中文")},  // not recognised: left as UTF-8
      {"/utf8/header", "中文"},                                       // charset=UTF-8 in the header block
      {"/utf8/at498", std::string(498, 'x') + "utf-8中"},
      {"/utf8/at499", std::string(499, 'x') + "utf-8" + AnsiToUtf8("中")},
      {"/gbk", "中文"},
  };
  for (const Case& c : cases) EXPECT_EQ(player::WebRequest(svc.Url(c.path)), c.expected) << c.path;
  // The plug-in's copy leaves even a marked body unconverted.
  EXPECT_EQ(Str(plugin::WebRequest(svc.Url("/utf8/meta"))), "<meta charset=utf-8>" + AnsiToUtf8("中文"));
}

// A failed request still writes its outputs, so old values in them do not survive.
TEST_F(WebNet, UnreachableHostGivesAnEmptyResultAndBlankHeaderOutputs) {
  const std::string url = "http://127.0.0.1:1/nothing";
  for (const WebPolicy* p : {&kPlayerWeb, &kPluginWeb}) {
    Text block, target, received = "old";
    WebOptions o;
    o.headerBlock = &block;
    o.redirectTarget = &target;
    o.receivedCookies = &received;
    EXPECT_TRUE(WebExchange(*p, url, o).empty());
    // The blank block is 5000 bytes long and not an empty text, so a caller cannot detect a
    // failure with empty().
    EXPECT_EQ(block, BlankHeaderBlock());
    EXPECT_EQ(block.size(), 5000u);
    EXPECT_EQ(received, "");
    // Only a policy with locationOutput puts the blank block here; for the other the target stays
    // empty as it started.
    EXPECT_EQ(target, p->locationOutput ? BlankHeaderBlock() : Text());
  }
  EXPECT_EQ(player::WebRequest(url), "");
}

TEST_F(WebNet, HeaderBlockOverFiveThousandBytesKeepsCookiesAndLocation) {
  Text block, target, received;
  WebOptions o;
  o.headerBlock = &block;
  o.redirectTarget = &target;
  o.receivedCookies = &received;
  Text cookies;  // supplied: keeps these cookies out of WinInet's store
  o.cookies = &cookies;
  EXPECT_EQ(player::WebRequest(svc.Url("/big"), o), "big");
  EXPECT_GT(block.size(), 6000u);
  // Ending in the empty line shows that the block arrived whole, although it is larger than the
  // blank one.
  EXPECT_EQ(block.substr(block.size() - 4), "\r\n\r\n");
  EXPECT_EQ(received, "big1=1");
  EXPECT_EQ(target, "/after-big");

  // A Set-Cookie line past the first 5000 bytes, spelt in capitals.
  cookies.clear();
  EXPECT_EQ(Str(plugin::WebRequest(svc.Url("/big-tail"), o)), "big");
  EXPECT_EQ(received, "big2=2");
  EXPECT_NE(TextFind(block, "\r\nSet-Cookie: big2=2\r\n"), -1);
}

// What arrived before the break is kept and must be an exact beginning of the 3000 bytes, with no
// filler behind it. The length may vary, so only an upper bound is checked.
TEST_F(WebNet, ConnectionClosedMidBodyEndsTheRead) {
  std::string full;
  for (int i = 0; i < 300; ++i) full += "0123456789";
  Text body = player::WebRequest(svc.Url("/cut"));
  EXPECT_LE(body.size(), 1500u);
  EXPECT_EQ(full.compare(0, body.size(), body), 0);
}

// Replies that break a limit fail as a request without an answer: no body, a blank header block
// and none of the cookies the reply set; a reply within the limits still arrives whole.
TEST_F(WebNet, RepliesOverTheCapOrTheTimeFailAsUnansweredRequests) {
  // The limits outlast a test, so they are saved here and put back at the end. The checks between
  // are EXPECT only: an ASSERT would return early and leave the tight limits to later tests.
  const WebLimits saved = CurrentWebLimits();
  WebLimits limits;
  // 1 << 20 is 1048576 bytes, exactly 1024 times the 1024-byte piece served at /at-cap. /over-cap
  // repeats it once more and passes the limit by 1024 bytes.
  limits.bodyCap = 1 << 20;
  limits.receiveMs = 1500;
  limits.totalMs = 2500;
  SetWebLimits(limits);
  // The cookie is added to replies that must fail, to show that it is not handed out although its
  // header was sent.
  const std::string cookie = R"("headers": [["Set-Cookie", "h=1"]])";
  // Routes in front of the script's own, which later tests need.
  for (const std::string& route : {
           R"({"path": "/at-cap", "body": ")" + std::string(1024, 'z') + R"(", "repeat": 1024})",
           R"({"path": "/over-cap", "body": ")" + std::string(1024, 'z') + R"(", "repeat": 1025, )" + cookie + "}",
           R"({"path": "/flood", "hostile": "flood", )" + cookie + "}",
           R"({"path": "/trickle", "hostile": "trickle", )" + cookie + "}",
           R"({"path": "/dropped", "hostile": "dropped-body", )" + cookie + "}",
           std::string(R"({"path": "/silent", "delay": 20, "body": "late"})")}) {
    svc.AddRoute(route);
  }
  const struct {
    const char* path;
    size_t size;  // of the body received
  } cases[] = {{"/at-cap", 1u << 20}, {"/over-cap", 0}, {"/flood", 0}, {"/trickle", 0}, {"/dropped", 0}, {"/silent", 0}};
  for (const auto& c : cases) {
    // Both copies must obey the same limits, so each route is asked for twice.
    for (const WebPolicy* p : {&kPlayerWeb, &kPluginWeb}) {
      Text block, received = "old";
      WebOptions o;
      o.headerBlock = &block;
      o.receivedCookies = &received;
      const ULONGLONG start = GetTickCount64();
      const Bytes body = WebExchange(*p, svc.Url(c.path), o);
      const ULONGLONG took = GetTickCount64() - start;
      std::printf("%s: %llu ms\n", c.path, took);
      EXPECT_EQ(body.size(), c.size) << c.path;
      // The reply at the cap succeeds and has a real header block, so only failed ones are
      // compared with the blank.
      if (c.size == 0) {
        EXPECT_EQ(block, BlankHeaderBlock()) << c.path;
        EXPECT_EQ(received, "") << c.path;
      }
      // Bounded by the total time and the silence allowed, with room for a slow machine. Not
      // timed for the flood in the 32-bit stage: under its emulated wine, letting go of a
      // request with megabytes still in flight takes about 10 s (the cap itself holds there).
      const bool emulatedFlood = sizeof(void*) == 4 && std::string(c.path) == "/flood";
      // The sum allows 9000 ms: 2500 in total, 1500 of silence and 5000 of slack.
      if (!emulatedFlood) EXPECT_LT(took, 2500u + 1500u + 5000u) << c.path;
    }
  }
  SetWebLimits(saved);
  // Also proves that the restore worked: the test's own cap was 1 MiB, this is 16 MiB.
  EXPECT_EQ(CurrentWebLimits().bodyCap, 16u << 20);  // the default: far more than any real reply
}

// The limit goes in as an argument here and the shared limits stay as they are. 5000 ms of slack
// puts the bound at 6000 ms.
TEST_F(WebNet, StatusProbeWaitsNoLongerThanItsTimeLimit) {
  svc.AddRoute(R"({"path": "/silent-probe", "delay": 20, "status": "200 OK"})");
  const ULONGLONG start = GetTickCount64();
  EXPECT_FALSE(UrlStatusOk(svc.Url("/silent-probe"), 1000));
  const ULONGLONG took = GetTickCount64() - start;
  std::printf("silent probe: %llu ms\n", took);
  EXPECT_LT(took, 1000u + 5000u);
}

// One header byte a second never trips a per-read time-out; the probe's total limit ends it.
TEST_F(WebNet, StatusProbeEndsAtItsTotalLimitAgainstAHeaderTrickle) {
  svc.AddRoute(R"({"path": "/trickle-head", "status": "200 OK", "pad_headers": 4000, "head_rate": 2})");
  const WebLimits saved = CurrentWebLimits();
  // Starts from the saved limits and changes the total alone, so that no tightened receive limit
  // can end the probe first.
  WebLimits limits = saved;
  limits.totalMs = 3000;
  SetWebLimits(limits);
  // The total must hold whatever the caller passes. Both rounds have to finish within 5500 ms.
  for (int timeLimitMs : {0, 1000}) {
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(UrlStatusOk(svc.Url("/trickle-head"), timeLimitMs));
    const ULONGLONG took = GetTickCount64() - start;
    std::printf("trickling headers, time limit %d ms: %llu ms\n", timeLimitMs, took);
    EXPECT_LT(took, 3000u + 2500u);
  }
  SetWebLimits(saved);
  EXPECT_TRUE(UrlStatusOk(svc.Url("/status/ok")));  // a prompt server still answers
}

// Names under .invalid never resolve, so "hello" can only have come through the proxy. The request
// line then carries the full address and not just the path.
TEST_F(WebNet, ProxyTakesTheWholeAddress) {
  WebOptions o;
  o.proxy = svc.Host() + ":" + std::to_string(svc.Port());
  EXPECT_EQ(player::WebRequest("http://proxied.invalid/plain", o), "hello");
  const std::string line = Lines(svc.LastRequest("/plain")).at(0);
  EXPECT_TRUE(StartsWith(line, "GET http://proxied.invalid")) << line;
  EXPECT_NE(line.find("/plain HTTP/1.1"), std::string::npos) << line;
}

// The reason text counts, case included: "Ok" fails where "OK" passes. A redirect is judged by the
// page it leads to, and an address must start with http to be asked at all.
TEST_F(WebNet, StatusProbeWantsExactly200Ok) {
  struct Case {
    std::string address;
    bool ok;
  };
  const Case cases[] = {
      {svc.Url("/status/ok"), true},
      {svc.Url("/status/Ok"), false},
      {svc.Url("/status/404"), false},
      {svc.Url("/status/redirect"), true},
      {"ftp://" + svc.Host() + ":" + std::to_string(svc.Port()) + "/status/ok", false},
      {"127.0.0.1/status/ok", false},
      {"http://127.0.0.1:1/status/ok", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlStatusOk(c.address), c.ok) << c.address;
  // The exported form takes a C string and answers 1 or 0; a null pointer gives 0.
  EXPECT_EQ(WebStatusOkExport(svc.Url("/status/ok").c_str()), 1);
  EXPECT_EQ(WebStatusOkExport(svc.Url("/status/Ok").c_str()), 0);
  EXPECT_EQ(WebStatusOkExport(nullptr), 0);
}

TEST_F(WebNet, StatusProbeCarriesTheSiteCookie) {
  Text value = "probe-value";
  // The probe is not given the cookie, so finding it in the request shows that it was looked up by
  // host.
  SetSiteCookie("127.0.0.2", "FTN5K", &value);
  EXPECT_TRUE(UrlStatusOk(svc.Url("127.0.0.2", "/status/ok")));
  EXPECT_NE(TextFind(svc.LastRequest("/status/ok"), "FTN5K=probe-value"), -1);
  SetSiteCookie("127.0.0.2", "FTN5K");
}

TEST(WinInetBinding, MissingFunctionIsReportedWithTheLibraryName) {
  // Static, because the handler below captures nothing and could not use an ordinary local
  // variable.
  static std::string reported;
  inet::SetBindFailure([](const char* library, const char* function) {
    reported = std::string(library) + "|" + function;
  });
  EXPECT_EQ(inet::Bind("NoSuchWinInetFunction"), nullptr);
  EXPECT_EQ(reported, "wininet.dll|NoSuchWinInetFunction");
  // The handler is taken away before the test ends, so later binding failures do not write into
  // this test's text.
  inet::SetBindFailure(nullptr);
  EXPECT_EQ(inet::Bind("InternetOpenA"), GetProcAddress(GetModuleHandleA("wininet.dll"), "InternetOpenA"));
}
