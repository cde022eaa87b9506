// The request routine's text rules. Portable: the native build compiles this file into
// its tests and fuzz target.
#include "web/http_rules.h"

#include <cstring>

namespace qv {

// The values are matched to the fields of WebPolicy by position, so the order here must follow the
// struct.
const WebPolicy kPlayerWeb = {
    "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1; 406KW; .NET CLR 2.0.50727; "
    ".NET CLR 3.0.04506.648; .NET CLR 3.5.21022)",
    /*allowHead=*/false, /*proxyWhenEmpty=*/true, /*proxyAsGivenForHttps=*/false,
    /*acceptFirst=*/false, /*markersIgnoreCase=*/true, /*locationOutput=*/true,
    /*normaliseSetCookie=*/false, /*convertUtf8=*/true,
};

const WebPolicy kPluginWeb = {
    "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)",
    /*allowHead=*/true, /*proxyWhenEmpty=*/false, /*proxyAsGivenForHttps=*/true,
    /*acceptFirst=*/true, /*markersIgnoreCase=*/false, /*locationOutput=*/false,
    /*normaliseSetCookie=*/true, /*convertUtf8=*/false,
};

namespace {

// WinInet's values, spelt out so that this file needs no Windows header.
constexpr unsigned long kFlagReload = 0x80000000UL;
constexpr unsigned long kFlagNeedFile = 0x00000010UL;
constexpr unsigned long kFlagNoCookies = 0x00080000UL;
constexpr unsigned long kFlagNoAutoRedirect = 0x00200000UL;
constexpr unsigned long kFlagSecure = 0x00800000UL;
constexpr unsigned long kFlagIgnoreRedirectToHttps = 0x00004000UL;
// Also the size of the first buffer that QueryHeaderBlock offers WinInet.
constexpr size_t kHeaderBuffer = 5000;

bool IsHttps(const Text& address) { return TextLower(address.substr(0, 5)) == "https"; }

// Appends a default header line unless the caller's text already names it.
void AddDefault(Text& headers, const char* name, const Text& line) {
  // The colon in the name matters: "Accept:" is not found in "Accept-Language:", so each gets its
  // own default.
  if (TextFind(headers, name) != -1) return;
  if (!headers.empty()) headers += "\r\n";
  headers += line;
}

}  // namespace

unsigned long WebRequestFlags(const Text& address, bool cookiesSupplied, bool noRedirect) {
  unsigned long flags = kFlagReload | kFlagNeedFile;
  // Keeps WinInet from adding its own stored cookies to the ones the caller sends.
  if (cookiesSupplied) flags |= kFlagNoCookies;
  if (noRedirect) flags |= kFlagNoAutoRedirect;
  // On a plain address the second flag lets WinInet follow a redirect from http to https.
  flags |= IsHttps(address) ? kFlagSecure : kFlagIgnoreRedirectToHttps;
  return flags;
}

Text WebVerb(const WebPolicy& policy, int method) {
  if (method == kPost) return "POST";
  if (method == kHead && policy.allowHead) return "HEAD";
  // Also the answer for a HEAD request under a policy that does not allow it.
  return "GET";
}

Text WebAgent(const WebPolicy& policy, const Text& extraHeaders) {
  if (TextFind(extraHeaders, "User-Agent:", 1, true) == -1) return policy.defaultAgent;
  Text agent = TextTrim(TextBetween(extraHeaders, "User-Agent:", "\r\n", 1, policy.markersIgnoreCase));
  // When the cut is empty, the text after the first colon is taken; for a lone "User-Agent: X"
  // that is "X".
  if (agent.empty()) agent = AfterColon(extraHeaders);
  return agent;
}

// No value means a direct connection. A present but empty proxy counts as a proxy only under
// proxyWhenEmpty.
std::optional<Text> WebProxyText(const WebPolicy& policy, const Text& address, const std::optional<Text>& proxy) {
  if (!proxy || (proxy->empty() && !policy.proxyWhenEmpty)) return std::nullopt;
  if (policy.proxyAsGivenForHttps && IsHttps(address)) return *proxy;
  // WinInet reads "http=" as a proxy for that protocol only.
  return "http=" + *proxy;
}

Text WebRequestHeaders(const WebPolicy& policy, const Text& address, const Text& extraHeaders,
                       const Text& cookieText) {
  Text h = extraHeaders;
  if (policy.acceptFirst) {
    AddDefault(h, "Accept:", "Accept: */*");
    AddDefault(h, "Referer:", "Referer: " + address);
  } else {
    AddDefault(h, "Referer:", "Referer: " + address);
    AddDefault(h, "Accept:", "Accept: */*");
  }
  AddDefault(h, "Accept-Language:", "Accept-Language: zh-cn");
  AddDefault(h, "Content-Type:", "Content-Type: application/x-www-form-urlencoded");
  // The defaults above leave h non-empty, so the leading CR LF always ends a real line.
  if (!cookieText.empty()) h += "\r\nCookie: " + cookieText;
  return h;
}

// Stands for "no headers". Being all spaces, it yields no cookies and no location when parsed.
Text BlankHeaderBlock() { return Text(kHeaderBuffer, ' '); }

Text NormaliseSetCookie(const Text& headerBlock) {
  // Replacing the name with itself while ignoring case turns "set-cookie" into "Set-Cookie".
  // WebExchange does this before ReceivedCookies, whose marker match is exact under the plug-in's
  // policy.
  return TextReplace(headerBlock, "Set-Cookie", "Set-Cookie", 1, -1, false);
}

// Keeps only the name and value of each cookie: lines "Set-Cookie: a=1; path=/" and "Set-Cookie:
// b=2" give "a=1; b=2".
Text ReceivedCookies(const WebPolicy& policy, const Text& headerBlock) {
  Text received;
  for (const Text& line : TextSplit(headerBlock, "\r\n")) {
    if (TextFind(line, "Set-Cookie", 1, true) == -1) continue;
    Text pair;
    if (TextFind(line, ";") != -1)
      pair = TextTrim(TextBetween(line, "Set-Cookie:", ";", 1, policy.markersIgnoreCase));
    else
      pair = TextTrim(TextReplace(line, "Set-Cookie:", "", 1, -1, false));
    received += pair + "; ";
  }
  // Cuts the separator left after the last pair; without cookies the text is empty and stays so.
  if (received.size() >= 2) received.resize(received.size() - 2);
  return received;
}

// With several Location lines the last one wins. No value means there was none, which differs from
// an empty one.
std::optional<Text> LocationValue(const Text& headerBlock) {
  std::optional<Text> value;
  for (const Text& line : TextSplit(headerBlock, "\r\n"))
    if (TextFind(line, "Location:") != -1) value = AfterColon(line);
  return value;
}

bool LooksUtf8(const Bytes& body, const Text& headerBlock) {
  static const char kMark[] = "utf-8";
  const size_t n = sizeof kMark - 1;
  // Only the first 499 start positions are tried, and i + n keeps memcmp inside a short body. The
  // body must hold the mark in lower case, while the header search below ignores case.
  for (size_t i = 0; i < 499 && i + n <= body.size(); ++i)
    if (std::memcmp(&body[i], kMark, n) == 0) return true;
  return TextFind(headerBlock, "utf-8", 1, true) != -1;
}

Text AfterColon(const Text& text) {
  int p = TextFind(text, ":");
  if (p == -1) return Text();
  // The position counts from 1, so substr starts just past the colon: "Location: /a" has it at 9
  // and gives "/a". Later colons stay in the value.
  return TextTrim(text.substr(static_cast<size_t>(p)));
}

}  // namespace qv
