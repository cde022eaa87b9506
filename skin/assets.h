// Pictures the programs carry: the image files under assets/, resources of every module that
// links the skin (skin/assets.rc lists them by name).
#pragma once

#include <cstddef>

#include "skin/skin.h"

namespace skin::assets {

struct Blob {
  const unsigned char* data;
  size_t size;
};

// The image-file bytes of a picture as stored under assets/; {nullptr, 0} for an unknown name.
Blob Bytes(const char* name);
// 370 x 110, 32 bits per pixel BMP: the engine's idle logo.
Blob Logo();

// Decoded, cached per name ("play", "pause" (40 x 40), "sound", "muted" (15 x 15), "ontop",
// "notop" (20 x 20), "plugin" (50 x 50, the plug-in panel's default tile), "appicon" (40 x 40),
// "logo", and the 25 x 25 bottom-bar glyphs "stop", "back", "forward", "subtitle", "fullscreen",
// "tools", "menu"); the picture's name is that name, its `large` the <name>_2x twin. nullptr for an
// unknown name. GUI thread.
PictureRef Get(const char* name);

}  // namespace skin::assets
