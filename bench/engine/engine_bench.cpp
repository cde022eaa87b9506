// Our engine (through APlayerCaller.dll, as the player uses it) against a minimal Media
// Foundation player (session, audio renderer, sample grabber, StretchDIBits), in one run:
// time from open to the first painted frame, and process CPU time over 10 s of playback.
//   engine_bench.exe [rounds]
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

const int kPlaySeconds = 10;

double Now() {
  static LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / freq.QuadPart;
}

double CpuSeconds() {
  FILETIME c, e, k, u;
  GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u);
  auto v = [](FILETIME f) { return (static_cast<ULONGLONG>(f.dwHighDateTime) << 32 | f.dwLowDateTime) / 1e7; };
  return v(k) + v(u);
}

void Pump(double seconds, const std::atomic<bool>* until = nullptr) {
  double end = Now() + seconds;
  while (Now() < end && !(until && *until)) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
  }
}

std::wstring Widen(const std::string& s) {
  std::wstring w(s.size() * 2 + 1, L'\0');
  int n = MultiByteToWideChar(936, 0, s.c_str(), -1, &w[0], static_cast<int>(w.size()));
  w.resize(n > 0 ? n - 1 : 0);
  return w;
}

HWND MakeWindow(const wchar_t* cls, WNDPROC proc) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = cls;
  RegisterClassW(&wc);
  RECT rc = {0, 0, 640, 480};
  AdjustWindowRect(&rc, WS_OVERLAPPEDWINDOW, FALSE);
  return CreateWindowW(cls, cls, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, rc.right - rc.left, rc.bottom - rc.top,
                       nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

struct Result {
  double firstFrame = -1;  // seconds from open
  double cpu = 0;          // seconds over the playback window
};

// ---- ours ----

Result RunOurs(const std::string& programDir, const std::string& file) {
  Result r;
  HMODULE dll = LoadLibraryA((programDir + "\\APlayerCaller.dll").c_str());
  if (!dll) return r;
  auto create = reinterpret_cast<int(WINAPI*)(HWND, int, int, int, int, void*, void*, void*, void*, void*, void*,
                                              void*, void*)>(GetProcAddress(dll, "APlayer_Create"));
  auto open = reinterpret_cast<int(WINAPI*)(int, const char*)>(GetProcAddress(dll, "APlayer_OpenA"));
  auto config = reinterpret_cast<const char*(WINAPI*)(int, int)>(GetProcAddress(dll, "APlayer_GetConfigA"));
  auto close = reinterpret_cast<int(WINAPI*)(int)>(GetProcAddress(dll, "APlayer_Close"));
  auto destroy = reinterpret_cast<int(WINAPI*)(int)>(GetProcAddress(dll, "APlayer_Destroy"));
  HWND host = MakeWindow(L"BenchOursHost", DefWindowProcW);
  int h = create(host, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  Pump(0.3);
  double start = Now();
  open(h, file.c_str());
  while (Now() - start < 15) {
    Pump(0.001);
    if (atoi(config(h, 506)) > 0) {
      r.firstFrame = Now() - start;
      break;
    }
  }
  double cpu0 = CpuSeconds();
  Pump(kPlaySeconds);
  r.cpu = CpuSeconds() - cpu0;
  close(h);
  Pump(0.5);
  destroy(h);
  Pump(0.2);
  ShowWindow(host, SW_HIDE);
  return r;
}

// ---- a minimal Media Foundation player ----

struct Baseline;
Baseline* g_base = nullptr;

struct Baseline : IMFSampleGrabberSinkCallback, IMFAsyncCallback {
  HWND window = nullptr;
  std::mutex lock;
  std::vector<BYTE> frame;
  int w = 320, h = 240;
  std::atomic<bool> painted{false};
  IMFMediaSession* session = nullptr;

  // IUnknown (one object, never freed during the run)
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IMFAsyncCallback) {
      *ppv = static_cast<IMFAsyncCallback*>(this);
      return S_OK;
    }
    if (riid == IID_IUnknown || riid == IID_IMFSampleGrabberSinkCallback || riid == IID_IMFClockStateSink) {
      *ppv = static_cast<IMFSampleGrabberSinkCallback*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP OnClockStart(MFTIME, LONGLONG) override { return S_OK; }
  STDMETHODIMP OnClockStop(MFTIME) override { return S_OK; }
  STDMETHODIMP OnClockPause(MFTIME) override { return S_OK; }
  STDMETHODIMP OnClockRestart(MFTIME) override { return S_OK; }
  STDMETHODIMP OnClockSetRate(MFTIME, float) override { return S_OK; }
  STDMETHODIMP OnSetPresentationClock(IMFPresentationClock*) override { return S_OK; }
  STDMETHODIMP OnProcessSample(REFGUID, DWORD, LONGLONG, LONGLONG, const BYTE* data, DWORD size) override {
    {
      std::lock_guard<std::mutex> g(lock);
      if (size >= static_cast<DWORD>(w * h * 4)) frame.assign(data, data + w * h * 4);
    }
    InvalidateRect(window, nullptr, FALSE);
    return S_OK;
  }
  STDMETHODIMP OnShutdown() override { return S_OK; }
  STDMETHODIMP GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(IMFAsyncResult* result) override {
    IMFMediaEvent* event = nullptr;
    if (SUCCEEDED(session->EndGetEvent(result, &event))) {
      MediaEventType type;
      event->GetType(&type);
      if (type != MESessionClosed) session->BeginGetEvent(this, nullptr);
      event->Release();
    }
    return S_OK;
  }

  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT && g_base) {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      std::lock_guard<std::mutex> g(g_base->lock);
      if (!g_base->frame.empty()) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
        bi.bmiHeader.biWidth = g_base->w;
        bi.bmiHeader.biHeight = -g_base->h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        RECT rc;
        GetClientRect(hwnd, &rc);
        StretchDIBits(dc, 0, 0, rc.right, rc.bottom, 0, 0, g_base->w, g_base->h, g_base->frame.data(), &bi,
                      DIB_RGB_COLORS, SRCCOPY);
        g_base->painted = true;
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  Result Run(const std::wstring& file) {
    Result r;
    g_base = this;
    window = MakeWindow(L"BenchBaseline", &Baseline::Proc);
    Pump(0.3);
    double start = Now();
    IMFSourceResolver* resolver = nullptr;
    IUnknown* object = nullptr;
    IMFMediaSource* source = nullptr;
    IMFPresentationDescriptor* pd = nullptr;
    IMFTopology* topology = nullptr;
    MF_OBJECT_TYPE type;
    MFCreateSourceResolver(&resolver);
    if (FAILED(resolver->CreateObjectFromURL(file.c_str(), MF_RESOLUTION_MEDIASOURCE, nullptr, &type, &object)))
      return r;
    object->QueryInterface(IID_IMFMediaSource, reinterpret_cast<void**>(&source));
    source->CreatePresentationDescriptor(&pd);
    MFCreateTopology(&topology);
    DWORD count = 0;
    pd->GetStreamDescriptorCount(&count);
    for (DWORD i = 0; i < count; ++i) {
      BOOL selected;
      IMFStreamDescriptor* sd = nullptr;
      pd->GetStreamDescriptorByIndex(i, &selected, &sd);
      IMFMediaTypeHandler* handler = nullptr;
      sd->GetMediaTypeHandler(&handler);
      GUID major;
      handler->GetMajorType(&major);
      IMFActivate* sink = nullptr;
      if (major == MFMediaType_Audio) {
        MFCreateAudioRendererActivate(&sink);
      } else if (major == MFMediaType_Video) {
        IMFMediaType* mt = nullptr;
        MFCreateMediaType(&mt);
        mt->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        mt->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
        MFCreateSampleGrabberSinkActivate(mt, this, &sink);
        mt->Release();
      }
      if (sink) {
        IMFTopologyNode *src = nullptr, *out = nullptr;
        MFCreateTopologyNode(MF_TOPOLOGY_SOURCESTREAM_NODE, &src);
        src->SetUnknown(MF_TOPONODE_SOURCE, source);
        src->SetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR, pd);
        src->SetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, sd);
        MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, &out);
        out->SetObject(sink);
        topology->AddNode(src);
        topology->AddNode(out);
        src->ConnectOutput(0, out, 0);
        src->Release();
        out->Release();
        sink->Release();
      }
      handler->Release();
      sd->Release();
    }
    MFCreateMediaSession(nullptr, &session);
    session->BeginGetEvent(this, nullptr);
    session->SetTopology(0, topology);
    PROPVARIANT var;
    PropVariantInit(&var);
    session->Start(&GUID_NULL, &var);
    while (Now() - start < 15 && !painted) Pump(0.001, &painted);
    if (painted) r.firstFrame = Now() - start;
    double cpu0 = CpuSeconds();
    Pump(kPlaySeconds);
    r.cpu = CpuSeconds() - cpu0;
    session->Close();
    Pump(0.5);
    source->Shutdown();
    session->Shutdown();
    ShowWindow(window, SW_HIDE);
    return r;
  }
};

std::string Dir(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return "Z:" + path;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 1;
  if (rounds < 1) rounds = 1;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  MFStartup(MF_VERSION, MFSTARTUP_FULL);
  const std::string file = Dir(QV_SOURCE_DIR "/tests/fixtures/media/bars12.mp4");
  const std::string programDir = Dir(QV_BINARY_DIR "/bin");
  // One warm-up open each, so neither side pays for loading the decoders.
  Result best[2];
  for (int round = 0; round <= rounds; ++round) {
    Baseline base;
    Result b = base.Run(Widen(file));
    Result o = RunOurs(programDir, file);
    if (round == 0) continue;
    printf("round %d: first frame ours %.3f s, baseline %.3f s; CPU over %d s ours %.3f s, baseline %.3f s\n", round,
           o.firstFrame, b.firstFrame, kPlaySeconds, o.cpu, b.cpu);
    for (int i = 0; i < 2; ++i) {
      const Result& x = i == 0 ? o : b;
      if (best[i].firstFrame < 0 || x.firstFrame < best[i].firstFrame) best[i].firstFrame = x.firstFrame;
      best[i].cpu += x.cpu / rounds;
    }
  }
  if (best[0].firstFrame <= 0 || best[1].firstFrame <= 0 || best[1].cpu <= 0) {
    printf("no frame was shown: cannot compare\n");
    return 1;
  }
  printf("time to first frame: ours %.3f s / baseline %.3f s = ratio %.2f (aim <= 1.15)\n", best[0].firstFrame,
         best[1].firstFrame, best[0].firstFrame / best[1].firstFrame);
  printf("CPU over %d s:        ours %.3f s / baseline %.3f s = ratio %.2f (aim <= 1.10)\n", kPlaySeconds,
         best[0].cpu, best[1].cpu, best[0].cpu / best[1].cpu);
  return 0;
}
