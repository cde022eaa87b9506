// MergeCookies and CookieValue over arbitrary cookie texts.
#include "tests/fuzz/fuzz_input.h"
#include "web/cookies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  qv::Text name = in.Text();
  qv::Text received = in.Text();
  qv::Text cookie = in.Rest();
  bool ascii = true;
  for (unsigned char c : received + cookie) ascii = ascii && c < 0x80;
  const qv::Text merged = qv::MergeCookies(cookie, received);
  FUZZ_CHECK(merged == cookie);
  FUZZ_CHECK(received == qv::TextRemoveSpaces(received));
  // The only spaces left are those of the "; " separators (a broken two-byte character
  // may swallow a separator's ";", so only plain ASCII is held to this).
  if (ascii) FUZZ_CHECK(qv::TextReplace(merged, "; ", ";", 1, -1, true).find(' ') == qv::Text::npos);
  for (const qv::Text& pair : qv::TextSplit(merged, "; ")) {
    FUZZ_CHECK(pair.size() < 8 || pair.compare(pair.size() - 8, 8, "=deleted") != 0);
  }

  qv::Text jar = merged;
  const qv::Text value = qv::CookieValue(jar, name, true);
  FUZZ_CHECK(!jar.empty() && jar.back() == ';');
  FUZZ_CHECK(value.empty() || jar.find(value) != qv::Text::npos);

  qv::CookieExpiryText(static_cast<qv::OleDate>(static_cast<int8_t>(in.Byte())) * 1e5 + size / 7.0);
  return 0;
}
