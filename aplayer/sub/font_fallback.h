// The font for families a script names that this system lacks: a CJK one from the Fonts
// folder first, then any font file there, then any font GDI knows (wine keeps its own fonts
// out of the Fonts folder, and DirectWrite there lists none), so a cue is always drawn.
#pragma once
#include <string>

namespace aplayer {

struct FallbackFont {
  std::string family;  // UTF-8, as media info names it
  std::string file;    // UTF-8 path of a font file, or "" when the bytes are in `data`
  std::string data;    // the font's bytes (from GDI)
  bool Empty() const { return file.empty() && data.empty(); }
};

FallbackFont FindFallbackFont();

}  // namespace aplayer
