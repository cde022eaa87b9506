// Charset conversion of byte data through the system's ADO stream. Windows only.
#pragma once
#include <optional>

#include "web/text.h"

namespace qv {

// Converts bytes from one named charset to another ("UTF-8", "GBK", "Unicode", "Big5", ...;
// an empty name counts as omitted). startOffset skips that many bytes of the converted
// data, e.g. the byte-order mark that some targets begin with.
Bytes ConvertCharset(const Bytes& bytes, const Text& from = "UTF-8", const Text& to = "GBK",
                     std::optional<int> startOffset = std::nullopt);

}  // namespace qv
