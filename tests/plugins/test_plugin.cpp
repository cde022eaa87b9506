// Small plug-ins for the host tests, one DLL per behaviour (TP_KIND), built against the same
// contract header third-party plug-ins use. Which entries a DLL exports is decided by its .def.
#include <windows.h>

#include <cstring>
#include <string>

#include "qv_plugin.h"
#include "test_icon.h"

#define TP_INFO_ONLY 1     // name and icon; no launch entry
#define TP_BOTH 2          // both launch entries, each calls its callback once
#define TP_PLAIN_ONLY 3    // only QV载入窗口 (no info entry: not a plug-in)
#define TP_NO_ICON 4       // icon address 0
#define TP_ZERO_ICON 5     // icon address set, length 0
#define TP_BAD_ICON 6      // icon bytes that are no picture
#define TP_WORKER 7        // calls the enciphered callback from its own thread after returning
#define TP_COOKIES 8       // null cookies, then the encoding of the empty text
#define TP_NAMED 9         // named after its own file (for many copies of one DLL)
#define TP_PLAY 10         // plays what QVTEST_PLAY_* in the environment say (end-to-end)
#define TP_NEG_ICON 11     // icon address set, negative length

#ifndef TP_KIND
#error TP_KIND must be set
#endif

namespace {

HMODULE g_self = nullptr;
char g_name[MAX_PATH];
const char kNotAPicture[] = "this is not a picture at all";

// GBK bytes, spelt out so that the plug-in's texts do not depend on the compiler's charset.
const char kNameInfoOnly[] = "\xBD\xF6\xD0\xC5\xCF\xA2";  // 仅信息
const char kNameBoth[] = "\xC1\xBD\xB8\xF6\xC8\xEB\xBF\xDA";  // 两个入口
const char kNameNoIcon[] = "\xCE\xDE\xCD\xBC\xB1\xEA";  // 无图标
const char kNameZeroIcon[] = "\xC1\xE3\xB3\xA4\xB6\xC8";  // 零长度
const char kNameBadIcon[] = "\xBB\xB5\xCD\xBC\xB1\xEA";  // 坏图标
const char kNamePlay[] = "\xB2\xA5\xB7\xC5\xB2\xE2\xCA\xD4";  // 播放测试

// The environment read as UTF-16 and turned into GBK here: wine's ANSI variant cuts non-ASCII
// values short.
std::string Env(const wchar_t* name) {
  wchar_t value[2048];
  DWORD n = GetEnvironmentVariableW(name, value, 2048);
  if (n == 0 || n >= 2048) return std::string();
  char gbk[4096];
  int len = WideCharToMultiByte(936, 0, value, static_cast<int>(n), gbk, sizeof gbk, nullptr, nullptr);
  return std::string(gbk, len > 0 ? static_cast<size_t>(len) : 0);
}

std::string Enc(const std::string& text) { return qv::PluginTextEncode(text, qv::PluginCipherKey()); }

// The worker's texts live on the heap and are wiped right after the call: the player must have
// copied them by then.
DWORD WINAPI Worker(LPVOID param) {
  auto callback = reinterpret_cast<HostPlayCallback>(param);
  Sleep(200);
  std::string t = Enc("\xCF\xDF\xB3\xCC\xB1\xEA\xCC\xE2"), a = Enc("http://127.0.0.1:9/worker.mp4"),
              c = Enc("FTN5K=worker");  // 线程标题
  char* title = _strdup(t.c_str());
  char* address = _strdup(a.c_str());
  char* cookies = _strdup(c.c_str());
  callback(title, address, cookies);
  memset(title, '9', strlen(title));
  memset(address, '9', strlen(address));
  memset(cookies, '9', strlen(cookies));
  free(title);
  free(address);
  free(cookies);
  return 0;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_self = instance;
  return TRUE;
}

QvSlot QV_STDCALL TpInfo(QvSlot* name, QvSlot* icon, QvSlot* length) {
  const char* n = nullptr;
  const void* bytes = kTestIcon;
  QvSlot size = sizeof kTestIcon;
  switch (TP_KIND) {
    case TP_INFO_ONLY: n = kNameInfoOnly; break;
    case TP_BOTH: n = kNameBoth; break;
    case TP_NO_ICON: n = kNameNoIcon; bytes = nullptr; size = 0; break;
    case TP_ZERO_ICON: n = kNameZeroIcon; size = 0; break;
    case TP_NEG_ICON: n = kNameZeroIcon; size = -1; break;
    case TP_BAD_ICON: n = kNameBadIcon; bytes = kNotAPicture; size = sizeof kNotAPicture - 1; break;
    case TP_NAMED: {
      // "...\name.dll" -> "name"
      char path[MAX_PATH];
      DWORD len = GetModuleFileNameA(g_self, path, MAX_PATH);
      path[len < MAX_PATH ? len : MAX_PATH - 1] = 0;
      const char* base = strrchr(path, '\\');
      base = base ? base + 1 : path;
      lstrcpynA(g_name, base, MAX_PATH);
      if (char* dot = strrchr(g_name, '.')) *dot = 0;
      n = g_name;
      break;
    }
    case TP_PLAY: n = kNamePlay; break;
    default: n = nullptr;  // TP_WORKER, TP_COOKIES: empty name
  }
  *name = reinterpret_cast<QvSlot>(n);
  *icon = reinterpret_cast<QvSlot>(bytes);
  *length = size;
  return size > 0 ? 1 : 0;
}

QvSlot QV_STDCALL TpLoadWindow(HostPlayCallback plain) {
  if (TP_KIND == TP_BOTH)
    plain("\xC3\xF7\xCE\xC4", "http://127.0.0.1:9/plain.mp4", "a=1");  // 明文
  else if (TP_KIND == TP_PLAIN_ONLY)
    plain("never", "never", nullptr);
  return 0;
}

QvSlot QV_STDCALL TpSelfLoad(HostPlayCallback enciphered) {
  if (TP_KIND == TP_BOTH) {
    enciphered(Enc("\xC3\xDC\xCE\xC4").c_str(), Enc("http://127.0.0.1:9/self.mp4").c_str(),
               Enc("FTN5K=abc").c_str());  // 密文
  } else if (TP_KIND == TP_WORKER) {
    HANDLE thread = CreateThread(nullptr, 0, Worker, reinterpret_cast<LPVOID>(enciphered), 0, nullptr);
    if (thread) CloseHandle(thread);
  } else if (TP_KIND == TP_COOKIES) {
    enciphered(Enc("one").c_str(), Enc("http://127.0.0.1:9/one.mp4").c_str(), nullptr);
    enciphered(Enc("two").c_str(), Enc("http://127.0.0.1:9/two.mp4").c_str(), Enc("").c_str());
    enciphered(nullptr, nullptr, nullptr);
  } else if (TP_KIND == TP_PLAY) {
    std::string cookie = Env(L"QVTEST_PLAY_COOKIE");
    enciphered(Enc(Env(L"QVTEST_PLAY_TITLE")).c_str(), Enc(Env(L"QVTEST_PLAY_ADDRESS")).c_str(),
               cookie.empty() ? nullptr : Enc(cookie).c_str());
  }
  return 0;
}

}  // extern "C"
