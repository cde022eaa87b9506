// One HTTP(S) request over WinInet, and the status probe. Windows only.
#pragma once
#include <optional>

#include "web/http_rules.h"

namespace qv {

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

// What every request keeps to, whatever the server does. Over the body cap or the total time a
// request fails as one that got no answer: empty body, blank header block, no cookies.
struct WebLimits {
  size_t bodyCap = 16 * 1024 * 1024;  // bytes of one reply body
  int connectMs = 10000;              // one connection attempt
  int sendMs = 10000;                 // sending the request
  int receiveMs = 10000;              // silence while waiting for the headers or more body
  int totalMs = 30000;                // from the request to the end of its body
};
// Process-wide; the settings of the program (or plug-in) set them, any thread reads them.
WebLimits CurrentWebLimits();
void SetWebLimits(const WebLimits& limits);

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

// True when the response headers of a GET of the address (redirections followed) hold
// "200 OK", in exactly that letter case. Only http and https addresses are probed. The probe
// waits for the headers at most timeLimitMs (0: the limits' receive time) without a byte, at
// most the limits' connect time for the connection, and in all at most the limits' total time
// (and timeLimitMs plus the connect time when given): past it, the answer is false.
bool UrlStatusOk(const Text& address, int timeLimitMs = 0);

}  // namespace qv

// The probe for plug-in export: a NUL-terminated ANSI address (null = empty); 1 or 0.
extern "C" int __stdcall WebStatusOkExport(const char* url);
