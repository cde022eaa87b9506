// The pictures the programs carry (RCDATA resources of this module) and their decoded cache.
#include "skin/assets.h"

#include <windows.h>

#include <map>
#include <string>

namespace skin::assets {

namespace {

// The module this code is linked into: the player, or a plug-in DLL with its own copy.
HMODULE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

}  // namespace

Blob Bytes(const char* name) {
  if (!name || !*name) return {nullptr, 0};
  std::string upper = std::string("PICTURE_") + name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  HMODULE module = ThisModule();
  HRSRC found = FindResourceA(module, upper.c_str(), MAKEINTRESOURCEA(10));  // RT_RCDATA
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes) return {nullptr, 0};
  return {static_cast<const unsigned char*>(bytes), SizeofResource(module, found)};
}

Blob Logo() { return Bytes("logo"); }

PictureRef Get(const char* name) {
  static std::map<std::string, PictureRef> cache;
  if (!name) return nullptr;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  Blob b = Bytes(name);
  if (!b.data) return nullptr;
  PictureRef p = Picture::FromBytes(b.data, b.size, name);
  if (!p) return p;
  Blob twice = Bytes((std::string(name) + "_2x").c_str());
  if (twice.data) p->large = Picture::FromBytes(twice.data, twice.size, name);
  cache[name] = p;
  return p;
}

}  // namespace skin::assets
