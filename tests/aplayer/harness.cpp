/*
 * Loads the player DLL, runs an engine in a real window on the test's thread and gathers what
 * tests check: recorded callbacks, pixels, tones and server logs. Load must succeed before
 * MakeEngine, which calls through the bound pointers and hands over callbacks that append to the
 * one Recorder behind Events(). Timed waits go through PumpUntil, so window messages keep being
 * dispatched while a test waits. Both capture functions end in the same top-down pixel layout, so
 * CountHue works on either.
 */
#include "harness.h"

#include <wininet.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace qvtest {

namespace {
// F is deduced from the Wrapper field, so the field's declared signature is the one used for the
// call; nothing checks it against the DLL.
template <typename F>
bool Bind(HMODULE dll, F& fn, const char* name) {
  fn = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
  return fn != nullptr;
}
}  // namespace

std::string MediaPort() {
  char buf[32] = {};
  DWORD n = GetEnvironmentVariableA("QV_MEDIA_PORT", buf, sizeof(buf));
  // On success n is the length without the terminator; for a value too long for buf it is the size
  // needed, so n >= 32 means buf holds nothing usable. Unset gives 0.
  return n && n < sizeof(buf) ? buf : "";
}

std::vector<ServedRequest> ServerRequests() {
  std::vector<ServedRequest> out;
  std::istringstream in(HttpGetText("http://127.0.0.1:" + MediaPort() + "/requests"));
  ServedRequest r;
  while (in >> r.kind >> r.start >> r.end) out.push_back(r);
  return out;
}

long long ServedBytes(const std::string& route) {
  std::istringstream in(HttpGetText("http://127.0.0.1:" + MediaPort() + "/served"));
  std::string kind;
  long long n = 0;
  // The log is read as pairs of route and count; the first match wins, and an absent route or an
  // empty reply gives 0.
  while (in >> kind >> n)
    if (kind == route) return n;
  return 0;
}

std::string HttpGetText(const std::string& url) {
  HINTERNET net = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  // The flags bypass the cache, since the same log URL is fetched repeatedly and its content
  // changes between calls.
  HINTERNET req = net ? InternetOpenUrlA(net, url.c_str(), nullptr, 0,
                                         INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0)
                      : nullptr;
  std::string body;
  char buf[4096];
  // A successful read of 0 bytes marks the end of the body, so the loop tests got as well as the
  // result.
  DWORD got = 0;
  while (req && InternetReadFile(req, buf, sizeof(buf), &got) && got) body.append(buf, got);
  if (req) InternetCloseHandle(req);
  if (net) InternetCloseHandle(net);
  return body;
}

std::string WindowsPath(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return "Z:" + path;
}

bool Wrapper::Load() {
  if (dll) return true;
  dll = LoadLibraryA((ProgramDir() + "\\APlayerCaller.dll").c_str());
  if (!dll) return false;
  // The chain stops at the first missing export: Load then returns false and the pointers after it
  // stay null.
  return Bind(dll, Create, "APlayer_Create") && Bind(dll, GetWindow, "APlayer_GetWindow") &&
         Bind(dll, OpenA, "APlayer_OpenA") && Bind(dll, Close, "APlayer_Close") && Bind(dll, Play, "APlayer_Play") &&
         Bind(dll, Pause, "APlayer_Pause") && Bind(dll, GetVersion, "APlayer_GetVersion") &&
         Bind(dll, SetCustomLogo, "APlayer_SetCustomLogo") && Bind(dll, GetState, "APlayer_GetState") &&
         Bind(dll, GetDuration, "APlayer_GetDuration") && Bind(dll, GetPosition, "APlayer_GetPosition") &&
         Bind(dll, SetPosition, "APlayer_SetPosition") && Bind(dll, GetVideoWidth, "APlayer_GetVideoWidth") &&
         Bind(dll, GetVideoHeight, "APlayer_GetVideoHeight") && Bind(dll, GetVolume, "APlayer_GetVolume") &&
         Bind(dll, SetVolume, "APlayer_SetVolume") && Bind(dll, IsSeeking, "APlayer_IsSeeking") &&
         Bind(dll, GetBufferProgress, "APlayer_GetBufferProgress") && Bind(dll, GetConfigA, "APlayer_GetConfigA") &&
         Bind(dll, SetConfigA, "APlayer_SetConfigA") && Bind(dll, Destroy, "APlayer_Destroy");
}

Wrapper& Api() {
  static Wrapper w;
  return w;
}

Recorder& Events() {
  static Recorder r;
  return r;
}

// Matches one recorded transition, not a path: 1 -> 2 followed by 2 -> 5 does not count as 1 -> 5.
bool Recorder::SawState(int from, int to) const {
  for (auto& s : states)
    if (s.first == from && s.second == to) return true;
  return false;
}

void WINAPI OnMessage(int message, int, int) {
  Events().mouse.push_back(message);
  Events().threads.push_back(GetCurrentThreadId());
}
void WINAPI OnState(int oldState, int newState) {
  Events().states.emplace_back(oldState, newState);
  Events().threads.push_back(GetCurrentThreadId());
}
void WINAPI OnBuffer(int percent) {
  Events().buffers.push_back(percent);
  Events().threads.push_back(GetCurrentThreadId());
}
void WINAPI OnCodec(const char* text) {
  // A std::string cannot be built from null, so null is recorded as "" and the call still counts.
  Events().codecs.push_back(text ? text : "");
  Events().threads.push_back(GetCurrentThreadId());
}

void PumpFor(int ms) {
  PumpUntil([] { return false; }, ms);
}

// The queue is drained before each check, so pred sees the effect of messages already waiting.
// With a timeout of 0 it is still evaluated.
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs) {
  DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (pred()) return true;
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives 32
    // ms.
    DWORD elapsed = GetTickCount() - start;
    if (elapsed >= static_cast<DWORD>(timeoutMs)) return pred();
    // Wakes early for new input, but after 20 ms at most, because pred may depend on something
    // that posts no message, such as a file appearing. At 990 of 1000 ms it waits only 10.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, std::min<DWORD>(20, timeoutMs - elapsed), QS_ALLINPUT);
  }
}

HWND MakeHost(int width, int height) {
  // The static initializer registers the class once per process; registering the same name again
  // would fail.
  static ATOM atom = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    wc.lpszClassName = L"QVTestHost";
    return RegisterClassW(&wc);
  }();
  (void)atom;
  static HWND host = nullptr;
  RECT rc = {0, 0, width, height};
  // Grows rc by the frame and title bar, so left and top turn negative and the outer size is right
  // - left by bottom - top.
  AdjustWindowRect(&rc, WS_OVERLAPPEDWINDOW, FALSE);
  // Never activated: wine keeps one foreground for every display, and a test beside this one
  // (the soak runs beside the end-to-end stage) may be typing into its own window.
  if (!host || !IsWindow(host)) {
    host = CreateWindowExW(WS_EX_NOACTIVATE, L"QVTestHost", L"host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0,
                           rc.right - rc.left, rc.bottom - rc.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ShowWindow(host, SW_SHOWNOACTIVATE);
  } else {
    // A reused host may have been resized, moved or hidden by an earlier test, so all three are
    // reset.
    SetWindowPos(host, HWND_TOP, 0, 0, rc.right - rc.left, rc.bottom - rc.top, SWP_SHOWWINDOW | SWP_NOACTIVATE);
  }
  PumpFor(50);
  return host;
}

HWND MakeChildHost(int width, int height) {
  // Must come first: it also registers the window class the child uses.
  HWND host = MakeHost(width, height);
  HWND child = CreateWindowW(L"QVTestHost", L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, width, height, host,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
  PumpFor(20);
  return child;
}

int MakeEngine(HWND host, int width, int height) {
  // The callbacks travel as void*, so the compiler cannot catch one in the wrong slot; their order
  // here is what matches them to their signatures.
  return Api().Create(host, 0, 0, width, height, reinterpret_cast<void*>(&OnMessage),
                      reinterpret_cast<void*>(&OnState), nullptr, nullptr, reinterpret_cast<void*>(&OnBuffer), nullptr,
                      reinterpret_cast<void*>(&OnCodec), nullptr);
}

std::string Fixture(const std::string& name) {
  return WindowsPath(std::string(QV_SOURCE_DIR) + "/tests/fixtures/media/" + name);
}

std::string ProgramDir() { return WindowsPath(std::string(QV_BINARY_DIR) + "/bin"); }

// Both limits are strict and values from 60 to 200 fit no hue, so blended edge pixels are not
// counted. 0xF0E010 is 240, 224, 16: yellow.
bool IsHue(DWORD rgb, Hue hue) {
  int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  auto hi = [](int v) { return v > 200; };
  auto lo = [](int v) { return v < 60; };
  switch (hue) {
    case kYellow: return hi(r) && hi(g) && lo(b);
    case kMagenta: return hi(r) && lo(g) && hi(b);
    case kGreen: return lo(r) && hi(g) && lo(b);
    case kWhite: return hi(r) && hi(g) && hi(b);
    case kRed: return hi(r) && lo(g) && lo(b);
  }
  return false;
}

// The rectangle must lie inside the capture, because At does not check its indexes; an empty
// capture allows only an empty rectangle.
int CountHue(const Capture& cap, Hue hue, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += IsHue(cap.At(x, y), hue);
  return n;
}

double NowMs() {
  static LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  // Multiplying by 1000.0 first moves the sum to double and keeps fractions: 25,000 ticks at
  // 10,000,000 per second are 2.5 ms.
  return t.QuadPart * 1000.0 / freq.QuadPart;
}

Capture CaptureWindow(HWND window) {
  Capture cap;
  RECT rc;
  GetClientRect(window, &rc);
  cap.width = rc.right;
  cap.height = rc.bottom;
  if (cap.width <= 0 || cap.height <= 0) return cap;
  HDC dc = GetDC(window);
  HDC mem = CreateCompatibleDC(dc);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = cap.width;
  // A negative height asks for top-down rows, which the y * width + x in At relies on.
  bi.bmiHeader.biHeight = -cap.height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, dib);
  BitBlt(mem, 0, 0, cap.width, cap.height, dc, 0, 0, SRCCOPY);
  // GDI may batch drawing calls; the flush makes sure the blit has reached the bitmap before its
  // memory is read directly.
  GdiFlush();
  const DWORD* p = static_cast<const DWORD*>(bits);
  cap.pixels.assign(p, p + static_cast<size_t>(cap.width) * cap.height);
  // The fourth byte has no defined value in this format, so it is cleared to let pixels compare as
  // plain colours.
  for (DWORD& px : cap.pixels) px &= 0x00FFFFFF;
  // A bitmap cannot be deleted properly while selected into a DC, so the old one goes back first.
  SelectObject(mem, old);
  DeleteObject(dib);
  DeleteDC(mem);
  ReleaseDC(window, dc);
  return cap;
}

Capture CaptureDirect3D(HWND video) {
  char dir[MAX_PATH] = "";
  GetTempPathA(MAX_PATH, dir);
  std::string path = std::string(dir) + "qv_d3d11_capture_" + std::to_string(GetCurrentProcessId()) + ".bmp";
  // A leftover file would end the wait below at once and pass for the new frame.
  DeleteFileA(path.c_str());
  SetEnvironmentVariableA("QV_TEST_D3D11_CAPTURE", path.c_str());
  InvalidateRect(video, nullptr, FALSE);  // a repaint asks for a frame
  Capture cap;
  if (!PumpUntil([&] { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }, 5000)) {
    SetEnvironmentVariableA("QV_TEST_D3D11_CAPTURE", nullptr);
    return cap;
  }
  PumpFor(100);  // written by then
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DeleteFileA(path.c_str());
  BITMAPFILEHEADER file;
  BITMAPINFOHEADER info;
  if (bytes.size() < sizeof(file) + sizeof(info)) return cap;
  memcpy(&file, bytes.data(), sizeof(file));
  memcpy(&info, bytes.data() + sizeof(file), sizeof(info));
  size_t n = static_cast<size_t>(info.biWidth) * -info.biHeight;
  // The sign of the height is tested before n is used, as n only makes sense for top-down images:
  // 640 x -480 gives 307,200 pixels.
  if (info.biBitCount != 32 || info.biHeight >= 0 || bytes.size() < file.bfOffBits + n * 4) return cap;
  cap.width = info.biWidth;
  cap.height = -info.biHeight;
  cap.pixels.resize(n);
  memcpy(cap.pixels.data(), bytes.data() + file.bfOffBits, n * 4);
  for (DWORD& px : cap.pixels) px &= 0x00FFFFFF;
  return cap;
}

std::map<int, double> HeardTones(const std::string& freqs) {
  std::map<int, double> out;
  const char* port = getenv("QV_TONE_PORT");
  if (!port) return out;
  std::istringstream in(HttpGetText(std::string("http://127.0.0.1:") + port + "/tone?f=" + freqs));
  // Keys are cut to whole hertz, so look up 440 for a reported 440.0.
  double f, a;
  while (in >> f >> a) out[static_cast<int>(f)] = a;
  return out;
}

}  // namespace qvtest
