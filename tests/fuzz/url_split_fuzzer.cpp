// UrlHost, UrlPort and UrlPath over arbitrary addresses.
#include "tests/fuzz/fuzz_input.h"
#include "web/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t flags = in.Byte();
  const qv::Text address = in.Rest();
  const qv::Text host = qv::UrlHost(address, flags & 1, flags & 2);
  // Character-wise: a "/" or ":" byte may be the second half of a two-byte character.
  FUZZ_CHECK(qv::TextFind(host, "/") == -1);
  FUZZ_CHECK(host == qv::TextLower(host));
  if (!(flags & 2)) FUZZ_CHECK(qv::TextFind(host, ":") == -1);
  qv::UrlPort(address);
  const qv::Text path = qv::UrlPath(address);
  FUZZ_CHECK(!path.empty() && path[0] == '/');
  FUZZ_CHECK(path == "/" || address.find(path) != qv::Text::npos);
  return 0;
}
