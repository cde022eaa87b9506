// The request routine and the status probe over WinInet.
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "web/charset.h"
#include "web/cookies.h"
#include "web/http.h"
#include "web/url.h"
#include "web/win/wininet_bind.h"
#include "web/win/winkit.h"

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

std::mutex g_limitsLock;
WebLimits g_limits;

void SetTimeouts(HINTERNET inet, const WebLimits& limits, int receiveMs) {
  const struct {
    DWORD option;
    int ms;
  } timeouts[] = {{INTERNET_OPTION_CONNECT_TIMEOUT, limits.connectMs},
                  {INTERNET_OPTION_SEND_TIMEOUT, limits.sendMs},
                  {INTERNET_OPTION_RECEIVE_TIMEOUT, receiveMs}};
  for (const auto& t : timeouts) {
    DWORD ms = static_cast<DWORD>(std::max(t.ms, 1));
    QV_INET(InternetSetOptionA)(inet, t.option, &ms, sizeof ms);
  }
}

// Reads the whole body within the cap and the deadline. Asks only for what has arrived, so a
// server that trickles cannot hold one read past the deadline.
bool ReadBody(HINTERNET request, const WebLimits& limits, ULONGLONG deadline, Bytes& body) {
  // Large reads when much has arrived: under wine every InternetReadFile is a round trip, and
  // 1 KiB reads made an 8 MiB body about five times slower to fetch.
  std::vector<unsigned char> chunk(64 * 1024);
  for (;;) {
    if (GetTickCount64() >= deadline) return false;
    DWORD available = 0;
    if (!QV_INET(InternetQueryDataAvailable)(request, &available, 0, 0)) return false;
    if (available == 0) return true;
    DWORD got = 0;
    const DWORD want = std::min(available, static_cast<DWORD>(chunk.size()));
    if (!QV_INET(InternetReadFile)(request, chunk.data(), want, &got)) return false;
    if (got == 0) return true;
    if (body.size() + got > limits.bodyCap) return false;
    body.insert(body.end(), chunk.begin(), chunk.begin() + got);
  }
}

// A body cut short by a closed connection is no reply: fewer bytes than Content-Length.
bool BodyComplete(HINTERNET request, size_t received) {
  char digits[32] = {};
  DWORD size = sizeof digits - 1;
  if (!QV_INET(HttpQueryInfoA)(request, HTTP_QUERY_CONTENT_LENGTH, digits, &size, nullptr)) return true;
  unsigned long long announced = 0;
  for (DWORD i = 0; i < size && digits[i] >= '0' && digits[i] <= '9'; ++i) announced = announced * 10 + (digits[i] - '0');
  return received >= announced;
}

}  // namespace

WebLimits CurrentWebLimits() {
  std::lock_guard<std::mutex> lock(g_limitsLock);
  return g_limits;
}

void SetWebLimits(const WebLimits& limits) {
  std::lock_guard<std::mutex> lock(g_limitsLock);
  g_limits = limits;
}

Bytes WebExchange(const WebPolicy& policy, const Text& address, const WebOptions& o, Text* blockOut) {
  const WebLimits limits = CurrentWebLimits();
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max(limits.totalMs, 1));
  Text extra = o.headers ? *o.headers : Text();
  const Text verb = WebVerb(policy, o.method);
  const Text agent = WebAgent(policy, extra);
  const std::optional<Text> proxy = WebProxyText(policy, address, o.proxy);

  ScopedInternet inet(proxy ? QV_INET(InternetOpenA)(agent.c_str(), INTERNET_OPEN_TYPE_PROXY, proxy->c_str(), "", 0)
                            : QV_INET(InternetOpenA)(agent.c_str(), INTERNET_OPEN_TYPE_DIRECT, "", "", 0));
  if (!inet) return Bytes();
  SetTimeouts(inet.get(), limits, limits.receiveMs);
  const Text host = UrlHost(address);
  ScopedInternet conn(QV_INET(InternetConnectA)(inet.get(), host.c_str(), static_cast<INTERNET_PORT>(UrlPort(address)),
                                                "", "", INTERNET_SERVICE_HTTP, 0, 0));
  if (!conn) return Bytes();
  SetTimeouts(conn.get(), limits, limits.receiveMs);
  const Text path = UrlPath(address);
  ScopedInternet req(QV_INET(HttpOpenRequestA)(conn.get(), verb.c_str(), path.c_str(), "HTTP/1.1", nullptr, nullptr,
                                               WebRequestFlags(address, o.cookies != nullptr, o.noRedirect), 0));
  if (!req) return Bytes();
  // Set on every handle: some WinInets take a time-out only from the handle that does the work.
  SetTimeouts(req.get(), limits, limits.receiveMs);

  const Text cookieText = o.cookies ? *o.cookies : Text();
  const Text headers = WebRequestHeaders(policy, address, extra, cookieText);
  if (o.headers) *o.headers = headers;

  char* hdr = const_cast<char*>(headers.c_str());
  BOOL sent;
  if (o.method == kGet) {
    sent = QV_INET(HttpSendRequestA)(req.get(), hdr, static_cast<DWORD>(headers.size()), nullptr, 0);
  } else {
    Bytes localBody;
    Bytes& sendBody = o.bodyBytes ? *o.bodyBytes : localBody;
    if (sendBody.empty()) sendBody = TextToBytes(o.body);
    sent = QV_INET(HttpSendRequestA)(req.get(), hdr, static_cast<DWORD>(headers.size()),
                                     sendBody.empty() ? nullptr : sendBody.data(), static_cast<DWORD>(sendBody.size()));
  }

  Bytes body;
  const bool answered = sent && ReadBody(req.get(), limits, deadline, body) &&
                        (verb == "HEAD" || BodyComplete(req.get(), body.size()));
  // A request that never went out, or whose reply broke a limit or was cut short, has no
  // response headers (some WinInets still answer the query with an empty block).
  Text block = answered ? QueryHeaderBlock(req.get()) : BlankHeaderBlock();
  if (!answered) body.clear();
  req.reset();
  conn.reset();
  inet.reset();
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

namespace {

// One probe's state, shared by the caller and the worker: whichever lets go last frees it.
struct ProbeRun {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  bool ok = false;
};

bool ProbeOnce(const Text& address, const WebLimits& limits, int receiveMs) {
  const Text scheme = TextLower(address.substr(0, 8));
  ScopedInternet inet(QV_INET(InternetOpenA)("", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!inet) return false;
  SetTimeouts(inet.get(), limits, receiveMs);
  const Text host = UrlHost(address);
  ScopedInternet conn(QV_INET(InternetConnectA)(inet.get(), host.c_str(), static_cast<INTERNET_PORT>(UrlPort(address)),
                                                "", "", INTERNET_SERVICE_HTTP, 0, 0));
  if (!conn) return false;
  SetTimeouts(conn.get(), limits, receiveMs);
  const DWORD flags = INTERNET_FLAG_RELOAD | (scheme == "https://" ? INTERNET_FLAG_SECURE : 0);
  ScopedInternet req(QV_INET(HttpOpenRequestA)(conn.get(), "GET", UrlPath(address).c_str(), "HTTP/1.1", nullptr,
                                               nullptr, flags, 0));
  if (!req) return false;
  SetTimeouts(req.get(), limits, receiveMs);
  if (!QV_INET(HttpSendRequestA)(req.get(), nullptr, 0, nullptr, 0)) return false;
  return TextFind(QueryHeaderBlock(req.get()), "200 OK") != -1;
}

}  // namespace

bool UrlStatusOk(const Text& address, int timeLimitMs) {
  const Text scheme = TextLower(address.substr(0, 8));
  if (scheme.compare(0, 7, "http://") != 0 && scheme != "https://") return false;
  const WebLimits limits = CurrentWebLimits();
  const int receiveMs = timeLimitMs > 0 ? timeLimitMs : limits.receiveMs;
  int totalMs = std::max(limits.totalMs, 1);
  if (timeLimitMs > 0) totalMs = std::min(totalMs, timeLimitMs + std::max(limits.connectMs, 0));

  // WinInet's time-outs count per read, so a server sending a header byte a second holds a
  // request for minutes, and closing the handle from another thread does not end the call
  // under every WinInet. The request runs on a worker; past the total limit the caller stops
  // waiting and answers "not OK", and the worker ends on its own time-outs. The worker keeps
  // this module loaded until it has returned.
  auto run = std::make_shared<ProbeRun>();
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&UrlStatusOk), &self);
  struct Start {
    std::shared_ptr<ProbeRun> run;
    Text address;
    WebLimits limits;
    int receiveMs;
    HMODULE module;
  };
  auto* start = new Start{run, address, limits, receiveMs, self};
  HANDLE worker = CreateThread(
      nullptr, 0,
      [](LPVOID p) WINAPI -> DWORD {  // stdcall: the 32-bit build has no implicit conversion
        Start* s = static_cast<Start*>(p);
        bool ok = false;
        try {
          ok = ProbeOnce(s->address, s->limits, s->receiveMs);
        } catch (...) {
        }
        {
          std::lock_guard<std::mutex> hold(s->run->lock);
          s->run->ok = ok;
          s->run->finished = true;
        }
        s->run->done.notify_all();
        HMODULE module = s->module;
        delete s;
        if (module) FreeLibraryAndExitThread(module, 0);
        return 0;
      },
      start, 0, nullptr);
  if (!worker) {
    delete start;
    if (self) FreeLibrary(self);
    return false;
  }
  CloseHandle(worker);
  std::unique_lock<std::mutex> hold(run->lock);
  if (!run->done.wait_for(hold, std::chrono::milliseconds(totalMs), [&] { return run->finished; })) return false;
  return run->ok;
}

}  // namespace qv

extern "C" int __stdcall WebStatusOkExport(const char* url) {
  try {
    return qv::UrlStatusOk(url ? qv::Text(url) : qv::Text()) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}
