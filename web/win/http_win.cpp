// The request routine and the status probe over WinInet.
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <vector>

#include "web/charset.h"
#include "web/cookies.h"
#include "web/http.h"
#include "web/url.h"
#include "web/win/wininet_bind.h"

namespace qv {

namespace {

// The raw response headers, read whole however long they are; blank when WinInet has none
// to give. The first try uses a buffer of the blank block's size.
Text QueryHeaderBlock(HINTERNET request) {
  std::string buf = BlankHeaderBlock();
  DWORD size = static_cast<DWORD>(buf.size());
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

  // Large reads: under wine every InternetReadFile is a round trip, and 1 KiB reads made
  // an 8 MiB body about five times slower to fetch.
  Bytes body;
  std::vector<unsigned char> chunk(64 * 1024);
  for (;;) {
    DWORD got = 0;
    if (!QV_INET(InternetReadFile)(req, chunk.data(), static_cast<DWORD>(chunk.size()), &got) || got == 0) break;
    body.insert(body.end(), chunk.begin(), chunk.begin() + got);
  }

  // A request that never went out has no response headers (some WinInets still answer
  // the query with an empty block).
  Text block = sent ? QueryHeaderBlock(req) : BlankHeaderBlock();
  QV_INET(InternetCloseHandle)(req);
  QV_INET(InternetCloseHandle)(conn);
  QV_INET(InternetCloseHandle)(inet);
  if (policy.normaliseSetCookie) block = NormaliseSetCookie(block);
  if (o.headerBlock) *o.headerBlock = block;
  if (blockOut) *blockOut = block;

  if (policy.locationOutput && o.redirectTarget) {
    if (std::optional<Text> location = LocationValue(block)) *o.redirectTarget = *location;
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
  // The text ends at the first zero byte.
  return Text(body.begin(), std::find(body.begin(), body.end(), 0));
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
