// Header-block scanning and request-header building on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "web/cookies.h"
#include "web/http_rules.h"

// Nothing is compared: an input fails only by crashing or tripping a sanitizer. The same bytes
// serve as header block, body, agent source and proxy text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv;
  const Text block(reinterpret_cast<const char*>(data), size);
  const Bytes body(data, data + size);
  for (const WebPolicy* p : {&kPlayerWeb, &kPluginWeb}) {
    Text received = ReceivedCookies(*p, p->normaliseSetCookie ? NormaliseSetCookie(block) : block);
    Text cookies = "a=1; b=2";
    MergeCookies(cookies, received);
    WebAgent(*p, block);
    WebRequestHeaders(*p, "http://h/", block, cookies);
    WebProxyText(*p, block, block);
  }
  LocationValue(block);
  LooksUtf8(body, block);
  AfterColon(block);
  // The two low bits of the length choose the flags: length 3 sets both, length 4 neither.
  WebRequestFlags(block, size & 1, size & 2);
  return 0;
}
