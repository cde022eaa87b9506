// Binding plug-in entries: the list of loaded plug-in libraries, the info call and the launch.
#include <algorithm>
#include <cstring>
#include <new>

#include "plugin_host.h"
#include "web/text.h"
#include "web/win/winkit.h"

namespace qv {

namespace {

struct LoadedLibrary {
  std::string path;  // full path as loaded
  HMODULE module;
  int running;  // entries of this library on the GUI thread's stack right now
};

// Oldest first. GUI thread only (nested entries run on the same thread, so no lock).
std::vector<LoadedLibrary>& Loaded() {
  static std::vector<LoadedLibrary> list;
  return list;
}

// Paths are GBK text at the plug-in interface and wide at the system, on any code page.
std::string FullPath(const std::string& path) {
  wchar_t buffer[MAX_PATH];
  DWORD n = GetFullPathNameW(Widen(path).c_str(), MAX_PATH, buffer, nullptr);
  if (n == 0 || n >= MAX_PATH) return std::string();
  return Narrow(buffer, static_cast<int>(n));
}

// Case-insensitive for ASCII letters only, keeping the trail byte of a GBK pair as it is.
bool SamePath(const std::string& a, const std::string& b) {
  return a.size() == b.size() && TextLower(a) == TextLower(b);
}

LoadedLibrary* FindLoaded(const std::string& fullPath) {
  auto& list = Loaded();
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (SamePath(it->path, fullPath)) return &*it;
  return nullptr;
}

// Makes room for one more library. A library whose entry is still running (a plug-in's modal
// window during which the panel was rebuilt) is never unloaded under its own feet: the oldest
// idle one goes instead.
void EvictForOneMore() {
  auto& list = Loaded();
  if (list.size() < kMaxLoadedPlugins) return;
  auto victim = std::find_if(list.begin(), list.end(), [](const LoadedLibrary& l) { return l.running == 0; });
  if (victim == list.end()) return;
  HMODULE module = victim->module;
  list.erase(victim);
  FreeLibrary(module);
}

// Marks the library of a bound entry as running for the duration of the call.
class RunningGuard {
 public:
  explicit RunningGuard(const std::string& path) : path_(FullPath(path)) { Adjust(+1); }
  ~RunningGuard() { Adjust(-1); }
  RunningGuard(const RunningGuard&) = delete;
  RunningGuard& operator=(const RunningGuard&) = delete;

 private:
  void Adjust(int by) {
    if (LoadedLibrary* l = FindLoaded(path_)) l->running += by;
  }
  std::string path_;
};

}  // namespace

FARPROC BindPluginEntry(const std::string& path, const char* entry) {
  std::string full = FullPath(path);
  if (full.empty()) return nullptr;
  if (LoadedLibrary* l = FindLoaded(full)) return GetProcAddress(l->module, entry);
  EvictForOneMore();
  // No "cannot load" box from the system for a broken DLL: it is skipped silently.
  UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE module = LoadLibraryW(Widen(full).c_str());
  SetErrorMode(oldMode);
  if (!module) return nullptr;
  FARPROC proc = GetProcAddress(module, entry);
  if (!proc) {
    FreeLibrary(module);
    return nullptr;
  }
  Loaded().push_back({full, module, 0});
  return proc;
}

std::vector<std::string> LoadedPluginLibraries() {
  std::vector<std::string> paths;
  for (const LoadedLibrary& l : Loaded()) paths.push_back(l.path);
  return paths;
}

bool ReadPluginInfo(const std::string& path, PluginRecord& record) {
  auto info = reinterpret_cast<QvDllInfoEntry>(BindPluginEntry(path, QV_ENTRY_INFO));
  if (!info) return false;
  QvSlot name = 0, icon = 0, length = 0;
  {
    RunningGuard running(path);
    info(&name, &icon, &length);
  }
  record.path = FullPath(path);
  record.name = name ? std::string(reinterpret_cast<const char*>(name)) : std::string();
  record.icon.reset();
  // The length is a 32-bit count: only the low half of a 64-bit slot means anything.
  int32_t count = static_cast<int32_t>(length);
  if (icon && count > 0) {
    try {
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(icon);
      record.icon.emplace(bytes, bytes + count);
    } catch (const std::bad_alloc&) {
      record.icon.reset();
    }
  }
  return true;
}

void LaunchPlugin(const std::string& path, HostPlayCallback plain, HostPlayCallback enciphered) {
  if (auto load = reinterpret_cast<QvLoadWindowEntry>(BindPluginEntry(path, QV_ENTRY_LOAD_WINDOW))) {
    RunningGuard running(path);
    load(plain);
  }
  if (auto self = reinterpret_cast<QvSelfLoadEntry>(BindPluginEntry(path, QV_ENTRY_SELF_LOAD))) {
    RunningGuard running(path);
    self(enciphered);
  }
}

}  // namespace qv
