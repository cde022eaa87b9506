// The request routine and the status probe over WinInet.
#include <windows.h>
#include <wininet.h>

#include <cstring>

#include "web/charset.h"
#include "web/cookies.h"
#include "web/http.h"
#include "web/url.h"
#include "web/win/wininet_bind.h"

namespace qv {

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

constexpr DWORD kHeaderBuffer = 5000;

bool IsHttps(const Text& address) { return TextLower(address.substr(0, 5)) == "https"; }

// Appends a default header line unless the caller's text already names it.
void AddDefault(Text& headers, const char* name, const Text& line) {
  if (TextFind(headers, name) != -1) return;
  if (!headers.empty()) headers += "\r\n";
  headers += line;
}

// The raw response headers, read whole however long they are. Blank (5000 spaces, as an
// unfilled buffer reads) when WinInet has none to give.
Text QueryHeaderBlock(HINTERNET request) {
  std::string buf(kHeaderBuffer, ' ');
  DWORD size = kHeaderBuffer;
  if (QV_INET(HttpQueryInfoA)(request, HTTP_QUERY_RAW_HEADERS_CRLF, &buf[0], &size, nullptr))
    return Text(buf.c_str());
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return BlankHeaderBlock();
  buf.assign(size + 1, ' ');
  DWORD size2 = size + 1;
  if (!QV_INET(HttpQueryInfoA)(request, HTTP_QUERY_RAW_HEADERS_CRLF, &buf[0], &size2, nullptr))
    return BlankHeaderBlock();
  return Text(buf.c_str());
}

}  // namespace

Text BlankHeaderBlock() { return Text(kHeaderBuffer, ' '); }

Text AfterColon(const Text& text) {
  int p = TextFind(text, ":");
  if (p == -1) return Text();
  return TextTrim(text.substr(p));
}

unsigned long WebRequestFlags(const Text& address, bool cookiesSupplied, bool noRedirect) {
  unsigned long flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NEED_FILE;
  if (cookiesSupplied) flags |= INTERNET_FLAG_NO_COOKIES;
  if (noRedirect) flags |= INTERNET_FLAG_NO_AUTO_REDIRECT;
  flags |= IsHttps(address) ? INTERNET_FLAG_SECURE : INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS;
  return flags;
}

Text WebVerb(const WebPolicy& policy, int method) {
  if (method == kPost) return "POST";
  if (method == kHead && policy.allowHead) return "HEAD";
  return "GET";
}

Text WebAgent(const WebPolicy& policy, const Text& extraHeaders) {
  if (TextFind(extraHeaders, "User-Agent:", 1, true) == -1) return policy.defaultAgent;
  Text agent = TextTrim(TextBetween(extraHeaders, "User-Agent:", "\r\n", 1, policy.markersIgnoreCase));
  if (agent.empty()) agent = AfterColon(extraHeaders);
  return agent;
}

std::optional<Text> WebProxyText(const WebPolicy& policy, const Text& address, const std::optional<Text>& proxy) {
  if (!proxy || (proxy->empty() && !policy.proxyWhenEmpty)) return std::nullopt;
  if (policy.proxyAsGivenForHttps && IsHttps(address)) return *proxy;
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
  if (!cookieText.empty()) h += "\r\nCookie: " + cookieText;
  return h;
}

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
  if (received.size() >= 2) received.resize(received.size() - 2);
  return received;
}

bool LooksUtf8(const Bytes& body, const Text& headerBlock) {
  static const char kMark[] = "utf-8";
  const size_t n = sizeof kMark - 1;
  for (size_t i = 0; i < 499 && i + n <= body.size(); ++i)
    if (std::memcmp(&body[i], kMark, n) == 0) return true;
  return TextFind(headerBlock, "utf-8", 1, true) != -1;
}

Bytes WebExchange(const WebPolicy& policy, const Text& address, const WebOptions& o, Text* blockOut) {
  Text extra = o.headers ? *o.headers : Text();
  const Text verb = WebVerb(policy, o.method);
  const Text agent = WebAgent(policy, extra);
  const std::optional<Text> proxy = WebProxyText(policy, address, o.proxy);

  HINTERNET inet = proxy ? QV_INET(InternetOpenA)(agent.c_str(), INTERNET_OPEN_TYPE_PROXY, proxy->c_str(), "", 0)
                         : QV_INET(InternetOpenA)(agent.c_str(), INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
  if (!inet) return Bytes();
  const Text host = UrlHost(address);
  HINTERNET conn = QV_INET(InternetConnectA)(inet, host.c_str(), static_cast<INTERNET_PORT>(UrlPort(address)), "", "",
                                    INTERNET_SERVICE_HTTP, 0, 0);
  if (!conn) {
    QV_INET(InternetCloseHandle)(inet);
    return Bytes();
  }
  const Text path = UrlPath(address);
  HINTERNET req = QV_INET(HttpOpenRequestA)(conn, verb.c_str(), path.c_str(), "HTTP/1.1", nullptr, nullptr,
                                   WebRequestFlags(address, o.cookies != nullptr, o.noRedirect), 0);
  if (!req) {
    QV_INET(InternetCloseHandle)(conn);
    QV_INET(InternetCloseHandle)(inet);
    return Bytes();
  }

  const Text cookieText = o.cookies ? *o.cookies : Text();
  const Text headers = WebRequestHeaders(policy, address, extra, cookieText);
  if (o.headers) *o.headers = headers;

  char* hdr = const_cast<char*>(headers.c_str());
  BOOL sent;
  if (o.method == kGet) {
    sent = QV_INET(HttpSendRequestA)(req, hdr, static_cast<DWORD>(headers.size()), nullptr, 0);
  } else {
    Bytes localBody;
    Bytes& sendBody = o.bodyBytes ? *o.bodyBytes : localBody;
    if (sendBody.empty()) sendBody = TextToBytes(o.body);
    sent = QV_INET(HttpSendRequestA)(req, hdr, static_cast<DWORD>(headers.size()), sendBody.empty() ? nullptr : sendBody.data(),
                            static_cast<DWORD>(sendBody.size()));
  }

  Bytes body;
  for (;;) {
    unsigned char chunk[1024];
    DWORD got = 0;
    if (!QV_INET(InternetReadFile)(req, chunk, sizeof chunk, &got) || got == 0) break;
    body.insert(body.end(), chunk, chunk + got);
  }

  // A request that never went out has no response headers (some WinInets still answer
  // the query with an empty block).
  Text block = sent ? QueryHeaderBlock(req) : BlankHeaderBlock();
  QV_INET(InternetCloseHandle)(req);
  QV_INET(InternetCloseHandle)(conn);
  QV_INET(InternetCloseHandle)(inet);
  if (policy.normaliseSetCookie) block = TextReplace(block, "Set-Cookie", "Set-Cookie", 1, -1, false);
  if (o.headerBlock) *o.headerBlock = block;
  if (blockOut) *blockOut = block;

  if (policy.locationOutput && o.redirectTarget) {
    for (const Text& line : TextSplit(block, "\r\n"))
      if (TextFind(line, "Location:") != -1) *o.redirectTarget = AfterColon(line);
  }
  Text received = ReceivedCookies(policy, block);
  if (o.cookies) MergeCookies(*o.cookies, received);
  if (o.receivedCookies) *o.receivedCookies = received;
  if (policy.locationOutput && o.redirectTarget && o.redirectTarget->empty()) *o.redirectTarget = block;
  return body;
}

namespace player {
Text WebRequest(const Text& address, const WebOptions& options) {
  Text block;
  Bytes body = WebExchange(kPlayerWeb, address, options, &block);
  if (!body.empty() && LooksUtf8(body, block)) body = ConvertCharset(body, "UTF-8", "GBK");
  return BytesToText(body);
}
}  // namespace player

namespace plugin {
Bytes WebRequest(const Text& address, const WebOptions& options) { return WebExchange(kPluginWeb, address, options); }
}  // namespace plugin

bool UrlStatusOk(const Text& address) {
  const Text scheme = TextLower(address.substr(0, 8));
  if (scheme.compare(0, 7, "http://") != 0 && scheme != "https://") return false;
  HINTERNET inet = QV_INET(InternetOpenA)("", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (!inet) return false;
  HINTERNET url = QV_INET(InternetOpenUrlA)(inet, address.c_str(), "", 0, INTERNET_FLAG_RELOAD, 0);
  if (!url) {
    QV_INET(InternetCloseHandle)(inet);
    return false;
  }
  Text block;
  DWORD size = 0;
  QV_INET(HttpQueryInfoA)(url, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &size, nullptr);
  if (size > 0) {
    std::string buf(size + 1, ' ');
    DWORD size2 = size + 1;
    if (QV_INET(HttpQueryInfoA)(url, HTTP_QUERY_RAW_HEADERS_CRLF, &buf[0], &size2, nullptr)) block = buf.c_str();
  }
  QV_INET(InternetCloseHandle)(url);
  QV_INET(InternetCloseHandle)(inet);
  return TextFind(block, "200 OK") != -1;
}

}  // namespace qv

extern "C" int __stdcall WebStatusOkExport(const char* url) {
  try {
    return qv::UrlStatusOk(url ? qv::Text(url) : qv::Text()) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}
