// One HTTP(S) request over WinInet, and the status probe. Windows only.
//
// The player and the plug-in each carry their own copy of the request routine; the copies
// share this code and differ only in the data of a WebPolicy (default agent, header order,
// proxy rule, what the seventh argument returns, UTF-8 handling).
#pragma once
#include <optional>

#include "web/text.h"

namespace qv {

enum RequestMethod { kGet = 0, kPost = 1, kHead = 2 };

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

// Optional arguments. A null pointer (or an empty optional) is an omitted argument; a
// pointer to a variable supplies it, even when the variable is empty, and receives the
// in/out result.
struct WebOptions {
  int method = kGet;
  Text body;                          // form data, sent when bodyBytes is empty
  Text* cookies = nullptr;            // supplied: no WinInet cookies; merged with the reply's
  Text* receivedCookies = nullptr;    // out: cookies set by this response
  Text* headers = nullptr;            // in/out: extra request lines; on return all that was sent
  Text* redirectTarget = nullptr;     // player, in/out: Location value, else the header block
  Text* headerBlock = nullptr;        // out: the raw response header block
  bool noRedirect = false;
  Bytes* bodyBytes = nullptr;         // in/out: the body to send
  std::optional<Text> proxy;          // "host:port"
};

// What a header block reads as when the response headers could not be had.
Text BlankHeaderBlock();

// The routine shared by both copies: the body bytes as read (before any conversion);
// blockOut, when given, receives the response header block.
Bytes WebExchange(const WebPolicy& policy, const Text& address, const WebOptions& options,
                  Text* blockOut = nullptr);

namespace player {
// Body as text, converted from UTF-8 to GBK when the reply is recognised as UTF-8.
Text WebRequest(const Text& address, const WebOptions& options = WebOptions());
}  // namespace player
namespace plugin {
// Body bytes as read.
Bytes WebRequest(const Text& address, const WebOptions& options = WebOptions());
}  // namespace plugin

// The pieces of a request, exposed so that what cannot be watched on a loopback server
// (https flags, proxy texts) can be checked directly.
unsigned long WebRequestFlags(const Text& address, bool cookiesSupplied, bool noRedirect);
Text WebVerb(const WebPolicy& policy, int method);
Text WebAgent(const WebPolicy& policy, const Text& extraHeaders);
// Empty optional: open the connection directly; otherwise the proxy text for InternetOpenA.
std::optional<Text> WebProxyText(const WebPolicy& policy, const Text& address, const std::optional<Text>& proxy);
Text WebRequestHeaders(const WebPolicy& policy, const Text& address, const Text& extraHeaders, const Text& cookieText);
// The pairs of the Set-Cookie lines of a header block, joined by "; ".
Text ReceivedCookies(const WebPolicy& policy, const Text& headerBlock);
// Player: the bytes "utf-8" start within the first 499 bytes of the body, or the header
// block names utf-8 in any letter case.
bool LooksUtf8(const Bytes& body, const Text& headerBlock);
// Text after the first ":", trimmed; empty without a ":".
Text AfterColon(const Text& text);

// True when the response headers of a GET of the address (redirections followed) hold
// "200 OK", in exactly that letter case. Only http and https addresses are probed.
bool UrlStatusOk(const Text& address);

}  // namespace qv

// The probe for plug-in export: a NUL-terminated ANSI address (null = empty); 1 or 0.
extern "C" int __stdcall WebStatusOkExport(const char* url);
