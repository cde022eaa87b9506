// libFuzzer: the bencode reader over arbitrary bytes; a found span must lie inside the input
// and hold a dictionary.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "magnet/bencode.h"
#include "magnet/rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::magnet::ByteSpan span;
  if (qv::magnet::FindInfoSpan(data, size, span)) {
    if (span.length < 2 || span.offset > size || span.length > size - span.offset) std::abort();
    if (data[span.offset] != 'd' || data[span.offset + span.length - 1] != 'e') std::abort();
  }
  const qv::Text text(reinterpret_cast<const char*>(data), size);
  qv::magnet::InfoHashFromText(text);
  qv::magnet::ReadResolveReply(text);
  qv::magnet::DecodeFileName(text);
  qv::magnet::FileSizeText(text);
  return 0;
}
