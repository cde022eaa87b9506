// Drives APlayerCaller.dll exactly as the player does: bound by name, a host window on this
// thread, callbacks recorded, messages pumped while waiting (every wait bounded).
#pragma once
#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qvtest {

struct Wrapper {
  HMODULE dll = nullptr;
  int(WINAPI* Create)(HWND, int, int, int, int, void*, void*, void*, void*, void*, void*, void*, void*) = nullptr;
  HWND(WINAPI* GetWindow)(int) = nullptr;
  int(WINAPI* OpenA)(int, const char*) = nullptr;
  int(WINAPI* Close)(int) = nullptr;
  int(WINAPI* Play)(int) = nullptr;
  int(WINAPI* Pause)(int) = nullptr;
  const char*(WINAPI* GetVersion)(int) = nullptr;
  int(WINAPI* SetCustomLogo)(int, HBITMAP) = nullptr;
  int(WINAPI* GetState)(int) = nullptr;
  int(WINAPI* GetDuration)(int) = nullptr;
  int(WINAPI* GetPosition)(int) = nullptr;
  int(WINAPI* SetPosition)(int, int) = nullptr;
  int(WINAPI* GetVideoWidth)(int) = nullptr;
  int(WINAPI* GetVideoHeight)(int) = nullptr;
  int(WINAPI* GetVolume)(int) = nullptr;
  int(WINAPI* SetVolume)(int, int) = nullptr;
  int(WINAPI* IsSeeking)(int) = nullptr;
  int(WINAPI* GetBufferProgress)(int) = nullptr;
  const char*(WINAPI* GetConfigA)(int, int) = nullptr;
  int(WINAPI* SetConfigA)(int, int, const char*) = nullptr;
  int(WINAPI* Destroy)(int) = nullptr;
  bool Load();  // from the build's program directory
};
Wrapper& Api();

// What the callbacks saw, with the thread each ran on.
struct Recorder {
  std::vector<std::pair<int, int>> states;
  std::vector<int> buffers;
  std::vector<std::string> codecs;
  std::vector<int> mouse;
  std::vector<DWORD> threads;
  void Clear() { *this = Recorder(); }
  bool SawState(int from, int to) const;
};
Recorder& Events();

void WINAPI OnMessage(int message, int wParam, int lParam);
void WINAPI OnState(int oldState, int newState);
void WINAPI OnBuffer(int percent);
void WINAPI OnCodec(const char* text);

// Dispatches this thread's messages until pred() or the timeout; gives pred()'s last value.
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs);
void PumpFor(int ms);

// A visible top-level window with a client area of the given size. One per process, reused:
// destroying a top-level window costs two seconds under wine on a bare X server.
HWND MakeHost(int width, int height);
// A child window of the host, for tests that destroy the parent.
HWND MakeChildHost(int width, int height);
// An engine in the host's client area with callbacks 1, 2, 5 and 7.
int MakeEngine(HWND host, int width, int height);

// The body of a plain GET (the test servers' logs); "" when it fails.
std::string HttpGetText(const std::string& url);
// Under tone_probe.py: the amplitude (0..1, a full-scale sine about 1) of each of the frequencies
// (comma-separated) over the last 200 ms of the sink; empty without the probe.
std::map<int, double> HeardTones(const std::string& freqs);

// media_server.py's port (QV_MEDIA_PORT; "" when not run through it) and its /requests log.
std::string MediaPort();
struct ServedRequest {
  std::string kind;
  long long start = 0, end = 0;
};
std::vector<ServedRequest> ServerRequests();
// Bytes of bodies media_server.py has written so far on one route (its /served).
long long ServedBytes(const std::string& route);

// "Z:\..." form of a path on this machine.
std::string WindowsPath(std::string path);
// "Z:\..." path of a committed fixture (GBK text).
std::string Fixture(const std::string& name);
std::string ProgramDir();  // the build's bin folder, Windows form

// 32-bit pixels of a window's client area, top-down, as drawn on the screen.
struct Capture {
  int width = 0, height = 0;
  std::vector<DWORD> pixels;  // 0x00RRGGBB
  DWORD At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
Capture CaptureWindow(HWND window);
// What Direct3D draws in the engine's window cannot be read back through GDI under wine: the
// presenter writes its next frame to the file QV_TEST_D3D11_CAPTURE names (empty on failure).
Capture CaptureDirect3D(HWND video);

// Strong hues (each channel above 200 or below 60) and their pixels in [x0, x1) x [y0, y1).
enum Hue { kYellow, kMagenta, kGreen, kWhite, kRed };
bool IsHue(DWORD rgb, Hue hue);
int CountHue(const Capture& cap, Hue hue, int x0, int y0, int x1, int y1);

// A steady clock in milliseconds (QueryPerformanceCounter).
double NowMs();

}  // namespace qvtest
