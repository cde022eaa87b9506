// The embedded pictures (bytes generated from assets/ at build time) and their decoded cache.
#include "skin/assets.h"

#include <cstring>
#include <map>
#include <string>

namespace skin::assets {

namespace data {
#define QV_ASSET(n)                     \
  extern const unsigned char n[];      \
  extern const size_t n##_size;
QV_ASSET(play) QV_ASSET(pause) QV_ASSET(sound) QV_ASSET(muted) QV_ASSET(ontop) QV_ASSET(notop)
QV_ASSET(plugin) QV_ASSET(appicon) QV_ASSET(stop) QV_ASSET(back) QV_ASSET(forward) QV_ASSET(subtitle)
QV_ASSET(fullscreen) QV_ASSET(tools) QV_ASSET(menu) QV_ASSET(logo)
#undef QV_ASSET
}  // namespace data

#define QV_BLOB(fn, n) \
  Blob fn() { return {data::n, data::n##_size}; }
QV_BLOB(Play, play)
QV_BLOB(Pause, pause)
QV_BLOB(SoundOn, sound)
QV_BLOB(Muted, muted)
QV_BLOB(OnTop, ontop)
QV_BLOB(NotOnTop, notop)
QV_BLOB(PluginDefault, plugin)
QV_BLOB(AppIcon, appicon)
QV_BLOB(Logo, logo)
QV_BLOB(StopGlyph, stop)
QV_BLOB(BackGlyph, back)
QV_BLOB(ForwardGlyph, forward)
QV_BLOB(SubtitleGlyph, subtitle)
QV_BLOB(FullScreenGlyph, fullscreen)
QV_BLOB(ToolsGlyph, tools)
QV_BLOB(MenuGlyph, menu)
#undef QV_BLOB

PictureRef Get(const char* name) {
  static const std::map<std::string, Blob (*)()> blobs = {
      {"play", Play},         {"pause", Pause},       {"sound", SoundOn},        {"muted", Muted},
      {"ontop", OnTop},       {"notop", NotOnTop},    {"plugin", PluginDefault}, {"appicon", AppIcon},
      {"logo", Logo},         {"stop", StopGlyph},    {"back", BackGlyph},       {"forward", ForwardGlyph},
      {"subtitle", SubtitleGlyph}, {"fullscreen", FullScreenGlyph}, {"tools", ToolsGlyph}, {"menu", MenuGlyph}};
  static std::map<std::string, PictureRef> cache;
  if (!name) return nullptr;
  auto it = blobs.find(name);
  if (it == blobs.end()) return nullptr;
  PictureRef& p = cache[name];
  if (!p) {
    Blob b = it->second();
    p = Picture::FromBytes(b.data, b.size, name);
  }
  return p;
}

}  // namespace skin::assets
