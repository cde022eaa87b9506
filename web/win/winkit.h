// Small Windows helpers that were written out in several places: owned handles and COM
// pointers, GBK <-> UTF-16, the folder of a module, functions bound by name.
#pragma once
#include <windows.h>

#include <string>
#include <utility>

namespace qv {

// ---- GBK (code page 936) <-> UTF-16 ------------------------------------------------------
// Code page 936 by number, never the system's ANSI code page: the texts are GBK on any locale.
// Bytes that are no GBK character become the system's default character.
inline std::wstring Widen(const char* gbk, int length) {
  if (!gbk || length <= 0) return std::wstring();
  const int n = MultiByteToWideChar(936, 0, gbk, length, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(936, 0, gbk, length, &wide[0], n);
  return wide;
}
inline std::wstring Widen(const std::string& gbk) { return Widen(gbk.data(), static_cast<int>(gbk.size())); }

inline std::string Narrow(const wchar_t* wide, int length) {
  if (!wide || length <= 0) return std::string();
  const int n = WideCharToMultiByte(936, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string gbk(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(936, 0, wide, length, &gbk[0], n, nullptr, nullptr);
  return gbk;
}
inline std::string Narrow(const std::wstring& wide) { return Narrow(wide.data(), static_cast<int>(wide.size())); }

// ---- Owned handles -------------------------------------------------------------------------
// Closes what it holds once; moves, never copies. Close says what is empty, what is held
// and how to free it.
template <typename H, typename Close>
class Scoped {
 public:
  Scoped() = default;
  explicit Scoped(H h) : h_(h) {}
  Scoped(Scoped&& o) noexcept : h_(o.release()) {}
  Scoped& operator=(Scoped&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;
  ~Scoped() { reset(); }

  H get() const { return h_; }
  explicit operator bool() const { return Close::Valid(h_); }
  H release() { return std::exchange(h_, Close::Empty()); }
  void reset(H h = Close::Empty()) {
    if (Close::Valid(h_)) Close::Free(h_);
    h_ = h;
  }

 private:
  H h_ = Close::Empty();
};

struct KernelClose {  // events, threads, timers, files: null and INVALID_HANDLE_VALUE hold nothing
  static HANDLE Empty() { return nullptr; }
  static bool Valid(HANDLE h) { return h && h != INVALID_HANDLE_VALUE; }
  static void Free(HANDLE h) { CloseHandle(h); }
};
struct LibraryClose {
  static HMODULE Empty() { return nullptr; }
  static bool Valid(HMODULE h) { return h != nullptr; }
  static void Free(HMODULE h) { FreeLibrary(h); }
};
// wininet.dll is bound by name (the program does not import it); whoever holds an internet
// handle has loaded it already.
struct InternetClose {
  static void* Empty() { return nullptr; }
  static bool Valid(void* h) { return h != nullptr; }
  static void Free(void* h) {
    using CloseFn = BOOL(WINAPI*)(void*);
    static const CloseFn close = reinterpret_cast<CloseFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"wininet.dll"), "InternetCloseHandle")));
    if (close) close(h);
  }
};

using ScopedHandle = Scoped<HANDLE, KernelClose>;
using ScopedLibrary = Scoped<HMODULE, LibraryClose>;
using ScopedInternet = Scoped<void*, InternetClose>;  // an HINTERNET

// ---- COM pointers ----------------------------------------------------------------------------
// Owns one reference to an interface; copies AddRef, the destructor releases.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* p) : p_(p) {}  // takes over a reference
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { Reset(); }

  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out parameters: drops what is held and hands the slot to fill.
  T** put() {
    Reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  T* Detach() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

// ---- Module folder -------------------------------------------------------------------------
// The module the calling code is linked into (the DLL for code in a DLL, else the program).
inline HMODULE ThisModule() {
  static const char anchor = 0;
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&anchor), &self);
  return self;
}

// The folder of a module's file, without the file name and without a closing backslash
// ("C:\程序\QVplayer"); null is the program. Empty when the system cannot say.
inline std::wstring ModuleFolderW(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
    if (n == 0) return std::wstring();
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    if (path.size() >= 32768) return std::wstring();
    path.resize(path.size() * 2);  // truncated: long paths need more room
  }
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// ---- Late binding ------------------------------------------------------------------------
// Called when a library or one of its functions is missing (names in GBK).
using BindFailure = void (*)(const char* library, const char* function);

// The program's answer to a missing function: say which, and stop.
inline void StopForMissingFunction(const char* library, const char* function) {
  const std::string message = std::string("无法加载 ") + library + " 中的函数 " + function + "，程序将退出。";
  MessageBoxW(nullptr, Widen(message).c_str(), L"QVplayer", MB_OK | MB_ICONERROR | MB_TASKMODAL);
  ExitProcess(1);
}

// The address of function in module (which may be null: not loaded). When missing, failure is
// called (null: StopForMissingFunction) and null returned if it returns.
inline FARPROC BindFunction(HMODULE module, const char* library, const char* function,
                            BindFailure failure = nullptr) {
  if (module) {
    if (FARPROC f = GetProcAddress(module, function)) return f;
  }
  (failure ? failure : StopForMissingFunction)(library, function);
  return nullptr;
}

template <typename F>
F BindFunctionAs(HMODULE module, const char* library, const char* function, BindFailure failure = nullptr) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(BindFunction(module, library, function, failure)));
}

}  // namespace qv
