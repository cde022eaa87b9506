// QVmagnet.dll: load and unload, and the exports the player binds by their GBK names
// (see exports.def.in for the names and ordinals).
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "magnet/resolver.h"
#include "magnet/texts.h"
#include "plugins/qv_plugin.h"

namespace qv::magnet::data {
extern const unsigned char magnet_icon[];  // magnet_icon.png, embedded by the build
extern const size_t magnet_icon_size;
}  // namespace qv::magnet::data

namespace {

// The host copies the icon at once but may read it until the next info call: a fresh heap
// copy per call, the previous one freed then.
unsigned char* g_iconCopy = nullptr;

}  // namespace

extern "C" {

// QVDLL信息: display name, icon, icon length.
QvSlot QV_STDCALL QvMagnetInfo(QvSlot* name, QvSlot* icon, QvSlot* length) {
  using qv::magnet::data::magnet_icon;
  using qv::magnet::data::magnet_icon_size;
  // The new copy is made before the old one goes, so each call hands out a new address.
  auto* copy = static_cast<unsigned char*>(std::malloc(magnet_icon_size));
  if (copy) std::memcpy(copy, magnet_icon, magnet_icon_size);
  std::free(g_iconCopy);
  g_iconCopy = copy;
  const QvSlot size = g_iconCopy ? static_cast<QvSlot>(magnet_icon_size) : 0;
  if (name) *name = reinterpret_cast<QvSlot>(qv::magnet::kDisplayName);
  if (icon) *icon = reinterpret_cast<QvSlot>(g_iconCopy);
  if (length) *length = size;
  return size > 0 ? 1 : 0;
}

// QV自用载入: keeps the enciphered callback and shows the window until the user closes it.
QvSlot QV_STDCALL QvMagnetSelfLoad(HostPlayCallback callback) {
  try {
    qv::magnet::SetHostCallback(callback);
    qv::magnet::RunResolverWindow();
  } catch (...) {
  }
  return 0;
}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
  } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    // Unloaded by FreeLibrary (not process exit): release the icon copy.
    std::free(g_iconCopy);
    g_iconCopy = nullptr;
  }
  return TRUE;
}
