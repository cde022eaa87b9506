#include "web/sitecookies.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <vector>

#include "web/url.h"
#include "web/win/wininet_bind.h"

namespace qv {

namespace {

constexpr DWORD kCookieBuffer = 3000;

// One read of the store; a site with more cookies than the usual buffer holds is read whole.
Text GetCookies(const Text& address, DWORD flags) {
  std::string buf(kCookieBuffer, ' ');
  DWORD size = kCookieBuffer;
  BOOL ok = flags ? QV_INET(InternetGetCookieExA)(address.c_str(), nullptr, &buf[0], &size, flags, nullptr)
                  : QV_INET(InternetGetCookieA)(address.c_str(), nullptr, &buf[0], &size);
  if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER && size > kCookieBuffer) {
    buf.assign(size + 1, ' ');
    size = static_cast<DWORD>(buf.size());
    ok = flags ? QV_INET(InternetGetCookieExA)(address.c_str(), nullptr, &buf[0], &size, flags, nullptr)
               : QV_INET(InternetGetCookieA)(address.c_str(), nullptr, &buf[0], &size);
  }
  return ok ? Text(buf.c_str()) : Text();
}

}  // namespace

Text ReadSiteCookies(const Text& host, const Text& name) {
  const Text address = "http://" + host;
  Text plain = GetCookies(address, 0);
  Text all = GetCookies(address, INTERNET_COOKIE_HTTPONLY);
  MergeCookies(plain, all);
  if (!name.empty()) return CookieValue(plain, name);
  return plain;
}

bool SetSiteCookie(const Text& site, const Text& name, Text* value, std::optional<OleDate> expiry) {
  const Text host = UrlHost(site);
  if (name.empty()) {
    std::vector<Text> tried;
    while (static_cast<int>(tried.size()) < kMaxSiteCookieDeletes) {
      Text next;
      for (const Text& pair : TextSplit(ReadSiteCookies(host), ";")) {
        int eq = TextFind(pair, "=");
        if (eq == -1) continue;
        Text n = TextTrim(pair.substr(0, static_cast<size_t>(eq - 1)));
        if (n.empty()) continue;
        if (std::find(tried.begin(), tried.end(), n) == tried.end()) {
          next = n;
          break;
        }
      }
      if (next.empty()) break;
      tried.push_back(next);
      SetSiteCookie("http://" + host, next);
    }
    return true;
  }

  Text data = value ? *value : Text();
  OleDate expires = expiry.value_or(0);
  if (data.empty()) {
    data = "delete";
    expires = OleDateFromParts(1999, 1, 1, 1, 1, 1);
  }
  if (OleDateClamp(expires) != OleDateClamp(0)) data += "; expires=" + CookieExpiryText(expires);
  data += "; path=/";
  const Text address = "http://" + host;
  QV_INET(InternetSetCookieA)(address.c_str(), name.c_str(), data.c_str());
  data += "; domain=." + UrlHost(host, true);
  const bool ok = QV_INET(InternetSetCookieA)(address.c_str(), name.c_str(), data.c_str()) != FALSE;
  if (value) *value = data;
  return ok;
}

}  // namespace qv
