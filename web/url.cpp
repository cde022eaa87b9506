// Address splitting for the WinInet calls: host, port and request target of an address.
#include "web/url.h"

namespace qv {

Text UrlHost(const Text& address, bool domainOnly, bool keepPort) {
  Text v = TextLower(address);
  // The closing slash gives TextBetween an end mark even when the address has no path.
  if (v.empty() || v.back() != '/') v += '/';
  Text scheme = "http://";
  if (v.compare(0, 8, "https://") == 0) {
    scheme = "https://";
  } else if (TextFind(v, scheme) == -1) {
    v = scheme + v;
  }
  v = TextBetween(v, scheme, "/", 1, false);
  if (domainOnly) {
    std::vector<Text> labels = TextSplit(v, ".");
    // Keeps the last two labels: "a.b.c" becomes "b.c".
    if (labels.size() > 1) v = labels[labels.size() - 2] + "." + labels.back();
  }
  if (!keepPort) {
    int colon = TextFind(v, ":");
    if (colon != -1) v = TextMiddle(v, 1, colon - 1);
  }
  return v;
}

int UrlPort(const Text& address) {
  Text hp = UrlHost(address, false, true);
  int colon = TextFindReverse(hp, ":");
  // TextFind positions count from 1, so as a substr offset the position already points past the
  // colon: in "host:81" it is 5 and substr(5) is "81".
  if (colon != -1) return TextToInt(hp.substr(static_cast<size_t>(colon)));
  return TextLower(address.substr(0, 5)) == "https" ? 443 : 80;
}

Text UrlPath(const Text& address) {
  int a = TextFind(address, UrlHost(address), 1, true);
  // Searching from the host onward skips the slashes of the scheme. Case is ignored because
  // UrlHost returns lower case.
  int b = TextFind(address, "/", a, true);
  if (b <= 0) return "/";
  return address.substr(static_cast<size_t>(b) - 1);
}

}  // namespace qv
