// The player's side of the plug-in contract: binding the entries of plug-in DLLs, the two
// HostPlayCallbacks handed to them, and the plug-in panel's tiles.
//
// Binding, the info call, launching and the panel run on the GUI thread only. The callbacks may
// be called from any thread.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qv_plugin.h"

namespace qv {

using Bytes = std::vector<uint8_t>;

// One discovered plug-in. name and icon are copies taken while the library was loaded, so they
// stay valid after it is unloaded.
struct PluginRecord {
  std::string path;  // full path of the DLL (GBK)
  std::string name;  // display name (GBK), may be empty
  std::optional<Bytes> icon;  // image-file bytes, none when the plug-in gave none
};

// ---- binding ----------------------------------------------------------------------------------

// At most this many plug-in libraries stay loaded; loading one more unloads the oldest.
constexpr size_t kMaxLoadedPlugins = 20;

// Binds `entry` (its exact export name) of the DLL at `path`: loads the library unless the list
// of loaded plug-in libraries already holds it (paths compared in full, case-insensitively, GBK
// aware), keeps it loaded when it has the entry, unloads it again when it does not. nullptr when
// the DLL cannot be loaded or lacks the entry. Call the result at once: a later bind may unload it.
FARPROC BindPluginEntry(const std::string& path, const char* entry);

// Full paths of the loaded plug-in libraries, oldest first.
std::vector<std::string> LoadedPluginLibraries();

// Calls the info entry of the DLL at `path` and copies name and icon into a record. false when the
// DLL is no plug-in (cannot be loaded, or has no info entry).
bool ReadPluginInfo(const std::string& path, PluginRecord& record);

// Calls the plug-in's launch entries: the plain one with `plain`, then the enciphered one with
// `enciphered`; a missing entry is not called. Returns when both have returned (a plug-in may run
// a modal window meanwhile); its library is not unloaded while its entry runs.
void LaunchPlugin(const std::string& path, HostPlayCallback plain, HostPlayCallback enciphered);

// ---- the host callbacks ---------------------------------------------------------------------

// Where the callbacks send their copied texts: title, address, and the cookie text when the
// plug-in passed one (also an empty one). May be called on any thread; must not wait for the
// GUI thread. The player sets this once to its HostPlayMedia.
using HostPlaySink = std::function<void(const std::string& title, const std::string& address,
                                        const std::optional<std::string>& cookie)>;
void SetHostPlaySink(HostPlaySink sink);

// The plain and the enciphered callback (texts in PluginTextCipher form under the fixed key).
void QV_STDCALL HostPlayPlain(const char* title, const char* address, const char* cookies);
void QV_STDCALL HostPlayEnciphered(const char* title, const char* address, const char* cookies);

// ---- the panel --------------------------------------------------------------------------------

// The DLLs of `folder` (ending in a backslash) that are plug-ins, in the file system's order.
std::vector<PluginRecord> ScanPluginFolder(const std::string& folder);

// Fills a freshly created panel window (190 x 180) with the tiles of the plug-ins in `folder`
// (ending in a backslash): at most six, in two rows of three; a click on a tile launches its
// plug-in with the two callbacks above. The controls live until the panel window is destroyed.
void BuildPluginTiles(HWND panel, const std::string& folder);

// The records of the panel built last (tests and the driver read them).
std::vector<PluginRecord> CurrentPluginList();

}  // namespace qv
