// Pictures the programs carry (PNG/BMP files under assets/, embedded at build time).
#pragma once

#include <cstddef>

#include "skin/skin.h"

namespace skin::assets {

struct Blob {
  const unsigned char* data;
  size_t size;
};

// Image-file bytes, as stored under assets/.
Blob Play();        // 40 x 40 PNG, play picture (shown while idle)
Blob Pause();       // 40 x 40 PNG, pause picture (shown while playing)
Blob SoundOn();     // 15 x 15 PNG
Blob Muted();       // 15 x 15 PNG
Blob OnTop();       // 20 x 20 PNG, keep-on-top active
Blob NotOnTop();    // 20 x 20 PNG, keep-on-top inactive
Blob PluginDefault();  // 50 x 50 PNG, the plug-in panel's default tile picture
Blob AppIcon();     // 40 x 40 PNG, the picture at the main window's top-left corner
Blob Logo();        // 370 x 110, 32 bits per pixel BMP: the engine's idle logo
// Small 25 x 25 PNG glyphs for the bottom bar buttons.
Blob StopGlyph();
Blob BackGlyph();
Blob ForwardGlyph();
Blob SubtitleGlyph();
Blob FullScreenGlyph();
Blob ToolsGlyph();
Blob MenuGlyph();

// Decoded, cached per name ("play", "pause", "sound", "muted", "ontop", "notop", "plugin",
// "appicon", "logo", "stop", "back", "forward", "subtitle", "fullscreen", "tools", "menu");
// the picture's name is that name. nullptr for an unknown name. GUI thread.
PictureRef Get(const char* name);

}  // namespace skin::assets
