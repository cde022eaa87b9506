// APlayer.dll: the playback engine on a Media Foundation media session.
//
// One engine = one child window (created on the caller's thread, which also receives every
// event) + one control thread that owns the session and runs commands and session events in
// order. Video ends in the sample grabber sink; the window paints the latest frame itself,
// letter-boxed, with the current subtitle cue over it.
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "aplayer/com_base.h"
#include "aplayer/engine_api.h"
#include "aplayer/gbk.h"
#include "aplayer/http_stream.h"
#include "aplayer/srt.h"

namespace aplayer {
namespace {

// Posted to the engine's own window, so the work they ask for runs on the thread that created it,
// whichever thread posts.
constexpr UINT WM_ENGINE_EVENTS = WM_APP + 1;  // drain the event queue
constexpr UINT WM_ENGINE_FRAME = WM_APP + 2;   // a new frame arrived
constexpr UINT WM_ENGINE_DESTROY = WM_APP + 3;
constexpr UINT_PTR kCueTimer = 1;
constexpr DWORD kOpenTimeoutMs = 20000;
constexpr DWORD kCloseWaitMs = 3000;
// Longer than the wait for a session to close, so a teardown that uses up its 3 seconds can still
// end within Destroy's wait.
constexpr DWORD kDestroyWaitMs = 8000;
constexpr int kConfigCodecPath = 2, kConfigMute = 12, kConfigSubtitle = 503, kConfigCue = 505,
              kConfigFramesPainted = 506, kConfigCookie = 1105;

HINSTANCE g_module = nullptr;

// Nulls the pointer as well, so a second release does nothing. The cleanup paths rely on this when
// only some of the objects were created.
template <typename T>
void SafeRelease(T*& p) {
  if (p) {
    p->Release();
    p = nullptr;
  }
}

bool IsNetworkAddress(const std::wstring& s) {
  return _wcsnicmp(s.c_str(), L"http://", 7) == 0 || _wcsnicmp(s.c_str(), L"https://", 8) == 0;
}

// Failures of source creation that mean "no decoder for this stream" rather than "not media".
bool IsCodecFailure(HRESULT hr) {
  return hr == MF_E_INVALIDMEDIATYPE || hr == MF_E_TOPO_CODEC_NOT_FOUND || hr == MF_E_UNSUPPORTED_FORMAT ||
         hr == MF_E_UNSUPPORTED_REPRESENTATION;
}

std::wstring HexResult(HRESULT hr) {
  wchar_t buf[16];
  swprintf(buf, 16, L"0x%08lX", static_cast<unsigned long>(hr));
  return buf;
}

std::wstring FourCCName(const GUID& subtype) {
  // Media Foundation subtypes of codecs are FOURCC-based: Data1 carries the code.
  std::wstring name;
  for (int i = 0; i < 4; ++i) {
    wchar_t c = static_cast<wchar_t>((subtype.Data1 >> (8 * i)) & 0xFF);
    name += (c >= 32 && c < 127) ? c : L'?';
  }
  return name;
}

// What the numbers mean depends on the kind: a state event carries the old state in a and the new
// one in b, a buffer event the percentage in a, and a codec event uses the text alone.
struct QueuedEvent {
  int kind, a, b, c;
  std::wstring text;
};

class MediaEngine;

// Ties the session callbacks to an engine that may go away first.
struct EngineLink {
  std::mutex lock;
  // Set to null by Destroy once the control thread has ended. Callbacks hold the lock for the
  // whole call into the engine, so Destroy cannot go on to free it while one is inside.
  MediaEngine* engine = nullptr;
};

// Each Invoke takes one event and asks for the next, until the session reports that it is closed.
// The object holds its own reference to the session and shares the link, so it may outlive the
// engine.
class SessionCallback final : public IMFAsyncCallback {
 public:
  SessionCallback(std::shared_ptr<EngineLink> link, IMFMediaSession* session, HANDLE closed)
      : link_(std::move(link)), session_(session), closed_(closed) {
    session_->AddRef();
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return QueryOne(this, riid, ppv, {&IID_IMFAsyncCallback});
  }
  STDMETHODIMP GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(IMFAsyncResult* result) override;
  APLAYER_COM_REFCOUNT

 private:
  ~SessionCallback() { session_->Release(); }
  std::shared_ptr<EngineLink> link_;
  IMFMediaSession* session_;
  HANDLE closed_;
};

// Hands decoded frames from the sample grabber sink to the engine. The clock methods have to exist
// because the sink's callback interface derives from the clock state sink; they do nothing, since
// frames are taken as they arrive.
class GrabberCallback final : public IMFSampleGrabberSinkCallback {
 public:
  explicit GrabberCallback(std::shared_ptr<EngineLink> link) : link_(std::move(link)) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return QueryOne(this, riid, ppv, {&IID_IMFSampleGrabberSinkCallback, &IID_IMFClockStateSink});
  }
  APLAYER_COM_REFCOUNT

 public:
  STDMETHODIMP OnClockStart(MFTIME, LONGLONG) override { return S_OK; }
  STDMETHODIMP OnClockStop(MFTIME) override { return S_OK; }
  STDMETHODIMP OnClockPause(MFTIME) override { return S_OK; }
  STDMETHODIMP OnClockRestart(MFTIME) override { return S_OK; }
  STDMETHODIMP OnClockSetRate(MFTIME, float) override { return S_OK; }
  STDMETHODIMP OnSetPresentationClock(IMFPresentationClock*) override { return S_OK; }
  STDMETHODIMP OnProcessSample(REFGUID, DWORD, LONGLONG, LONGLONG, const BYTE* data, DWORD size) override;
  STDMETHODIMP OnShutdown() override { return S_OK; }

 private:
  std::shared_ptr<EngineLink> link_;
};

class MediaEngine final : public Engine {
 public:
  MediaEngine(EventSink sink, void* context) : sink_(sink), context_(context) {
    link_ = std::make_shared<EngineLink>();
    link_->engine = this;
    // The first two events reset themselves when a wait succeeds; controlDone_ stays signalled, as
    // the control thread ends once.
    closedEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    controlDone_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }

  // Must run on a thread that pumps messages, because the window made here receives what the other
  // threads post. On false no control thread is running, and the caller still has to call Destroy
  // to free the object.
  bool Start(HWND parent, int x, int y, int w, int h) {
    // The static initializer registers the class once for the process; later engines reuse the
    // atom.
    static ATOM atom = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
      wc.lpfnWndProc = &MediaEngine::WindowProc;
      wc.hInstance = g_module;
      wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512))  /* IDC_ARROW */;
      wc.lpszClassName = L"QVAPlayerVideo";
      return RegisterClassExW(&wc);
    }();
    if (!atom) return false;
    windowThread_ = GetCurrentThreadId();
    // Passing this as the creation parameter lets WindowProc tie the window to the object at
    // WM_NCCREATE, before hwnd_ itself has its value.
    hwnd_ = CreateWindowExW(0, L"QVAPlayerVideo", L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, x, y, w, h, parent,
                            nullptr, g_module, this);
    if (!hwnd_) return false;
    // Below its siblings: panels the host lays over the video stay visible.
    SetWindowPos(hwnd_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // Started last, since the control thread posts to hwnd_.
    control_ = std::thread([this] { ControlThread(); });
    return true;
  }

  // ---- Engine interface (any thread) ----

  void Destroy() override {
    {
      // From here on Post refuses commands, and the control loop leaves at its next pass without
      // running what is still queued. The destructor releases the references held by those
      // commands.
      std::lock_guard<std::mutex> g(cmdLock_);
      quit_ = true;
    }
    // The control thread may be blocked on the network; aborting the stream lets it come back to
    // its loop and see quit_.
    AbortNetwork();
    SetEvent(wake_);
    // A media session stuck in its own shutdown must not freeze the caller's window: after
    // a bounded wait the thread is left to finish alone and the object is not freed.
    // The thread touches nothing of the object after signalling: no join, which could
    // also wait on the thread's exit notifications.
    bool finished = !control_.joinable() || WaitForSingleObject(controlDone_, kDestroyWaitMs) == WAIT_OBJECT_0;
    if (control_.joinable()) control_.detach();
    if (!finished) abandoned_ = true;
    {
      std::lock_guard<std::mutex> g(link_->lock);
      if (finished) link_->engine = nullptr;
    }
    bool deleteNow;
    {
      // Two things must have happened before the object may be deleted: this call and the end of
      // the window. Under the lock the later of the two sees the other's flag, so one side alone
      // deletes. Without a window no WM_NCDESTROY will set windowGone_, so it is set here.
      std::lock_guard<std::mutex> g(lifeLock_);
      destroyCalled_ = true;
      if (!hwnd_) windowGone_ = true;
      deleteNow = windowGone_;
    }
    if (deleteNow) {
      if (!abandoned_) delete this;
    } else if (GetCurrentThreadId() == windowThread_) {
      DestroyWindow(hwnd_);  // WM_NCDESTROY deletes the object (now or after the dispatch)
    } else {
      // DestroyWindow works only on the thread that created the window, so other threads ask for
      // it by message.
      PostMessageW(hwnd_, WM_ENGINE_DESTROY, 0, 0);
    }
  }

  HWND Window() override { return hwnd_; }

  // Returns once the command is queued; whether the media opens is told later by events. 0 means
  // an empty address or an engine that is being destroyed.
  int Open(const wchar_t* url) override {
    if (!url || !*url) return 0;
    AbortNetwork();  // a pending network open gives way at once
    Command c;
    c.type = Command::Open;
    c.url = url;
    return Post(std::move(c));
  }
  int Close() override {
    AbortNetwork();
    return Post(Command{Command::Close});
  }
  int Play() override {
    int s = State();
    // An early refusal for the caller. The control thread checks the state again when it reaches
    // the command, because work queued ahead can change it: Play acts there in state 3, Pause in
    // state 5, and otherwise the command does nothing.
    if (s != 3 && s != 5) return 0;
    return Post(Command{Command::Play});
  }
  int Pause() override {
    int s = State();
    if (s != 3 && s != 5) return 0;
    return Post(Command{Command::Pause});
  }
  // Takes over the bitmap: the engine deletes it on replacement and in the destructor, so the
  // caller must not. The swap happens under paintLock_, which Paint holds while it draws the logo,
  // so Paint is done with the old one when it is deleted.
  int SetLogo(HBITMAP logo) override {
    HBITMAP old;
    {
      std::lock_guard<std::mutex> g(paintLock_);
      old = logo_;
      logo_ = logo;
    }
    if (old && old != logo) DeleteObject(old);
    InvalidateRect(hwnd_, nullptr, FALSE);
    return 1;
  }
  int State() override {
    std::lock_guard<std::mutex> g(stateLock_);
    return state_;
  }
  int Duration() override {
    std::lock_guard<std::mutex> g(stateLock_);
    return static_cast<int>(durationMs_);
  }
  int Position() override {
    std::lock_guard<std::mutex> g(stateLock_);
    return PositionLocked();
  }
  int Seek(int ms) override {
    {
      std::lock_guard<std::mutex> g(stateLock_);
      if (state_ != 3 && state_ != 5) return 0;
      if (ms < 0) ms = 0;
      if (ms > durationMs_) ms = static_cast<int>(durationMs_);
      // The target is kept in the engine and not in the command: quick seeks in a row overwrite
      // it, and the one that runs goes to the newest. Position reports it while seeking_ is set.
      seekTarget_ = ms;
      seeking_ = true;
    }
    Command c{Command::Seek};
    return Post(std::move(c));
  }
  int VideoWidth() override {
    std::lock_guard<std::mutex> g(stateLock_);
    return videoW_;
  }
  int VideoHeight() override {
    std::lock_guard<std::mutex> g(stateLock_);
    return videoH_;
  }
  int Volume() override {
    std::lock_guard<std::mutex> g(stateLock_);
    return volume_;
  }
  int SetVolume(int v) override {
    std::lock_guard<std::mutex> g(stateLock_);
    volume_ = v < 0 ? 0 : v > 100 ? 100 : v;
    ApplyVolumeLocked();
    return 1;
  }
  int IsSeeking() override {
    std::lock_guard<std::mutex> g(stateLock_);
    return seeking_ ? 1 : 0;
  }
  int BufferProgress() override {
    std::lock_guard<std::mutex> g(stateLock_);
    return bufferPercent_;
  }
  // Returns the full length without the terminator even when the buffer is smaller, so a call with
  // a null buffer measures the value. With size 4 and the value "12345" the buffer gets "123" and
  // a zero, and 5 is returned.
  int GetConfig(int id, char* buffer, int size) override {
    std::string value;
    if (id == kConfigCue) {
      std::lock_guard<std::mutex> g(paintLock_);
      value = cueGbk_;
    } else if (id == kConfigFramesPainted) {
      value = std::to_string(framesPainted_.load());
    } else {
      std::lock_guard<std::mutex> g(configLock_);
      auto it = config_.find(id);
      if (it != config_.end()) value = it->second;
    }
    if (buffer && size > 0) {
      size_t n = std::min(value.size(), static_cast<size_t>(size - 1));
      memcpy(buffer, value.data(), n);
      buffer[n] = 0;
    }
    return static_cast<int>(value.size());
  }
  int SetConfig(int id, const char* value) override {
    if (id == kConfigCue || id == kConfigFramesPainted) return 0;  // read-only
    std::string text = value ? value : "";
    {
      // Each writable value is stored for GetConfig to read back; mute and subtitle also act at
      // once. A subtitle file that does not load gives 0, though its path stays stored.
      std::lock_guard<std::mutex> g(configLock_);
      config_[id] = text;
    }
    if (id == kConfigMute) {
      std::lock_guard<std::mutex> g(stateLock_);
      muted_ = text == "1";
      ApplyVolumeLocked();
    } else if (id == kConfigSubtitle) {
      return LoadSubtitles(text) ? 1 : 0;
    }
    return 1;
  }

  // ---- called from Media Foundation threads ----

  void OnSessionEvent(IMFMediaSession* session, IMFMediaEvent* event) {
    Command c{Command::SessionEvent};
    c.session = session;
    c.event = event;
    // These references travel with the command. The one on the session also keeps its address from
    // being reused, which the comparison with session_ in the control loop depends on. Post
    // releases both if it refuses the command.
    session->AddRef();
    event->AddRef();
    Post(std::move(c));
  }

  void OnFrame(const BYTE* data, DWORD size) {
    {
      std::lock_guard<std::mutex> g(paintLock_);
      int w = frameSourceW_, h = frameSourceH_;
      if (w <= 0 || h <= 0) return;
      // A frame of 1920x1080 has rows of 7680 bytes. A buffer of 8355840 bytes then holds 1088
      // rows, and the first 1080 of them, 8294400 bytes, are copied.
      DWORD rowBytes = static_cast<DWORD>(w) * 4;
      // Decoders may pad the height (1080 -> 1088): the extra rows are cut off.
      int rows = static_cast<int>(size / rowBytes);
      // A buffer with fewer rows than expected is dropped, since the copy would read past its end.
      if (rows < h) return;
      frame_.assign(data, data + rowBytes * h);
      frameW_ = w;
      frameH_ = h;
      haveFrame_ = true;
      ++frameCount_;
    }
    // One waiting message is enough: frames that arrive before the window thread clears the flag
    // just replace frame_, so a slow window skips frames and its queue does not fill up.
    if (!framePosted_.exchange(true)) PostMessageW(hwnd_, WM_ENGINE_FRAME, 0, 0);
  }

 private:
  // The two pointers are counted references with no destructor to release them: whoever takes a
  // command off the queue, or refuses it, has to do that. Copying or moving a command adds no
  // reference.
  struct Command {
    enum Type { Open, Close, Play, Pause, Seek, SessionEvent } type;
    std::wstring url;
    IMFMediaSession* session = nullptr;
    IMFMediaEvent* event = nullptr;
  };

  ~MediaEngine() {
    if (logo_) DeleteObject(logo_);
    if (memBitmap_) DeleteObject(memBitmap_);
    if (font_) DeleteObject(font_);
    CloseHandle(closedEvent_);
    CloseHandle(wake_);
    CloseHandle(controlDone_);
    for (auto& c : commands_) {
      SafeRelease(c.session);
      SafeRelease(c.event);
    }
  }

  int Post(Command&& c) {
    {
      std::lock_guard<std::mutex> g(cmdLock_);
      if (quit_) {
        SafeRelease(c.session);
        SafeRelease(c.event);
        return 0;
      }
      commands_.push_back(std::move(c));
    }
    SetEvent(wake_);
    return 1;
  }

  // Queues the event and wakes the window, where DrainEvents delivers it. The host's callback
  // therefore runs on the window thread even when the control or reading thread reports something,
  // and in the order of these calls.
  void Emit(int kind, int a, int b = 0, int c = 0, const std::wstring& text = std::wstring()) {
    {
      std::lock_guard<std::mutex> g(eventLock_);
      events_.push_back(QueuedEvent{kind, a, b, c, text});
    }
    PostMessageW(hwnd_, WM_ENGINE_EVENTS, 0, 0);
  }

  // Leaving states 3 and 5 ends a seek too, or IsSeeking would go on reporting it. The event goes
  // out after the lock is released, and only for a real change.
  void SetState(int s) {
    int old;
    {
      std::lock_guard<std::mutex> g(stateLock_);
      old = state_;
      state_ = s;
      if (s != 3 && s != 5) seeking_ = false;
    }
    if (old != s) Emit(kEventState, old, s);
  }

  // An unchanged percentage is not reported unless the caller passes always. CreateSource does,
  // because DoOpen has just stored 0 and the report of 0 would be dropped.
  void SetBuffer(int percent, bool always = false) {
    {
      std::lock_guard<std::mutex> g(stateLock_);
      if (bufferPercent_ == percent && !always) return;
      bufferPercent_ = percent;
    }
    Emit(kEventBuffer, percent);
  }

  // The caller holds stateLock_. A pending seek reports its target, so the position does not jump
  // back while the session stops and restarts. Clock time is in 100 ns units: 15000000 is 1500 ms.
  // When the clock gives no time, the last known position is returned.
  int PositionLocked() {
    if (state_ != 3 && state_ != 5) return 0;
    if (seeking_) return seekTarget_;
    MFTIME t = 0;
    if (!clock_ || FAILED(clock_->GetTime(&t))) return lastPositionMs_;
    long long ms = t / 10000;
    if (ms < 0) ms = 0;
    if (durationMs_ > 0 && ms > durationMs_) ms = durationMs_;
    lastPositionMs_ = static_cast<int>(ms);
    return lastPositionMs_;
  }

  // The caller holds stateLock_. Before the audio path is ready there is no interface and the
  // values just stay stored; OnTopologyReady calls this again once it has one. A volume of 40 is
  // passed on as 0.4.
  void ApplyVolumeLocked() {
    if (!audioVolume_) return;
    audioVolume_->SetMasterVolume(volume_ / 100.0f);
    audioVolume_->SetMute(muted_ ? TRUE : FALSE);
  }

  // The lock keeps Teardown from releasing the stream between the check and the call. The stream
  // is aborted here but stays allocated until Teardown.
  void AbortNetwork() {
    std::lock_guard<std::mutex> g(netLock_);
    if (netStream_) AbortHttpByteStream(netStream_);
  }

  // ---- control thread ----

  void ControlThread() {
    HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Started once for the process and left running: starting and stopping the platform
    // with every engine only costs time and risks its shutdown waiting on stray work.
    static const bool mf = SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_FULL));
    // One command per pass, so that quit_ is looked at between commands. A single signal of wake_
    // can stand for several commands, which is why the loop waits only after it has found the
    // queue empty.
    for (;;) {
      Command c;
      bool have = false, quit = false;
      {
        std::lock_guard<std::mutex> g(cmdLock_);
        quit = quit_;
        if (!quit && !commands_.empty()) {
          c = std::move(commands_.front());
          commands_.pop_front();
          have = true;
        }
      }
      if (quit) break;
      if (!have) {
        DWORD wait = INFINITE;
        // While an open is pending, the wait is limited to the time left until its deadline; 0
        // means there is none. Running out counts as a failed open.
        if (openDeadline_) {
          DWORD now = GetTickCount();
          wait = now >= openDeadline_ ? 0 : openDeadline_ - now;
        }
        if (WaitForSingleObject(wake_, wait) == WAIT_TIMEOUT && openDeadline_) {
          openDeadline_ = 0;
          FailMedia();  // the session never started
        }
        continue;
      }
      // Without the platform an open fails right away, but it still passes through state 1, so the
      // host sees an attempt and its end.
      if (!mf && c.type == Command::Open) {
        SetState(1);
        SetState(0);
        continue;
      }
      switch (c.type) {
        case Command::Open: DoOpen(c.url); break;
        case Command::Close: DoClose(); break;
        case Command::Play:
          if (session_ && State() == 3) {
            // An empty start position means going on from the current one. State 5 is set when the
            // started event comes back; resumePending_ tells that event apart from the one after a
            // seek.
            PROPVARIANT start;
            PropVariantInit(&start);
            resumePending_ = true;
            session_->Start(&GUID_NULL, &start);
          }
          break;
        case Command::Pause:
          if (session_ && State() == 5) {
            pausePending_ = true;
            session_->Pause();
          }
          break;
        case Command::Seek: DoSeek(); break;
        case Command::SessionEvent:
          // Events of a session that has since been torn down are ignored, but their references
          // still have to be released.
          if (c.session == session_) HandleSessionEvent(c.event);
          SafeRelease(c.session);
          SafeRelease(c.event);
          break;
      }
    }
    Teardown();
    {
      std::lock_guard<std::mutex> g(stateLock_);
      state_ = 0;
    }
    if (SUCCEEDED(co)) CoUninitialize();
    // The last touch of the object: once this is set, Destroy on another thread may go on to
    // delete it.
    SetEvent(controlDone_);
  }

  // Getting to the end means that the session was told to start; state 5 follows with its started
  // event. On failure the codec event, if there is one, goes out before state 0, so the host knows
  // the reason when it sees the open end.
  void DoOpen(const std::wstring& url) {
    if (session_ || source_) Teardown();  // replaced without passing through idle
    {
      std::lock_guard<std::mutex> g(stateLock_);
      bufferPercent_ = 0;
      isNetwork_ = IsNetworkAddress(url);
    }
    framesPainted_ = 0;
    SetState(1);
    std::wstring codecMissing;
    HRESULT hr = BuildSession(url, &codecMissing);
    if (FAILED(hr)) {
      Teardown();
      if (!codecMissing.empty()) Emit(kEventCodec, 0, 0, 0, codecMissing);
      SetState(0);
      return;
    }
    openDeadline_ = GetTickCount() + kOpenTimeoutMs;
    // 0 stands for no deadline, so a sum that wraps to exactly 0 is moved by one.
    if (!openDeadline_) openDeadline_ = 1;
  }

  // Leaves the new source in source_, where Teardown finds it. codecMissing is filled in only for
  // errors that mean a decoder is lacking, and stays empty for an unreachable address or a missing
  // file.
  HRESULT CreateSource(const std::wstring& url, std::wstring* codecMissing) {
    IMFSourceResolver* resolver = nullptr;
    HRESULT hr = MFCreateSourceResolver(&resolver);
    if (FAILED(hr)) return hr;
    MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
    IUnknown* object = nullptr;
    if (IsNetworkAddress(url)) {
      std::string cookie;
      {
        std::lock_guard<std::mutex> g(configLock_);
        cookie = config_[kConfigCookie];
      }
      IMFByteStream* stream = CreateHttpByteStream(
          url, cookie, [this](long long received, long long wanted) { OnNetworkProgress(received, wanted); });
      {
        // Stored before the blocking connect, so that AbortNetwork on another thread can reach the
        // stream. netStream_ holds the reference from here on.
        std::lock_guard<std::mutex> g(netLock_);
        netStream_ = stream;
      }
      SetBuffer(0, true);
      int status = 0;
      if (!ConnectHttpByteStream(stream, &status)) {
        hr = E_FAIL;
      } else {
        // The second flag lets the resolver try other handlers when the extension or MIME type
        // does not fit the content.
        hr = resolver->CreateObjectFromByteStream(
            stream, url.c_str(),
            MF_RESOLUTION_MEDIASOURCE | MF_RESOLUTION_CONTENT_DOES_NOT_HAVE_TO_MATCH_EXTENSION_OR_MIME_TYPE, nullptr,
            &type, &object);
      }
    } else {
      DWORD attributes = GetFileAttributesW(url.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      } else {
        hr = resolver->CreateObjectFromURL(url.c_str(), MF_RESOLUTION_MEDIASOURCE, nullptr, &type, &object);
      }
    }
    resolver->Release();
    if (FAILED(hr)) {
      if (IsCodecFailure(hr)) *codecMissing = L"decoder for a stream of this media (" + HexResult(hr) + L")";
      return hr;
    }
    hr = object->QueryInterface(IID_IMFMediaSource, reinterpret_cast<void**>(&source_));
    object->Release();
    return hr;
  }

  // A compressed stream needs a decoder transform; uncompressed ones need none.
  static bool HasDecoder(const GUID& major, const GUID& subtype) {
    static const GUID kUncompressed[] = {MFVideoFormat_RGB32, MFVideoFormat_ARGB32, MFVideoFormat_RGB24,
                                         MFVideoFormat_NV12,  MFVideoFormat_YUY2,   MFVideoFormat_IYUV,
                                         MFVideoFormat_I420,  MFVideoFormat_YV12,   MFVideoFormat_UYVY,
                                         MFAudioFormat_PCM,   MFAudioFormat_Float};
    for (const GUID& g : kUncompressed)
      if (subtype == g) return true;
    MFT_REGISTER_TYPE_INFO input = {major, subtype};
    IMFActivate** found = nullptr;
    UINT32 count = 0;
    GUID category = major == MFMediaType_Video ? MFT_CATEGORY_VIDEO_DECODER : MFT_CATEGORY_AUDIO_DECODER;
    // If the enumeration itself fails the answer is yes, and the open goes on to let the session
    // find out. After a success the entries and the array that holds them are freed separately.
    if (FAILED(MFTEnumEx(category, MFT_ENUM_FLAG_ALL, &input, nullptr, &found, &count))) return true;
    for (UINT32 i = 0; i < count; ++i) found[i]->Release();
    CoTaskMemFree(found);
    return count > 0;
  }

  // Works in three parts: make the source, join its streams to outputs in a topology, then create
  // the session and start it. Objects that must outlive the call are kept in members; on failure
  // the caller runs Teardown, which takes down whatever part exists.
  HRESULT BuildSession(const std::wstring& url, std::wstring* codecMissing) {
    HRESULT hr = CreateSource(url, codecMissing);
    if (FAILED(hr)) return hr;
    IMFPresentationDescriptor* pd = nullptr;
    IMFTopology* topology = nullptr;
    hr = source_->CreatePresentationDescriptor(&pd);
    if (SUCCEEDED(hr)) hr = MFCreateTopology(&topology);
    if (FAILED(hr)) {
      SafeRelease(pd);
      return hr;
    }
    UINT64 duration = 0;
    pd->GetUINT64(MF_PD_DURATION, &duration);
    DWORD count = 0;
    pd->GetStreamDescriptorCount(&count);
    bool haveVideo = false, haveAudio = false;
    int videoW = 0, videoH = 0;
    UINT32 parN = 1, parD = 1;
    // Takes the first video and the first audio stream that get an output and deselects the rest,
    // so the source does not deliver them. A missing decoder for either fails the whole open and
    // ends the loop through hr.
    for (DWORD i = 0; i < count && SUCCEEDED(hr); ++i) {
      BOOL selected = FALSE;
      IMFStreamDescriptor* sd = nullptr;
      if (FAILED(pd->GetStreamDescriptorByIndex(i, &selected, &sd))) continue;
      IMFMediaTypeHandler* handler = nullptr;
      IMFMediaType* type = nullptr;
      GUID major = GUID_NULL, subtype = GUID_NULL;
      if (SUCCEEDED(sd->GetMediaTypeHandler(&handler))) {
        handler->GetMajorType(&major);
        // A stream may have no current type yet; the first one it offers then names the codec.
        if (SUCCEEDED(handler->GetCurrentMediaType(&type)) ||
            SUCCEEDED(handler->GetMediaTypeByIndex(0, &type)))
          type->GetGUID(MF_MT_SUBTYPE, &subtype);
      }
      IMFTopologyNode* output = nullptr;
      bool use = false;
      if (major == MFMediaType_Video && !haveVideo) {
        if (!HasDecoder(major, subtype)) {
          *codecMissing = L"video decoder: " + FourCCName(subtype);
          hr = MF_E_TOPO_CODEC_NOT_FOUND;
        } else {
          UINT32 w = 0, h = 0;
          if (type) {
            MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &w, &h);
            MFGetAttributeRatio(type, MF_MT_PIXEL_ASPECT_RATIO, &parN, &parD);
          }
          videoW = static_cast<int>(w);
          videoH = static_cast<int>(h);
          use = SUCCEEDED(CreateVideoOutput(&output));
          haveVideo = use;
        }
      } else if (major == MFMediaType_Audio && !haveAudio) {
        if (!HasDecoder(major, subtype)) {
          *codecMissing = L"audio decoder: " + FourCCName(subtype);
          hr = MF_E_TOPO_CODEC_NOT_FOUND;
        } else {
          // No audio device: the stream is left out and the picture plays alone.
          use = SUCCEEDED(CreateAudioOutput(&output));
          haveAudio = use;
        }
      }
      if (use) {
        IMFTopologyNode* node = nullptr;
        if (SUCCEEDED(MFCreateTopologyNode(MF_TOPOLOGY_SOURCESTREAM_NODE, &node))) {
          // These three attributes tie the node to one stream of the source; the topology cannot
          // be resolved without them.
          node->SetUnknown(MF_TOPONODE_SOURCE, source_);
          node->SetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR, pd);
          node->SetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, sd);
          topology->AddNode(node);
          topology->AddNode(output);
          node->ConnectOutput(0, output, 0);
          node->Release();
        }
        pd->SelectStream(i);
      } else {
        pd->DeselectStream(i);
      }
      SafeRelease(output);
      SafeRelease(type);
      SafeRelease(handler);
      SafeRelease(sd);
    }
    // No stream got an output. codecMissing is empty in this case, so the host sees the open fail
    // without a codec event.
    if (SUCCEEDED(hr) && !haveVideo && !haveAudio) hr = MF_E_NO_AUDIO_PLAYBACK_DEVICE;
    if (SUCCEEDED(hr)) {
      std::lock_guard<std::mutex> g(stateLock_);
      durationMs_ = static_cast<long long>(duration / 10000);
      videoW_ = videoW;
      videoH_ = videoH;
    }
    if (SUCCEEDED(hr)) {
      std::lock_guard<std::mutex> g(paintLock_);
      // Stored before the session starts, because OnFrame needs the size to cut rows and drops
      // frames while it is 0.
      frameSourceW_ = videoW;
      frameSourceH_ = videoH;
      // The shape on screen with the pixel shape taken in: 720x576 with pixels of 16:15 gives
      // 11520 / 8640, about 1.33. 0 means unknown, and Paint then uses the frame's own
      // proportions.
      aspect_ = (videoW > 0 && videoH > 0 && parD > 0 && parN > 0)
                    ? (static_cast<double>(videoW) * parN) / (static_cast<double>(videoH) * parD)
                    : 0.0;
      haveFrame_ = false;
      hasVideo_ = haveVideo;
    }
    if (SUCCEEDED(hr)) hr = MFCreateMediaSession(nullptr, &session_);
    if (SUCCEEDED(hr)) {
      // A close that outlasted its wait may have signalled late; that leftover signal would end
      // the next Teardown's wait at once.
      ResetEvent(closedEvent_);
      SessionCallback* cb = new SessionCallback(link_, session_, closedEvent_);
      hr = session_->BeginGetEvent(cb, nullptr);
      // Drops this function's own reference; the session keeps one while a request is pending.
      cb->Release();
    }
    // This call and Start return before the work is done. The result comes as session events, or
    // not at all, and then the open deadline ends the attempt.
    if (SUCCEEDED(hr)) hr = session_->SetTopology(0, topology);
    if (SUCCEEDED(hr)) {
      PROPVARIANT start;
      PropVariantInit(&start);
      hr = session_->Start(&GUID_NULL, &start);
    }
    SafeRelease(topology);
    SafeRelease(pd);
    return hr;
  }

  HRESULT CreateVideoOutput(IMFTopologyNode** node) {
    IMFMediaType* type = nullptr;
    HRESULT hr = MFCreateMediaType(&type);
    if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    // Asking for RGB32 makes the session put a decoder and any conversion in front of the sink, so
    // OnFrame can count on 4 bytes per pixel.
    if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    IMFActivate* activate = nullptr;
    GrabberCallback* cb = new GrabberCallback(link_);
    if (SUCCEEDED(hr)) hr = MFCreateSampleGrabberSinkActivate(type, cb, &activate);
    cb->Release();
    if (SUCCEEDED(hr)) hr = MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, node);
    if (SUCCEEDED(hr)) {
      (*node)->SetObject(activate);
      (*node)->SetUINT32(MF_TOPONODE_STREAMID, 0);
      (*node)->SetUINT32(MF_TOPONODE_NOSHUTDOWN_ON_REMOVE, FALSE);
    }
    SafeRelease(activate);
    SafeRelease(type);
    return hr;
  }

  HRESULT CreateAudioOutput(IMFTopologyNode** node) {
    // Created here, not through an activation object: a missing device shows up now.
    IMFMediaSink* sink = nullptr;
    HRESULT hr = MFCreateAudioRenderer(nullptr, &sink);
    IMFStreamSink* stream = nullptr;
    if (SUCCEEDED(hr)) hr = sink->GetStreamSinkByIndex(0, &stream);
    if (SUCCEEDED(hr)) hr = MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, node);
    if (SUCCEEDED(hr)) {
      (*node)->SetObject(stream);
      (*node)->SetUINT32(MF_TOPONODE_NOSHUTDOWN_ON_REMOVE, FALSE);
      // From here audioSink_ owns the sink and Teardown shuts it down; clearing the local pointer
      // skips the cleanup below.
      audioSink_ = sink;
      sink = nullptr;
    }
    SafeRelease(stream);
    if (sink) {
      sink->Shutdown();
      sink->Release();
    }
    return hr;
  }

  void OnNetworkProgress(long long received, long long wanted) {
    // Runs on the reading thread. While opening: share of the first bytes; while playing,
    // a read that takes long is a stall and its progress is shown.
    DWORD now = GetTickCount();
    int state = State();
    // A report of 0 bytes marks the start of a read and restarts the stall timing.
    if (received == 0) {
      fetchStart_ = now;
      stallShown_ = false;
      return;
    }
    if (state == 1) {
      // Finished reads add up in openBase_. With 65536 of the first 262144 bytes in, 65536 * 99 /
      // 262144 gives 24. The top is 99 because 100 is sent when playback starts. Only a step into
      // another ten is reported: after 24, 29 is silent and 30 is sent.
      long long target = 256 * 1024;
      long long done = std::min<long long>(target, openBase_ + received);
      if (received == wanted) openBase_ += wanted;
      int percent = static_cast<int>(done * 99 / target);
      if (percent / 10 != lastOpenPercent_ / 10) {
        lastOpenPercent_ = percent;
        SetBuffer(percent);
      }
    } else if (state == 5 || state == 3) {
      // The first 400 ms of a read are silent, so short reads cause no buffer events. Once a stall
      // has been shown, the rest of that read is reported as well.
      if (!stallShown_ && now - fetchStart_ < 400) return;
      stallShown_ = true;
      SetBuffer(static_cast<int>(received * 100 / (wanted > 0 ? wanted : 1)));
    }
  }

  // The session answers requests later, by events, so the pending flags record what was asked for.
  // A started event can mean that the open is done, that a seek has restarted or that a pause has
  // ended, and it is tested in that order.
  void HandleSessionEvent(IMFMediaEvent* event) {
    MediaEventType type = MEUnknown;
    HRESULT status = S_OK;
    event->GetType(&type);
    event->GetStatus(&status);
    int state = State();
    switch (type) {
      case MESessionTopologyStatus: {
        UINT32 topoStatus = 0;
        event->GetUINT32(MF_EVENT_TOPOLOGY_STATUS, &topoStatus);
        if (topoStatus == MF_TOPOSTATUS_READY) OnTopologyReady();
        break;
      }
      case MESessionStarted:
        if (FAILED(status)) {
          FailMedia();
          break;
        }
        if (state == 1) {
          openDeadline_ = 0;
          OnTopologyReady();
          bool network;
          {
            std::lock_guard<std::mutex> g(stateLock_);
            network = isNetwork_;
            if (!network) bufferPercent_ = 100;
          }
          if (network) SetBuffer(100, true);
          SetState(5);
        } else if (seekStopping_) {
          // Started again after a seek's stop.
          seekStopping_ = false;
          bool again;
          {
            std::lock_guard<std::mutex> g(stateLock_);
            // A seek that came in during the stop and start has moved seekTarget_. Another round
            // is then run and seeking_ stays set, so Position keeps showing the newest target.
            again = seekAgain_;
            seekAgain_ = false;
            if (!again) seeking_ = false;
          }
          if (again) {
            DoSeek();
          } else if (pauseAfterSeek_) {
            // Seeking needs a start, so a session that was paused is running now and has to be
            // paused again. state_ stays 3 through all of this, and the host gets no state event.
            pauseAfterSeek_ = false;
            pausePending_ = true;
            session_->Pause();
          }
        } else if (resumePending_) {
          resumePending_ = false;
          SetState(5);
        }
        break;
      case MESessionPaused:
        if (pausePending_) {
          pausePending_ = false;
          SetState(3);
        }
        break;
      case MESessionStopped:
        // The second half of a seek: start at the target, in 100 ns units, so 1500 ms becomes
        // 15000000. lastPositionMs_ moves too, as it is what Position falls back on if the clock
        // cannot be read after the restart.
        if (seekStopping_) {
          PROPVARIANT start;
          PropVariantInit(&start);
          start.vt = VT_I8;
          {
            std::lock_guard<std::mutex> g(stateLock_);
            start.hVal.QuadPart = static_cast<LONGLONG>(seekTarget_) * 10000;
            lastPositionMs_ = seekTarget_;
          }
          session_->Start(&GUID_NULL, &start);
        }
        break;
      case MESessionEnded:
        if (state == 5 || state == 3) {
          // State 6 is set while the media still exists and state 0 after it is gone, the same
          // order as in DoClose.
          SetState(6);
          Teardown();
          SetState(0);
        }
        break;
      case MEError:
        FailMedia();
        break;
      case MESessionTopologySet:
        // The loader reports MF_E_TOPO_CODEC_NOT_FOUND here even when playback then works.
        break;
      default:
        if (FAILED(status) && type == MESessionClosed) break;
        break;
    }
  }

  // Reached from the ready status and from the first start, whichever comes first; the null checks
  // keep a later call from fetching twice. The volume service is there only once the topology is
  // resolved, which is why BuildSession does not ask for it.
  void OnTopologyReady() {
    std::lock_guard<std::mutex> g(stateLock_);
    if (!clock_ && session_) {
      IMFClock* clock = nullptr;
      if (SUCCEEDED(session_->GetClock(&clock))) {
        clock->QueryInterface(IID_IMFPresentationClock, reinterpret_cast<void**>(&clock_));
        clock->Release();
      }
    }
    if (!audioVolume_ && session_ && audioSink_) {
      MFGetService(session_, MR_POLICY_VOLUME_SERVICE, IID_IMFSimpleAudioVolume,
                   reinterpret_cast<void**>(&audioVolume_));
      ApplyVolumeLocked();
    }
  }

  void DoSeek() {
    if (!session_) return;
    int state = State();
    if (state != 5 && state != 3) return;
    if (seekStopping_) {
      // A stop/start cycle is running: it picks the newest target when it restarts.
      std::lock_guard<std::mutex> g(stateLock_);
      seekAgain_ = true;
      return;
    }
    // A seek is a stop and then a start at the new position. This step only asks for the stop;
    // HandleSessionEvent does the rest as the events arrive.
    seekStopping_ = true;
    pauseAfterSeek_ = state == 3;
    session_->Stop();
  }

  void DoClose() {
    int state = State();
    if (state == 0) return;
    openDeadline_ = 0;
    SetState(6);
    Teardown();
    SetState(0);
  }

  // A failed open goes straight back to 0; a failure in state 3 or 5 passes through 6 as a normal
  // close does. In other states there is nothing to end, so a late error changes nothing.
  void FailMedia() {
    int state = State();
    openDeadline_ = 0;
    if (state == 1) {
      Teardown();
      SetState(0);
    } else if (state == 5 || state == 3) {
      SetState(6);
      Teardown();
      SetState(0);
    }
  }

  // Copes with a partly built open and with nothing open at all. The network is aborted first, so
  // that a blocked read does not hold up the close. Then the session closes, source and sinks are
  // shut down, and after that the references are dropped.
  void Teardown() {
    AbortNetwork();
    IMFMediaSession* session = session_;
    if (session) {
      // Close finishes later. SessionCallback signals its end straight through closedEvent_ and
      // not by the command queue, because this thread is blocked here and could not take a command
      // off it.
      if (SUCCEEDED(session->Close())) WaitForSingleObject(closedEvent_, kCloseWaitMs);
    }
    {
      // Position and the volume calls use these two interfaces from other threads, so they are
      // released under the same lock.
      std::lock_guard<std::mutex> g(stateLock_);
      SafeRelease(audioVolume_);
      SafeRelease(clock_);
      durationMs_ = 0;
      videoW_ = videoH_ = 0;
      seeking_ = false;
      lastPositionMs_ = 0;
      bufferPercent_ = 0;
    }
    if (source_) source_->Shutdown();
    if (audioSink_) audioSink_->Shutdown();
    if (session) session->Shutdown();
    SafeRelease(source_);
    SafeRelease(audioSink_);
    SafeRelease(session_);
    {
      std::lock_guard<std::mutex> g(netLock_);
      SafeRelease(netStream_);
    }
    seekStopping_ = seekAgain_ = pauseAfterSeek_ = pausePending_ = resumePending_ = false;
    openBase_ = 0;
    lastOpenPercent_ = -10;
    {
      std::lock_guard<std::mutex> g(paintLock_);
      haveFrame_ = false;
      hasVideo_ = false;
      frame_.clear();
      // Cues belong to the media: after a teardown a subtitle file has to be set again.
      srt_ = SrtFile();
      cueW_.clear();
      cueGbk_.clear();
    }
    // Asks for a repaint, so that the last picture gives way to the logo or to black.
    PostMessageW(hwnd_, WM_ENGINE_FRAME, 0, 0);
  }

  // ---- subtitles ----

  bool LoadSubtitles(const std::string& gbkPath) {
    HANDLE file = CreateFileW(qv::GbkToWide(gbkPath).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    std::string bytes;
    // The file is read whole, with a limit of 16 MB. Each failure returns before srt_ is touched,
    // so subtitles already in use stay.
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart < 16 * 1024 * 1024;
    if (ok) {
      bytes.resize(static_cast<size_t>(size.QuadPart));
      DWORD read = 0;
      // An empty file is not read but goes to the parser as it is; a short read counts as a
      // failure.
      ok = bytes.empty() || (ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr) &&
                             read == bytes.size());
    }
    CloseHandle(file);
    SrtFile parsed;
    if (!ok || !ParseSrt(bytes, parsed)) return false;
    {
      std::lock_guard<std::mutex> g(paintLock_);
      srt_ = std::move(parsed);
      cueW_.clear();
      cueGbk_.clear();
    }
    PostMessageW(hwnd_, WM_ENGINE_FRAME, 0, 0);
    return true;
  }

  // On the window thread: the cue for the current position.
  void UpdateCue() {
    // Position and State each take stateLock_, so they are called before paintLock_ is taken and
    // the two locks are not nested here.
    int position = Position();
    int state = State();
    bool changed = false;
    std::wstring shown;
    {
      std::lock_guard<std::mutex> g(paintLock_);
      // The cue is used only under paintLock_, since LoadSubtitles and Teardown replace srt_ from
      // other threads under it.
      const SrtCue* cue = (state == 5 || state == 3) ? CueAt(srt_, position) : nullptr;
      std::wstring text;
      if (cue) text = srt_.encoding == SrtEncoding::Utf8 ? qv::Utf8ToWide(cue->text) : qv::GbkToWide(cue->text);
      // Drawn lines are separated by CR LF in the exposed text as on screen.
      for (wchar_t ch : text) {
        if (ch == L'\n') shown += L'\r';
        shown += ch;
      }
      if (text != cueW_) {
        cueW_ = text;
        cueGbk_ = qv::WideToGbk(shown);
        changed = true;
      }
    }
    // The window's text is the cue on screen, so screen readers (and other programs) can read
    // the subtitle as it is drawn. Compared apart from cueW_: closing clears that elsewhere.
    if (shown != windowText_) {
      windowText_ = shown;
      SetWindowTextW(hwnd_, shown.c_str());
    }
    if (changed) InvalidateRect(hwnd_, nullptr, FALSE);
  }

  // ---- window ----

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      // Messages that come before this, or after WM_NCDESTROY has cleared the value, find no
      // object and get the default handling.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
      return DefWindowProcW(hwnd, msg, wp, lp);
    }
    auto* self = reinterpret_cast<MediaEngine*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    try {
      // A host callback may pump messages or call Destroy, so this function can be nested for one
      // object. depth_ counts the levels and the delete waits for the outermost one; an earlier
      // delete would leave the outer levels running on freed memory.
      ++self->depth_;
      LRESULT r = self->HandleMessage(hwnd, msg, wp, lp);
      if (--self->depth_ == 0 && self->deletePending_ && !self->abandoned_) delete self;
      return r;
    } catch (...) {
      --self->depth_;
      return 0;
    }
  }

  LRESULT HandleMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) {
      // Once Destroy has been called the host gets no more mouse events, even while the window
      // still exists.
      if (sink_ && !destroyCalled_) {
        Event e{kEventMouse, static_cast<int>(msg), static_cast<int>(wp), static_cast<int>(lp), nullptr};
        sink_(context_, e);
      }
      return DefWindowProcW(hwnd, msg, wp, lp);
    }
    switch (msg) {
      case WM_CREATE:
        // Cues are looked up ten times a second, also when no frames arrive, so one may appear or
        // go about 100 ms late.
        SetTimer(hwnd, kCueTimer, 100, nullptr);
        return 0;
      case WM_ERASEBKGND:
        // Paint covers the whole client area from its own bitmap; erasing first would make it
        // flicker.
        return 1;
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        Paint(dc);
        EndPaint(hwnd, &ps);
        return 0;
      }
      case WM_PRINTCLIENT:
        Paint(reinterpret_cast<HDC>(wp));
        return 0;
      case WM_TIMER:
        if (wp == kCueTimer) UpdateCue();
        return 0;
      case WM_ENGINE_FRAME:
        // Cleared before the repaint is asked for, so a frame that arrives from now on posts a
        // message of its own.
        framePosted_ = false;
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
      case WM_ENGINE_EVENTS:
        DrainEvents();
        return 0;
      case WM_ENGINE_DESTROY:
        DestroyWindow(hwnd);
        return 0;
      case WM_NCDESTROY: {
        KillTimer(hwnd, kCueTimer);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        bool deleteNow;
        {
          std::lock_guard<std::mutex> g(lifeLock_);
          windowGone_ = true;
          deleteNow = destroyCalled_;
        }
        // Destroyed with its parent before Destroy(): the object waits for Destroy().
        if (deleteNow) deletePending_ = true;
        return DefWindowProcW(hwnd, msg, wp, lp);
      }
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  void DrainEvents() {
    // One at a time: a callback may pump messages and re-enter here.
    for (;;) {
      QueuedEvent e;
      {
        std::lock_guard<std::mutex> g(eventLock_);
        // Checked again before each event, because the callback for the last one may have called
        // Destroy.
        if (events_.empty() || destroyCalled_) return;
        e = std::move(events_.front());
        events_.pop_front();
      }
      // Brings the cue and the window text in line with the current state before the host hears of
      // the change.
      if (e.kind == kEventState || e.kind == kEventCodec) UpdateCue();
      // The text pointer leads into e and is good only during the callback; a host that needs it
      // longer has to copy it.
      Event out{e.kind, e.a, e.b, e.c, e.text.c_str()};
      if (sink_) sink_(context_, out);
    }
  }

  void Paint(HDC target) {
    RECT rc;
    GetClientRect(hwnd_, &rc);
    int cw = rc.right, ch = rc.bottom;
    if (cw <= 0 || ch <= 0) return;
    HDC mem = CreateCompatibleDC(target);
    if (!memBitmap_ || memW_ != cw || memH_ != ch) {
      if (memBitmap_) DeleteObject(memBitmap_);
      memBitmap_ = CreateCompatibleBitmap(target, cw, ch);
      memW_ = cw;
      memH_ = ch;
    }
    HGDIOBJ oldBitmap = SelectObject(mem, memBitmap_);
    FillRect(mem, &rc, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    RECT picture = rc;
    std::wstring cue;
    {
      // Held through the drawing, as OnFrame writes into the same frame_ and SetLogo deletes the
      // bitmap it replaces.
      std::lock_guard<std::mutex> g(paintLock_);
      if (haveFrame_ && hasVideo_ && !frame_.empty()) {
        double aspect = aspect_ > 0 ? aspect_ : static_cast<double>(frameW_) / frameH_;
        // Fits the width first, then the height if the result is too tall: an aspect of 4:3 in a
        // 1000x500 window gives 1000x750, then 667x500, placed 166 pixels from the left.
        int w = cw, h = static_cast<int>(cw / aspect + 0.5);
        if (h > ch) {
          h = ch;
          w = static_cast<int>(ch * aspect + 0.5);
        }
        picture = {(cw - w) / 2, (ch - h) / 2, (cw - w) / 2 + w, (ch - h) / 2 + h};
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
        bi.bmiHeader.biWidth = frameW_;
        bi.bmiHeader.biHeight = -frameH_;  // top-down rows
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        // Shrinking averages source pixels, which is slower but smoother. HALFTONE also requires
        // the brush origin to be set again afterwards.
        SetStretchBltMode(mem, (w < frameW_ || h < frameH_) ? HALFTONE : COLORONCOLOR);
        SetBrushOrgEx(mem, 0, 0, nullptr);
        StretchDIBits(mem, picture.left, picture.top, w, h, 0, 0, frameW_, frameH_, frame_.data(), &bi,
                      DIB_RGB_COLORS, SRCCOPY);
        // Repaints of the same picture, after a resize or a cue change, do not count.
        if (frameCount_ != lastPaintedFrame_) {
          lastPaintedFrame_ = frameCount_;
          ++framesPainted_;
        }
      } else if (logo_) {
        BITMAP bm{};
        GetObjectW(logo_, sizeof(bm), &bm);
        if (bm.bmWidth > 0 && bm.bmHeight > 0) {
          // The logo is shrunk to fit but never enlarged: 400x200 in a 200x200 window gets scale
          // 0.5 and is drawn as 200x100.
          double scale = std::min(1.0, std::min(static_cast<double>(cw) / bm.bmWidth,
                                                static_cast<double>(ch) / bm.bmHeight));
          int w = static_cast<int>(bm.bmWidth * scale), h = static_cast<int>(bm.bmHeight * scale);
          HDC src = CreateCompatibleDC(target);
          HGDIOBJ old = SelectObject(src, logo_);
          SetStretchBltMode(mem, HALFTONE);
          StretchBlt(mem, (cw - w) / 2, (ch - h) / 2, w, h, src, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
          SelectObject(src, old);
          DeleteDC(src);
        }
      }
      cue = cueW_;
    }
    if (!cue.empty()) DrawCue(mem, picture, cue);
    BitBlt(target, 0, 0, cw, ch, mem, 0, 0, SRCCOPY);
    // memBitmap_ is kept for the next paint, and a bitmap still selected into a context cannot be
    // deleted, so it is taken out before the context goes.
    SelectObject(mem, oldBitmap);
    DeleteDC(mem);
  }

  void DrawCue(HDC dc, const RECT& picture, const std::wstring& text) {
    // The text scales with the picture: 1080 rows give a height of 77, margins of 38 and an
    // outline of 6. Small pictures stop at 14.
    int height = std::max(14, static_cast<int>((picture.bottom - picture.top) / 14));
    if (!font_ || fontHeight_ != height) {
      if (font_) DeleteObject(font_);
      font_ = CreateFontW(-height, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, L"Microsoft YaHei");
      fontHeight_ = height;
    }
    HGDIOBJ oldFont = SelectObject(dc, font_);
    SetBkMode(dc, TRANSPARENT);
    RECT box = picture;
    box.left += height / 2;
    box.right -= height / 2;
    box.bottom -= height / 2;
    // DT_CALCRECT rewrites its rectangle, so a copy is measured. Only the height is taken from it,
    // to set the text on the bottom edge at the full width.
    RECT measure = box;
    DrawTextW(dc, text.c_str(), -1, &measure, DT_CENTER | DT_WORDBREAK | DT_CALCRECT);
    int textH = measure.bottom - measure.top;
    box.top = box.bottom - textH;
    // A dark outline keeps white text legible on any picture.
    SetTextColor(dc, RGB(0, 0, 0));
    int o = std::max(1, height / 12);
    // Eight black copies, one step away in each direction around the centre; the white text then
    // goes on top.
    for (int dx = -o; dx <= o; dx += o)
      for (int dy = -o; dy <= o; dy += o) {
        if (!dx && !dy) continue;
        RECT r = box;
        OffsetRect(&r, dx, dy);
        DrawTextW(dc, text.c_str(), -1, &r, DT_CENTER | DT_WORDBREAK);
      }
    SetTextColor(dc, RGB(255, 255, 255));
    DrawTextW(dc, text.c_str(), -1, &box, DT_CENTER | DT_WORDBREAK);
    SelectObject(dc, oldFont);
  }

  friend class SessionCallback;
  friend class GrabberCallback;

  EventSink sink_;
  void* context_;
  std::shared_ptr<EngineLink> link_;
  HWND hwnd_ = nullptr;
  DWORD windowThread_ = 0;
  std::thread control_;

  std::mutex cmdLock_;
  std::deque<Command> commands_;
  bool quit_ = false;
  HANDLE wake_ = nullptr;
  HANDLE controlDone_ = nullptr;
  // Set when Destroy gave up waiting: the control thread may still use the object, so neither
  // Destroy nor WindowProc deletes it.
  std::atomic<bool> abandoned_{false};
  HANDLE closedEvent_ = nullptr;

  std::mutex eventLock_;
  std::deque<QueuedEvent> events_;

  std::mutex lifeLock_;
  bool destroyCalled_ = false, windowGone_ = false;
  int depth_ = 0;
  bool deletePending_ = false;

  // Guarded by stateLock_.
  std::mutex stateLock_;
  // Values as the code sets them: 0 nothing open, 1 opening, 3 paused, 5 playing, 6 closing.
  int state_ = 0;
  long long durationMs_ = 0;
  int videoW_ = 0, videoH_ = 0;
  int volume_ = 100;
  bool muted_ = false;
  bool seeking_ = false, seekAgain_ = false;
  int seekTarget_ = 0;
  int lastPositionMs_ = 0;
  int bufferPercent_ = 0;
  bool isNetwork_ = false;
  IMFPresentationClock* clock_ = nullptr;
  IMFSimpleAudioVolume* audioVolume_ = nullptr;

  // Control thread only.
  IMFMediaSession* session_ = nullptr;
  IMFMediaSource* source_ = nullptr;
  IMFMediaSink* audioSink_ = nullptr;
  DWORD openDeadline_ = 0;
  bool seekStopping_ = false, pauseAfterSeek_ = false, pausePending_ = false, resumePending_ = false;

  // Network reading thread.
  std::mutex netLock_;
  IMFByteStream* netStream_ = nullptr;
  long long openBase_ = 0;
  // Starts at -10 so that a first value of 0 to 9 already counts as another ten and is reported.
  int lastOpenPercent_ = -10;
  DWORD fetchStart_ = 0;
  bool stallShown_ = false;

  std::mutex configLock_;
  std::map<int, std::string> config_;

  // Picture, guarded by paintLock_.
  std::mutex paintLock_;
  std::vector<BYTE> frame_;
  // frameSourceW_ and frameSourceH_ are the size BuildSession expects; frameW_ and frameH_ are the
  // size of what frame_ holds.
  int frameW_ = 0, frameH_ = 0, frameSourceW_ = 0, frameSourceH_ = 0;
  double aspect_ = 0;
  bool haveFrame_ = false, hasVideo_ = false;
  long long frameCount_ = 0;
  long long lastPaintedFrame_ = 0;
  std::atomic<long> framesPainted_{0};  // since the last open
  HBITMAP logo_ = nullptr;
  SrtFile srt_;
  std::wstring cueW_;
  std::wstring windowText_;  // window thread only
  std::string cueGbk_;
  std::atomic<bool> framePosted_{false};

  // Window thread only.
  HBITMAP memBitmap_ = nullptr;
  int memW_ = 0, memH_ = 0;
  HFONT font_ = nullptr;
  int fontHeight_ = 0;
};

STDMETHODIMP SessionCallback::Invoke(IMFAsyncResult* result) {
  IMFMediaEvent* event = nullptr;
  if (FAILED(session_->EndGetEvent(result, &event))) return S_OK;
  MediaEventType type = MEUnknown;
  event->GetType(&type);
  if (type == MESessionClosed) {
    // Signals Teardown directly. No further event is asked for, as this is the session's last one.
    SetEvent(closed_);
  } else {
    session_->BeginGetEvent(this, nullptr);
  }
  {
    std::lock_guard<std::mutex> g(link_->lock);
    if (link_->engine) link_->engine->OnSessionEvent(session_, event);
  }
  event->Release();
  return S_OK;
}

STDMETHODIMP GrabberCallback::OnProcessSample(REFGUID, DWORD, LONGLONG, LONGLONG, const BYTE* data, DWORD size) {
  std::lock_guard<std::mutex> g(link_->lock);
  if (link_->engine && data) link_->engine->OnFrame(data, size);
  return S_OK;
}

}  // namespace
}  // namespace aplayer

// Call it on the thread whose message loop will serve the window. The host ends the engine with
// Destroy. Exceptions become a null result, since they must not cross the C interface.
extern "C" __declspec(dllexport) aplayer::Engine* APlayerEngineCreate(HWND parent, int x, int y, int width, int height,
                                                                     aplayer::EventSink sink, void* context) {
  try {
    if (!parent || !IsWindow(parent)) return nullptr;
    auto* engine = new aplayer::MediaEngine(sink, context);
    if (!engine->Start(parent, x, y, width, height)) {
      // With no window and no control thread running, this deletes the object at once.
      engine->Destroy();
      return nullptr;
    }
    return engine;
  } catch (...) {
    return nullptr;
  }
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    // Kept for registering the window class and creating windows. Thread notifications are turned
    // off because DllMain does nothing with them.
    aplayer::g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}
