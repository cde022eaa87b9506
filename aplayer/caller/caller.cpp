// APlayerCaller.dll: the C wrapper over APlayer.dll. Maps int handles to engines, converts
// texts (GBK <-> UTF-16 through code page 936) and hands engine events to the callbacks
// given for their slots.
#define APLAYERCALLER_BUILD
#include "aplayer/caller/APlayerCaller.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "aplayer/caller/engine_api.h"
#include "aplayer/core/gbk.h"

namespace {

// What stands behind one handle. The engine pointer and the slots are filled in before the
// instance enters g_instances and do not change afterwards, so they are read without a lock;
// useLock guards only uses and dying.
struct Instance {
  int handle = 0;
  aplayer::Engine* engine = nullptr;
  APlayerCallback slots[8] = {};

  // Calls in flight on other threads; Destroy waits for them, so no call can reach an engine
  // that is gone. Engine calls are short and never wait for the destroying thread.
  std::mutex useLock;
  std::condition_variable idle;
  int uses = 0;
  bool dying = false;
  // Testing dying and counting the use happen under one lock. A call is therefore either counted
  // before RetireAndWait looks, and waited for, or refused. Each true result needs exactly one
  // Leave.
  bool Enter() {
    std::lock_guard<std::mutex> g(useLock);
    if (dying) return false;
    ++uses;
    return true;
  }
  void Leave() {
    std::lock_guard<std::mutex> g(useLock);
    if (--uses == 0) idle.notify_all();
  }
  // Must not run on a thread that holds a Use of the same instance: it would wait for its own call
  // to end.
  void RetireAndWait() {
    std::unique_lock<std::mutex> lk(useLock);
    dying = true;
    idle.wait(lk, [this] { return uses == 0; });
  }
};

// Guards the handle map, the next handle and the loading of the engine DLL. It is not recursive
// and is released before any call into an engine.
std::mutex g_lock;
std::map<int, std::shared_ptr<Instance>> g_instances;
int g_nextHandle = 1;
HMODULE g_engineDll = nullptr;
APlayerEngineCreateFn g_engineCreate = nullptr;

// Texts returned to callers live until the same thread's next call.
thread_local std::string t_text;

// Returns a shared reference, so the instance outlives its removal from the map while a caller
// still holds it. That alone does not keep the engine alive; Use does.
std::shared_ptr<Instance> Find(int handle) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_instances.find(handle);
  return it == g_instances.end() ? nullptr : it->second;
}

// An instance held for the length of one call.
class Use {
 public:
  explicit Use(int handle) : inst_(Find(handle)) {
    // Destroy may have retired the instance between Find and Enter. Dropping the pointer makes
    // this look like an unknown handle and keeps the destructor from calling Leave without an
    // Enter.
    if (inst_ && !inst_->Enter()) inst_.reset();
  }
  ~Use() {
    if (inst_) inst_->Leave();
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  explicit operator bool() const { return inst_ != nullptr; }
  aplayer::Engine* operator->() const { return inst_->engine; }

 private:
  std::shared_ptr<Instance> inst_;
};

bool LoadEngine() {
  std::lock_guard<std::mutex> guard(g_lock);
  // Loaded once and shared by all instances. After a failure g_engineCreate is still null, so the
  // next APlayer_Create tries again.
  if (g_engineCreate) return true;
  // APlayer.dll lies beside this wrapper (the program directory), whatever the current folder.
  HMODULE self = nullptr;
  // The address of a function in this DLL identifies its module, where a null module would give
  // the path of the host program. The reference count is left alone, so there is nothing to free.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&LoadEngine), &self);
  wchar_t path[MAX_PATH * 2];
  DWORD n = GetModuleFileNameW(self, path, MAX_PATH * 2);
  std::wstring dir(path, n);
  // Cuts off the file name: C:\app\APlayerCaller.dll gives C:\app, and the engine is loaded from
  // C:\app\APlayer.dll.
  size_t slash = dir.find_last_of(L"\\/");
  dir = slash == std::wstring::npos ? std::wstring(L".") : dir.substr(0, slash);
  g_engineDll = LoadLibraryW((dir + L"\\APlayer.dll").c_str());
  if (!g_engineDll) return false;
  g_engineCreate = reinterpret_cast<APlayerEngineCreateFn>(
      reinterpret_cast<void*>(GetProcAddress(g_engineDll, APLAYER_ENGINE_CREATE)));
  return g_engineCreate != nullptr;
}

// Runs on the thread that created the engine.
void DeliverEvent(void* context, const aplayer::Event& event) {
  // The context is the handle number itself, not a pointer, so an event arriving after
  // APlayer_Destroy finds nothing in the map and is dropped. Find is used without Enter: a
  // callback that destroys its own player is not counted as a use and does not wait for itself.
  int handle = static_cast<int>(reinterpret_cast<INT_PTR>(context));
  std::shared_ptr<Instance> inst = Find(handle);
  if (!inst) return;
  void* slot = nullptr;
  // Kinds count from 1 and the array from 0, so kEventState (2) goes to slots[1], which is cb2. A
  // kind without a case below is ignored even if its slot is set.
  if (event.kind >= 1 && event.kind <= 8) slot = inst->slots[event.kind - 1];
  if (!slot) return;
  switch (event.kind) {
    case aplayer::kEventMouse:
      reinterpret_cast<void(WINAPI*)(int, int, int)>(slot)(event.a, event.b, event.c);
      break;
    case aplayer::kEventState:
      reinterpret_cast<void(WINAPI*)(int, int)>(slot)(event.a, event.b);
      break;
    case aplayer::kEventBuffer:
      reinterpret_cast<void(WINAPI*)(int)>(slot)(event.a);
      break;
    case aplayer::kEventCodec: {
      // The converted text lives only until the callback returns; a callback that needs it longer
      // must copy it.
      std::string text = qv::WideToGbk(event.text ? event.text : L"");
      reinterpret_cast<void(WINAPI*)(const char*)>(slot)(text.c_str());
      break;
    }
    default:
      break;
  }
}

}  // namespace

APLAYER_API int WINAPI APlayer_Create(HWND parent, int x, int y, int width, int height, APlayerCallback cb1,
                                      APlayerCallback cb2, APlayerCallback cb3, APlayerCallback cb4,
                                      APlayerCallback cb5, APlayerCallback cb6, APlayerCallback cb7,
                                      APlayerCallback cb8) {
  if (!parent || !IsWindow(parent) || !LoadEngine()) return 0;
  auto inst = std::make_shared<Instance>();
  APlayerCallback slots[8] = {cb1, cb2, cb3, cb4, cb5, cb6, cb7, cb8};
  for (int i = 0; i < 8; ++i) inst->slots[i] = slots[i];
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // The number is taken before the engine exists because it is passed along as the event
    // context. A failed creation uses it up, and it is not given out again.
    inst->handle = g_nextHandle++;
  }
  // Listed only once the engine exists, so no other thread finds it half made. Its events
  // come through this thread's messages, after this call.
  inst->engine = g_engineCreate(parent, x, y, width, height, &DeliverEvent,
                                reinterpret_cast<void*>(static_cast<INT_PTR>(inst->handle)));
  if (!inst->engine) return 0;
  std::lock_guard<std::mutex> guard(g_lock);
  g_instances[inst->handle] = inst;
  return inst->handle;
}

APLAYER_API int WINAPI APlayer_Destroy(int handle) {
  std::shared_ptr<Instance> inst;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_instances.find(handle);
    if (it == g_instances.end()) return 0;
    inst = it->second;
    // Removed from the map first, so later calls find nothing and only one of two competing
    // Destroy calls gets past this block. The wait then runs outside g_lock, leaving other handles
    // usable.
    g_instances.erase(it);
  }
  inst->RetireAndWait();
  // Only after the wait: threads that entered earlier may have been using the engine until then.
  inst->engine->Destroy();
  return 1;
}

// Defines one exported function per line: (GetState, State) becomes APlayer_GetState calling
// Engine::State. The Use lasts until the result has been computed.
#define QV_ENGINE_INT(name, call)                        \
  APLAYER_API int WINAPI APlayer_##name(int handle) {    \
    Use inst(handle);                                    \
    return inst ? inst->call() : 0;                      \
  }
QV_ENGINE_INT(Close, Close)
QV_ENGINE_INT(Play, Play)
QV_ENGINE_INT(Pause, Pause)
QV_ENGINE_INT(GetState, State)
QV_ENGINE_INT(GetDuration, Duration)
QV_ENGINE_INT(GetPosition, Position)
QV_ENGINE_INT(GetVideoWidth, VideoWidth)
QV_ENGINE_INT(GetVideoHeight, VideoHeight)
QV_ENGINE_INT(GetVolume, Volume)
QV_ENGINE_INT(IsSeeking, IsSeeking)
QV_ENGINE_INT(GetBufferProgress, BufferProgress)
#undef QV_ENGINE_INT

APLAYER_API HWND WINAPI APlayer_GetWindow(int handle) {
  Use inst(handle);
  return inst ? inst->Window() : nullptr;
}

APLAYER_API int WINAPI APlayer_OpenA(int handle, const char* pathOrUrl) {
  Use inst(handle);
  if (!inst || !pathOrUrl) return 0;
  // The temporary wide string lives until Open returns, so the engine must copy what it keeps.
  return inst->Open(qv::GbkToWide(pathOrUrl).c_str());
}

APLAYER_API const char* WINAPI APlayer_GetVersion(int handle) {
  t_text.clear();
  // Find is enough here, as the text is a constant and the engine is not touched.
  if (Find(handle)) t_text = APLAYER_ENGINE_VERSION;
  return t_text.c_str();
}

APLAYER_API int WINAPI APlayer_SetCustomLogo(int handle, HBITMAP logo) {
  Use inst(handle);
  // With an unknown handle the engine does not receive the bitmap, so it remains the caller's to
  // delete.
  return inst ? inst->SetLogo(logo) : 0;
}

APLAYER_API int WINAPI APlayer_SetPosition(int handle, int milliseconds) {
  Use inst(handle);
  return inst ? inst->Seek(milliseconds) : 0;
}

APLAYER_API int WINAPI APlayer_SetVolume(int handle, int volume) {
  Use inst(handle);
  return inst ? inst->SetVolume(volume) : 0;
}

APLAYER_API const char* WINAPI APlayer_GetConfigA(int handle, int id) {
  t_text.clear();
  Use inst(handle);
  if (!inst) return t_text.c_str();
  std::vector<char> buffer(256);
  int n = inst->GetConfig(id, buffer.data(), static_cast<int>(buffer.size()));
  // The returned length excludes the terminator, so a length equal to the buffer size was already
  // cut. A text of 300 bytes gives n = 300 against 256; the buffer grows to 301 and the second
  // call fits.
  if (n >= static_cast<int>(buffer.size())) {
    buffer.resize(n + 1);
    n = inst->GetConfig(id, buffer.data(), static_cast<int>(buffer.size()));
  }
  // The value can change between the two calls. If it no longer fits, or the length is not
  // positive, the result is an empty text rather than a cut one.
  t_text.assign(buffer.data(), n > 0 && n < static_cast<int>(buffer.size()) ? n : 0);
  return t_text.c_str();
}

APLAYER_API int WINAPI APlayer_SetConfigA(int handle, int id, const char* value) {
  Use inst(handle);
  // A null value is passed on as an empty text, so the engine is not handed a null pointer.
  return inst ? inst->SetConfig(id, value ? value : "") : 0;
}
