// The site cookie store on WinInet's per-user cookies (no server needed).
#include <windows.h>
#include <wininet.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "web/sitecookies.h"

using namespace qv;

namespace {

// Cookie names unique to this run: the store outlives the process when a cookie has a date.
std::string RunTag() {
  static const std::string tag = "r" + std::to_string(GetCurrentProcessId()) + "x" + std::to_string(GetTickCount());
  return tag;
}

bool Has(const Text& cookies, const Text& pair) {
  for (const Text& p : TextSplit(cookies, ";"))
    if (TextTrim(p) == pair) return true;
  return false;
}

}  // namespace

TEST(SiteCookies, WrittenTwiceWithTheDomainAttributeAndReadBack) {
  const Text name = "k" + RunTag();
  Text value = "v";
  EXPECT_TRUE(SetSiteCookie("http://a.example.com/x", name, &value));
  EXPECT_EQ(value, "v; path=/; domain=.example.com");
  EXPECT_TRUE(Has(ReadSiteCookies("a.example.com"), name + "=v"));
  EXPECT_EQ(ReadSiteCookies("a.example.com", name), name + "=v");
  // The second write is for the two-label domain, so a sibling host sees it too.
  EXPECT_EQ(ReadSiteCookies("b.example.com", name), name + "=v");

  // With a date: the expiry text rides along; the cookie reads back the same.
  Text dated = "w";
  EXPECT_TRUE(SetSiteCookie("a.example.com", name, &dated, OleDateFromParts(2099, 3, 5, 9, 3, 7)));
  EXPECT_EQ(dated, "w; expires=Thu, 5-Mar-2099 9:3:7 GMT; path=/; domain=.example.com");
  EXPECT_EQ(ReadSiteCookies("a.example.com", name), name + "=w");

  // An empty value deletes, whatever date is given.
  Text gone;
  EXPECT_TRUE(SetSiteCookie("a.example.com", name, &gone, OleDateFromParts(2099, 1, 1)));
  EXPECT_EQ(gone, "delete; expires=Fri, 1-Jan-1999 1:1:1 GMT; path=/; domain=.example.com");
  EXPECT_EQ(ReadSiteCookies("a.example.com", name), "");
  EXPECT_EQ(ReadSiteCookies("b.example.com", name), "");
}

TEST(SiteCookies, LeadingDotSiteKeepsItsDot) {
  // Written for http://.a.example.com with the two-label domain. (Whether the store takes a
  // domain cookie for a host with a leading dot is the store's affair: wine refuses it.)
  const Text name = "d" + RunTag();
  Text value = "1";
  SetSiteCookie(".a.example.com", name, &value);
  EXPECT_EQ(value, "1; path=/; domain=.example.com");
  EXPECT_EQ(ReadSiteCookies(".a.example.com", name), name + "=1");
  EXPECT_TRUE(SetSiteCookie(".a.example.com"));
  EXPECT_EQ(ReadSiteCookies(".a.example.com", name), "");
}

TEST(SiteCookies, HttpOnlyCookiesAreReadAndDeletingAllIsBounded) {
  const std::string host = RunTag() + ".b.example.org";
  const std::string url = "http://" + host;
  // An HttpOnly cookie (Windows refuses to delete it through a plain write; wine lets it go),
  // one for a three-label domain that the deletion (host and two-label domain) never
  // reaches, and two ordinary ones. Once the others are gone the deep one is the first
  // cookie every time: deleting "until none is left" would never end.
  ASSERT_NE(InternetSetCookieExA(url.c_str(), "ho", "1; path=/", INTERNET_COOKIE_HTTPONLY, 0), 0u);
  ASSERT_TRUE(InternetSetCookieA(url.c_str(), "deep", "2; path=/; domain=.b.example.org"));
  Text v1 = "p", v2 = "q";
  SetSiteCookie(host, "plain1", &v1);
  SetSiteCookie(host, "plain2", &v2);

  const Text all = ReadSiteCookies(host);
  EXPECT_TRUE(Has(all, "ho=1")) << all;
  EXPECT_TRUE(Has(all, "deep=2")) << all;
  EXPECT_TRUE(Has(all, "plain1=p")) << all;
  EXPECT_EQ(ReadSiteCookies(host, "ho"), "ho=1");

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(SetSiteCookie(url));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  const Text left = ReadSiteCookies(host);
  EXPECT_FALSE(Has(left, "plain1=p")) << left;
  EXPECT_FALSE(Has(left, "plain2=q")) << left;
  EXPECT_TRUE(Has(left, "deep=2")) << left;  // out of the deletion's reach, and it gave up
}

TEST(SiteCookies, MoreThanThreeThousandBytesOfCookiesAreReadWhole) {
  const std::string host = RunTag() + ".many.example.net";
  const std::string filler(900, 'z');
  for (int i = 0; i < 4; ++i) {
    Text value = filler + std::to_string(i);
    ASSERT_TRUE(SetSiteCookie(host, "m" + std::to_string(i), &value));
  }
  const Text all = ReadSiteCookies(host);
  EXPECT_GT(all.size(), 3600u);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(Has(all, "m" + std::to_string(i) + "=" + filler + std::to_string(i))) << i;
  EXPECT_EQ(ReadSiteCookies(host, "m3"), "m3=" + filler + "3");
  EXPECT_TRUE(SetSiteCookie(host));
  EXPECT_EQ(ReadSiteCookies(host), "");
}
