// The text rules of the request routine: its two policies, the request pieces it computes
// and the scanning of response header blocks. Portable (no <windows.h>).
#pragma once
#include <optional>

#include "web/text.h"

namespace qv {

enum RequestMethod { kGet = 0, kPost = 1, kHead = 2 };

// The player and the plug-in each carry their own copy of the request routine; the copies
// share the code and differ only in this data.
struct WebPolicy {
  const char* defaultAgent;
  bool allowHead;              // plug-in: HEAD is a method; player: anything but POST is GET
  bool proxyWhenEmpty;         // player: a supplied proxy is used even when empty
  bool proxyAsGivenForHttps;   // plug-in: https addresses take the proxy text unprefixed
  bool acceptFirst;            // plug-in: "Accept" before "Referer" in the default headers
  bool markersIgnoreCase;      // TextBetween's letter-case rule of the deliverable
  bool locationOutput;         // player: redirectTarget gets the Location value
  bool normaliseSetCookie;     // plug-in: "set-cookie" in the block is spelt "Set-Cookie"
  bool convertUtf8;            // player: UTF-8 bodies come back as GBK
};
extern const WebPolicy kPlayerWeb;
extern const WebPolicy kPluginWeb;

// WinInet request flags (INTERNET_FLAG_*): reload and need-file always; no-cookies when
// the caller supplies a cookie text; no-auto-redirect on request; secure for https
// addresses, ignore-redirect-to-https otherwise.
unsigned long WebRequestFlags(const Text& address, bool cookiesSupplied, bool noRedirect);
Text WebVerb(const WebPolicy& policy, int method);
Text WebAgent(const WebPolicy& policy, const Text& extraHeaders);
// Empty optional: open the connection directly; otherwise the proxy text for InternetOpenA.
std::optional<Text> WebProxyText(const WebPolicy& policy, const Text& address, const std::optional<Text>& proxy);
Text WebRequestHeaders(const WebPolicy& policy, const Text& address, const Text& extraHeaders, const Text& cookieText);

// What a header block reads as when the response headers could not be had: 5000 spaces.
Text BlankHeaderBlock();
// Every "Set-Cookie" of the block, in any letter case, spelt exactly so.
Text NormaliseSetCookie(const Text& headerBlock);
// The pairs of the Set-Cookie lines of a header block, joined by "; ".
Text ReceivedCookies(const WebPolicy& policy, const Text& headerBlock);
// The value of the last line that holds "Location:" (Content-Location included).
std::optional<Text> LocationValue(const Text& headerBlock);
// Player: the bytes "utf-8" start within the first 499 bytes of the body, or the header
// block names utf-8 in any letter case.
bool LooksUtf8(const Bytes& body, const Text& headerBlock);
// Text after the first ":", trimmed; empty without a ":".
Text AfterColon(const Text& text);

}  // namespace qv
