// PlayerEngine over the late-bound wrapper library.
#include "engine/PlayerEngine.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "aplayer/core/gbk.h"
#include "web/win/winkit.h"

namespace qv {
namespace {

// Turns method calls into calls on functions looked up by name in a DLL that is loaded at first
// need. The calls go through a static pointer at the call site or through the name cache in
// CallInt, and both get their addresses from BindWrapper. PlayerEngine's methods hold the object's
// recursive lock and pass on handle_, which Create sets and Destroy clears. If a function can't be
// bound and the failure handler returns, the caller gets 0, a null window or an empty text.
std::mutex g_bindLock;
// Guarded by g_bindLock, like the module handle and the tried flag below.
Text g_wrapperPath;
HMODULE g_wrapper = nullptr;
// Set before the one load attempt, so a failed load isn't repeated; later lookups go straight to
// the failure handler.
bool g_wrapperTried = false;
std::atomic<EngineBindFailure> g_bindFailure{nullptr};  // set by tests while other threads bind

void DefaultBindFailure(const Text& library, const Text& function) {
  StopForMissingFunction(library.c_str(), function.c_str());
}

std::wstring DefaultWrapperPath() { return ModuleFolderW(nullptr) + L"\\APlayerCaller.dll"; }

// Binds one wrapper function by name on first use; the result is cached per call site.
FARPROC BindWrapper(const char* name) {
  Text library;
  {
    // Held for the load and the lookup only. The block ends before the handler runs, so a handler
    // that sets the wrapper path doesn't deadlock on this non-recursive mutex.
    std::lock_guard<std::mutex> guard(g_bindLock);
    if (!g_wrapperTried) {
      g_wrapperTried = true;
      g_wrapper = LoadLibraryW(g_wrapperPath.empty() ? DefaultWrapperPath().c_str() : Widen(g_wrapperPath).c_str());
    }
    if (g_wrapper) {
      if (FARPROC f = GetProcAddress(g_wrapper, name)) return f;
    }
    library = "APlayerCaller.dll";
  }
  // Read once into a local, so the test and the call use the same handler even if another thread
  // changes it in between.
  const EngineBindFailure failure = g_bindFailure.load();
  (failure ? failure : DefaultBindFailure)(library, name);
  return nullptr;
}

template <typename F>
F Bound(const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(BindWrapper(name)));
}

// One static pointer per function, bound at its first call (and retried while missing).
#define QV_WRAPPER(name, type)                                 \
  static type name##_fn = nullptr;                             \
  if (!name##_fn) name##_fn = Bound<type>(#name);

using IntH = int(WINAPI*)(int);
using TextH = const char*(WINAPI*)(int);

// Calls a function that takes just the handle and returns an int. Returns 0 if the function can't
// be bound; that miss isn't cached, so the next call looks it up again and reports it again.
int CallInt(const char* name, int handle) {
  // Resolved per name through a small cache: the table stays short.
  static std::mutex cacheLock;
  // Keeps the name pointer, not a copy, so callers must pass strings that live as long as the
  // program, such as literals. Names are compared by content, so equal literals at different
  // addresses share an entry.
  static std::vector<std::pair<const char*, IntH>> cache;
  IntH fn = nullptr;
  {
    std::lock_guard<std::mutex> guard(cacheLock);
    for (auto& e : cache)
      if (strcmp(e.first, name) == 0) fn = e.second;
  }
  // The cache lock is free during the lookup, so two threads may both add the same name. Both
  // entries hold the same address, so either will do.
  if (!fn) {
    fn = Bound<IntH>(name);
    if (!fn) return 0;
    std::lock_guard<std::mutex> guard(cacheLock);
    cache.emplace_back(name, fn);
  }
  return fn(handle);
}

}  // namespace

// Works only before the first wrapper function is bound: the load is tried once, and a path set
// after that is stored but not used. An empty path selects the default beside the program.
void SetEngineWrapperPath(const Text& dllPath) {
  std::lock_guard<std::mutex> guard(g_bindLock);
  g_wrapperPath = dllPath;
}

// A null handler brings back the default one.
void SetEngineBindFailureHandler(EngineBindFailure handler) { g_bindFailure = handler; }

// ---- EngineConfig ----

int EngineConfig::SetConfig(int id, const Text& value) {
  using Fn = int(WINAPI*)(int, int, const char*);
  QV_WRAPPER(APlayer_SetConfigA, Fn)
  return APlayer_SetConfigA_fn ? APlayer_SetConfigA_fn(handle_, id, value.c_str()) : 0;
}

Text EngineConfig::GetConfig(int id) {
  using Fn = const char*(WINAPI*)(int, int);
  QV_WRAPPER(APlayer_GetConfigA, Fn)
  if (!APlayer_GetConfigA_fn) return Text();
  // The engine's buffer is copied into a Text before returning, and null becomes an empty text, so
  // callers hold no pointer into the wrapper.
  const char* text = APlayer_GetConfigA_fn(handle_, id);
  return text ? Text(text) : Text();
}

int EngineConfig::ReadNumber(int id) { return TextToInt(GetConfig(id)); }
int EngineConfig::WriteNumber(int id, int value) { return SetConfig(id, std::to_string(value)); }
// Only the exact text "1" is true; an empty answer reads as false.
bool EngineConfig::ReadFlag(int id) { return GetConfig(id) == "1"; }
// Any value but 1 is written as "0", so 2 turns the flag off.
int EngineConfig::WriteFlag(int id, int value) { return SetConfig(id, value == 1 ? "1" : "0"); }
// Writes first if a value is given, then asks the engine again. The result is what the engine
// reports, not what was asked for; a refused write shows only this way.
bool EngineConfig::Flag(int id, std::optional<int> value) {
  if (value) WriteFlag(id, *value);
  return ReadFlag(id);
}
std::vector<Text> EngineConfig::ReadList(int id) {
  std::vector<Text> items = TextSplit(GetConfig(id) + ";", ";");
  // Drops one empty last item, so the separator added above doesn't show up as an entry.
  if (!items.empty() && items.back().empty()) items.pop_back();
  return items;
}

// ---- PlayerEngine ----

int PlayerEngine::Create(HWND parent, std::optional<int> x, std::optional<int> y, std::optional<int> width,
                         std::optional<int> height, const EngineCallbacks& cb) {
  using Fn = int(WINAPI*)(HWND, int, int, int, int, void*, void*, void*, void*, void*, void*, void*, void*);
  using WinFn = HWND(WINAPI*)(int);
  // The lock is recursive because locked methods call each other: OpenWide calls Open, and Left
  // calls Move.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  QV_WRAPPER(APlayer_Create, Fn)
  if (!APlayer_Create_fn) return 0;
  int handle = APlayer_Create_fn(parent, x.value_or(0), y.value_or(0), width.value_or(0), height.value_or(0),
                                 reinterpret_cast<void*>(cb.message), reinterpret_cast<void*>(cb.state),
                                 reinterpret_cast<void*>(cb.slot3), reinterpret_cast<void*>(cb.slot4),
                                 reinterpret_cast<void*>(cb.buffer), reinterpret_cast<void*>(cb.slot6),
                                 reinterpret_cast<void*>(cb.codec), reinterpret_cast<void*>(cb.slot8));
  // Stored even when creation fails; the window, the geometry and config_ are updated only for a
  // handle above 0.
  handle_ = handle;
  if (handle > 0) {
    QV_WRAPPER(APlayer_GetWindow, WinFn)
    window_ = APlayer_GetWindow_fn ? APlayer_GetWindow_fn(handle) : nullptr;
    x_ = x.value_or(0);
    y_ = y.value_or(0);
    width_ = width.value_or(0);
    height_ = height.value_or(0);
    config_.SetHandle(handle);
  }
  return handle;
}

int PlayerEngine::Open(const Text& pathOrUrl) {
  using Fn = int(WINAPI*)(int, const char*);
  std::lock_guard<std::recursive_mutex> guard(lock_);
  QV_WRAPPER(APlayer_OpenA, Fn)
  return APlayer_OpenA_fn ? APlayer_OpenA_fn(handle_, pathOrUrl.c_str()) : 0;
}

// Converts to the narrow text and back. If nothing was lost, the plain Open is enough; otherwise
// the full path goes ahead through kConfigOpenPath as UTF-8. That setting must come before Open,
// and if it is refused nothing is opened.
int PlayerEngine::OpenWide(const std::wstring& pathOrUrl) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  Text gbk = Narrow(pathOrUrl);
  if (Widen(gbk) == pathOrUrl) return Open(gbk);
  if (!config_.SetConfig(kConfigOpenPath, WideToUtf8(pathOrUrl))) return 0;
  int opened = Open(gbk);  // the engine opens the UTF-8 path; this text only stands in for it
  if (!opened) config_.SetConfig(kConfigOpenPath, Text());  // not left for a later open
  return opened;
}

// Defines a locked method that forwards handle_ to the named function. A returned 0 may come from
// the engine or from a function that couldn't be bound.
#define QV_INT_CALL(method, name)                           \
  int PlayerEngine::method() {                              \
    std::lock_guard<std::recursive_mutex> guard(lock_);     \
    return CallInt(name, handle_);                          \
  }
QV_INT_CALL(Close, "APlayer_Close")
QV_INT_CALL(Play, "APlayer_Play")
QV_INT_CALL(Pause, "APlayer_Pause")
QV_INT_CALL(GetState, "APlayer_GetState")
QV_INT_CALL(GetDuration, "APlayer_GetDuration")
QV_INT_CALL(GetPosition, "APlayer_GetPosition")
QV_INT_CALL(GetVideoWidth, "APlayer_GetVideoWidth")
QV_INT_CALL(GetVideoHeight, "APlayer_GetVideoHeight")
QV_INT_CALL(GetVolume, "APlayer_GetVolume")
QV_INT_CALL(IsSeeking, "APlayer_IsSeeking")
QV_INT_CALL(GetBufferProgress, "APlayer_GetBufferProgress")
#undef QV_INT_CALL

Text PlayerEngine::GetVersion() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  QV_WRAPPER(APlayer_GetVersion, TextH)
  if (!APlayer_GetVersion_fn) return Text();
  const char* text = APlayer_GetVersion_fn(handle_);
  return text ? Text(text) : Text();
}

int PlayerEngine::SetCustomLogo(const Bytes& picture) {
  using Fn = int(WINAPI*)(int, HBITMAP);
  std::lock_guard<std::recursive_mutex> guard(lock_);
  QV_WRAPPER(APlayer_SetCustomLogo, Fn)
  if (!APlayer_SetCustomLogo_fn) return 0;
  // Made only after the function is known to be bound, so the early return above has no bitmap to
  // free.
  HBITMAP bitmap = BitmapFromPicture(picture);
  if (!bitmap) return 0;  // not a picture: the engine keeps the logo it has
  int result = APlayer_SetCustomLogo_fn(handle_, bitmap);
  // Handed over: the engine owns an accepted bitmap; a refused one would otherwise leak.
  if (!result && bitmap) DeleteObject(bitmap);
  return result;
}

int PlayerEngine::SetPosition(int milliseconds) {
  using Fn = int(WINAPI*)(int, int);
  std::lock_guard<std::recursive_mutex> guard(lock_);
  QV_WRAPPER(APlayer_SetPosition, Fn)
  return APlayer_SetPosition_fn ? APlayer_SetPosition_fn(handle_, milliseconds) : 0;
}

int PlayerEngine::SetVolume(int volume) {
  using Fn = int(WINAPI*)(int, int);
  std::lock_guard<std::recursive_mutex> guard(lock_);
  QV_WRAPPER(APlayer_SetVolume, Fn)
  return APlayer_SetVolume_fn ? APlayer_SetVolume_fn(handle_, volume) : 0;
}

Text PlayerEngine::GetConfig(int id) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // A view built for this call carries the present handle_, so after Destroy it asks with handle
  // 0.
  EngineConfig view;
  view.SetHandle(handle_);
  return view.GetConfig(id);
}

int PlayerEngine::SetConfig(int id, const Text& value) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  EngineConfig view;
  view.SetHandle(handle_);
  return view.SetConfig(id, value);
}

// Changes only the values given and applies all four, so a call without arguments puts the window
// back at the stored place and size. Left, Top, Width and Height rely on this after storing their
// value.
void PlayerEngine::Move(std::optional<int> x, std::optional<int> y, std::optional<int> width,
                        std::optional<int> height) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (x) x_ = *x;
  if (y) y_ = *y;
  if (width) width_ = *width;
  if (height) height_ = *height;
  MoveWindow(window_, x_, y_, width_, height_, TRUE);
}

// Getter and setter in one: without a value it returns the stored position and leaves the window
// alone. The number is the last one set here, not read from the window.
int PlayerEngine::Left(std::optional<int> value) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (value) {
    x_ = *value;
    Move();
  }
  return x_;
}
int PlayerEngine::Top(std::optional<int> value) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (value) {
    y_ = *value;
    Move();
  }
  return y_;
}
int PlayerEngine::Width(std::optional<int> value) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (value) {
    width_ = *value;
    Move();
  }
  return width_;
}
int PlayerEngine::Height(std::optional<int> value) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (value) {
    height_ = *value;
    Move();
  }
  return height_;
}

int PlayerEngine::Destroy() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Needs the old handle, so the fields are cleared only afterwards. They are cleared whatever the
  // engine answers.
  int result = CallInt("APlayer_Destroy", handle_);
  handle_ = 0;
  window_ = nullptr;
  x_ = y_ = width_ = height_ = 0;
  return result;
}

int PlayerEngine::ConfigPercent() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  EngineConfig view;
  view.SetHandle(handle_);
  double a = view.ReadNumber(5);
  double b = view.ReadNumber(29);
  // Setting 29 as a percentage of setting 5: with 200 and 50 it is 0.5 * 50 = 25. Doubles let a
  // zero divisor give infinity or NaN instead of a crash.
  double value = (100.0 / a) * b;
  // Catches the zero divisor and results outside the int range, whose conversion would be
  // undefined; both return 0. Fractions are cut off, so 33.9 becomes 33.
  if (!std::isfinite(value) || value > 2147483647.0 || value < -2147483648.0) return 0;
  return static_cast<int>(value);
}

}  // namespace qv
