// The request routine's text rules: request pieces and header-block scanning. Portable:
// runs natively (sanitizers) and in the Windows test program.
#include <gtest/gtest.h>

#include "web/http_rules.h"
#include "web/url.h"

using namespace qv;

namespace {
// WinInet's INTERNET_FLAG_* values.
constexpr unsigned long kReload = 0x80000000UL, kNeedFile = 0x10, kNoCookies = 0x80000,
                        kNoAutoRedirect = 0x200000, kSecure = 0x800000, kIgnoreRedirectToHttps = 0x4000;

// Built from the iterators, so zero bytes inside the string are kept.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
}  // namespace

TEST(RequestPieces, HttpsFlagsAndPorts) {
  const unsigned long base = kReload | kNeedFile;
  struct Case {
    const char* address;
    // Setting cookies adds kNoCookies, which stops WinInet from adding its own Cookie header.
    bool cookies, noRedirect;
    unsigned long flags;
    int port;
  };
  // The scheme, in whatever letter case, decides between kSecure and kIgnoreRedirectToHttps, and
  // gives port 443 or 80 when the address names none.
  const Case cases[] = {
      {"https://example.com/a", false, false, base | kSecure, 443},
      {"HTTPS://example.com:8443/a", false, false, base | kSecure, 8443},
      {"http://example.com/a", false, false, base | kIgnoreRedirectToHttps, 80},
      {"example.com:81/a", true, false,
       base | kNoCookies | kIgnoreRedirectToHttps, 81},
      {"Https://example.com", true, true,
       base | kNoCookies | kNoAutoRedirect | kSecure, 443},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WebRequestFlags(c.address, c.cookies, c.noRedirect), c.flags) << c.address;
    EXPECT_EQ(UrlPort(c.address), c.port) << c.address;
  }
}

TEST(RequestPieces, ProxyTextAndVerbOfEachCopy) {
  EXPECT_FALSE(WebProxyText(kPlayerWeb, "http://a/", std::nullopt));
  // The "-" fallback turns a missing value into a failed comparison instead of a read of an empty
  // optional.
  EXPECT_EQ(WebProxyText(kPlayerWeb, "http://a/", Text("p:8")).value_or("-"), "http=p:8");
  EXPECT_EQ(WebProxyText(kPlayerWeb, "https://a/", Text("p:8")).value_or("-"), "http=p:8");
  EXPECT_EQ(WebProxyText(kPlayerWeb, "http://a/", Text()).value_or("-"), "http=");  // supplied, even empty
  // Unlike the player, the plug-in treats an empty proxy as none at all.
  EXPECT_FALSE(WebProxyText(kPluginWeb, "http://a/", Text()));
  EXPECT_EQ(WebProxyText(kPluginWeb, "http://a/", Text("p:8")).value_or("-"), "http=p:8");
  // For https the plug-in drops the "http=" prefix, which in WinInet's proxy syntax limits a proxy
  // to http requests; the player keeps it.
  EXPECT_EQ(WebProxyText(kPluginWeb, "HTTPS://a/", Text("p:8")).value_or("-"), "p:8");

  EXPECT_EQ(WebVerb(kPlayerWeb, kPost), "POST");
  EXPECT_EQ(WebVerb(kPlayerWeb, kHead), "GET");
  EXPECT_EQ(WebVerb(kPluginWeb, kHead), "HEAD");
  // Method numbers outside the known ones, negative included, fall back to GET.
  EXPECT_EQ(WebVerb(kPluginWeb, 7), "GET");
  EXPECT_EQ(WebVerb(kPluginWeb, -1), "GET");
}

TEST(RequestPieces, HeaderTextKeepsTheCallersLinesAndAddsTheCookieLine) {
  // Accept and Referer are already in the caller's text, so no defaults are added for them. The
  // last line carries no line break, and in the second call an empty cookie text gives no Cookie
  // line.
  EXPECT_EQ(WebRequestHeaders(kPlayerWeb, "http://h/", "Accept: text/html\r\nReferer: r", "k=v"),
            "Accept: text/html\r\nReferer: r\r\nAccept-Language: zh-cn\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nCookie: k=v");
  // The names are looked for with exact letter case.
  EXPECT_EQ(WebRequestHeaders(kPluginWeb, "http://h/", "accept: x", ""),
            "accept: x\r\nAccept: */*\r\nReferer: http://h/\r\nAccept-Language: zh-cn\r\n"
            "Content-Type: application/x-www-form-urlencoded");
}


TEST(HeaderBlock, ReceivedCookiesOfEachCopy) {
  // Each value is cut at its first semicolon and trimmed, so "  c=3 ;x" gives "c=3".
  const Text block =
      "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\nset-cookie: b=2\r\nSET-COOKIE:  c=3 ;x\r\n"
      "Content-Length: 0\r\n\r\n";
  // The player's markers ignore case; the plug-in's match exactly, which is why it spells
  // the block's Set-Cookie lines alike first.
  EXPECT_EQ(ReceivedCookies(kPlayerWeb, block), "a=1; b=2; c=3");
  EXPECT_EQ(ReceivedCookies(kPluginWeb, NormaliseSetCookie(block)), "a=1; b=2; c=3");
  EXPECT_EQ(ReceivedCookies(kPlayerWeb, "HTTP/1.1 200 OK\r\n\r\n"), "");
  EXPECT_EQ(ReceivedCookies(kPlayerWeb, BlankHeaderBlock()), "");
  // Only the header name is respelled, on the last line too, which has no line break after it.
  EXPECT_EQ(NormaliseSetCookie("set-cookie: x\r\nSeT-CoOkIe: y"), "Set-Cookie: x\r\nSet-Cookie: y");
}

TEST(HeaderBlock, LocationIsTheLastLineThatHoldsIt) {
  EXPECT_FALSE(LocationValue("HTTP/1.1 200 OK\r\nlocation: /lower\r\n\r\n"));  // exact letter case
  EXPECT_EQ(LocationValue("HTTP/1.1 302 Found\r\nLocation: http://h:81/a?b=c\r\n\r\n").value_or("-"),
            "http://h:81/a?b=c");
  // Content-Location contains the searched name, so it counts as well and, being later, wins over
  // /a.
  EXPECT_EQ(LocationValue("HTTP/1.1 200 OK\r\nLocation: /a\r\nContent-Location: /b\r\n\r\n").value_or("-"), "/b");
  EXPECT_FALSE(LocationValue(BlankHeaderBlock()));
}

TEST(HeaderBlock, Utf8IsRecognisedByLowerCaseBytesNearTheStartOrTheHeaderBlock) {
  struct Case {
    std::string body, block;
    bool utf8;
  };
  // The marker may begin at byte offset 498 at the latest: after 498 filler bytes it is found,
  // after 499 it is not. Upper case fails in the body but is accepted in the header block.
  const Case cases[] = {
      {"<meta charset=utf-8>", "", true},
      {"<meta charset=UTF-8>", "", false},
      {"<p>", "Content-Type: text/html; charset=UTF-8\r\n", true},
      {std::string(494, 'x') + "utf-8", "", true},
      {std::string(498, 'x') + "utf-8", "", true},
      {std::string(499, 'x') + "utf-8", "", false},
      {std::string("\0utf-8", 6), "", true},  // a zero byte does not end the body
      {"utf-", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(LooksUtf8(B(c.body), c.block), c.utf8) << c.body.size() << " " << c.block;
}

TEST(HeaderBlock, AfterColon) {
  // Blanks are trimmed at both ends, while the second colon and the spaces around it stay.
  EXPECT_EQ(AfterColon("Location:  /x : y "), "/x : y");
  EXPECT_EQ(AfterColon("no colon"), "");
  EXPECT_EQ(AfterColon(":"), "");
  EXPECT_EQ(AfterColon(""), "");
}
