// APlayer.dll: the playback engine.
//
// One engine = one child window (created on the caller's thread, which also receives every
// event) + one control thread that runs commands and pipeline events in order and owns the
// current Playback (playback.h). The window shows what VideoView holds.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "aplayer/audio/audio_output.h"
#include "aplayer/caller/engine_api.h"
#include "aplayer/core/engine_ids.h"
#include "aplayer/core/gbk.h"
#include "aplayer/demux/media_info.h"
#include "aplayer/demux/playback.h"
#include "aplayer/video/out/screenshot.h"
#include "aplayer/sub/srt.h"
#include "aplayer/sub/subtitle_external.h"
#include "aplayer/sub/subtitle_file.h"
#include "aplayer/sub/subtitle_picture_file.h"
#include "aplayer/sub/subtitle_render.h"
#include "aplayer/demux/tracks.h"
#include "aplayer/video/out/video_view.h"

namespace aplayer {
namespace {

constexpr UINT WM_ENGINE_EVENTS = WM_APP + 1;  // drain the event queue
constexpr UINT WM_ENGINE_FRAME = WM_APP + 2;   // a new picture arrived
constexpr UINT WM_ENGINE_DESTROY = WM_APP + 3;
constexpr UINT_PTR kCueTimer = 1;
constexpr ULONGLONG kStartTimeoutMs = 20000;   // from the open to the first picture
constexpr DWORD kDestroyWaitMs = 8000;
constexpr long long kOpenProgressBytes = 256 * 1024;  // the share shown while a network open loads
constexpr size_t kMaxEmbeddedCues = 20000;
constexpr long long kMaxAudioDelayMs = 10000;  // the packet queues hold the picture that long
constexpr double kMinSpeed = 0.25, kMaxSpeed = 4;

// The font file for families a script names that this system lacks (Arial on a Chinese
// system without it, a fansub's own font): a CJK one first, so Chinese text never turns into
// boxes. "" when none is there (libass then takes what DirectWrite offers).
std::string SubtitleFallbackFont() {
  wchar_t windows[MAX_PATH];
  UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
  if (!n || n >= MAX_PATH) return std::string();
  for (const wchar_t* name : {L"msyh.ttc", L"msyh.ttf", L"simsun.ttc", L"simhei.ttf", L"arial.ttf"}) {
    std::wstring path = std::wstring(windows) + L"\\Fonts\\" + name;
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return qv::WideToUtf8(path);
  }
  return std::string();
}

HINSTANCE g_module = nullptr;

bool IsNetworkAddress(const std::wstring& s) {
  return _wcsnicmp(s.c_str(), L"http://", 7) == 0 || _wcsnicmp(s.c_str(), L"https://", 8) == 0;
}

// The aspect override's names and values; 0 = the media's own.
bool ParseAspect(const std::string& text, double* aspect) {
  static const struct {
    const char* name;
    double value;
  } kAspects[] = {{"auto", 0}, {"4:3", 4.0 / 3}, {"16:9", 16.0 / 9}, {"1.85", 1.85}, {"2.35", 2.35}};
  for (const auto& a : kAspects)
    if (text == a.name) {
      *aspect = a.value;
      return true;
    }
  return false;
}

bool IsUtf8(const std::string& text) {
  return text.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                             nullptr, 0) > 0;
}

struct QueuedEvent {
  int kind, a, b, c;
  std::wstring text;
};

class MediaEngine final : public Engine {
 public:
  MediaEngine(EventSink sink, void* context) : sink_(sink), context_(context) {
    wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    controlDone_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ResetViewerGeometry();
  }

  bool Start(HWND parent, int x, int y, int w, int h) {
    static ATOM atom = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
      wc.lpfnWndProc = &MediaEngine::WindowProc;
      wc.hInstance = g_module;
      wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)) /* IDC_ARROW */;
      wc.lpszClassName = L"QVAPlayerVideo";
      return RegisterClassExW(&wc);
    }();
    if (!atom || !wake_ || !controlDone_) return false;
    windowThread_ = GetCurrentThreadId();
    hwnd_ = CreateWindowExW(0, L"QVAPlayerVideo", L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, x, y, w, h, parent,
                            nullptr, g_module, this);
    if (!hwnd_) return false;
    view_.Attach(hwnd_, WM_ENGINE_FRAME);
    view_.SetSubtitles(&subs_);
    // Below its siblings: panels the host lays over the video stay visible.
    SetWindowPos(hwnd_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    control_ = std::thread([this] { ControlThread(); });
    return true;
  }

  // ---- Engine interface (any thread) ----

  void Destroy() override {
    {
      std::lock_guard<std::mutex> g(cmdLock_);
      quit_ = true;
    }
    AbortPlayback();
    SetEvent(wake_);
    // A pipeline stuck in a driver must not freeze the caller's window: after a bounded wait
    // the thread is left to finish alone and the object is not freed. The thread touches
    // nothing of the object after signalling, so it is not joined.
    bool finished = !control_.joinable() || WaitForSingleObject(controlDone_, kDestroyWaitMs) == WAIT_OBJECT_0;
    if (control_.joinable()) control_.detach();
    if (!finished) abandoned_ = true;
    bool deleteNow;
    {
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
      PostMessageW(hwnd_, WM_ENGINE_DESTROY, 0, 0);
    }
  }

  HWND Window() override { return hwnd_; }

  int Open(const wchar_t* url) override {
    // A UTF-8 path given for this open wins over the GBK argument, which cannot carry every name.
    std::wstring target = TakeOpenPath();
    if (target.empty() && url) target = url;
    if (target.empty()) return 0;
    AbortPlayback();  // a pending open gives way at once
    Command c{Command::Open};
    c.url = std::move(target);
    return Post(std::move(c));
  }
  int Close() override {
    AbortPlayback();
    return Post(Command{Command::Close});
  }
  int Play() override {
    int s = State();
    if (s != kStatePaused && s != kStatePlaying) return 0;
    return Post(Command{Command::Play});
  }
  int Pause() override {
    int s = State();
    if (s != kStatePaused && s != kStatePlaying) return 0;
    return Post(Command{Command::Pause});
  }
  int SetLogo(HBITMAP logo) override {
    view_.SetLogo(logo);
    return 1;
  }
  int State() override {
    std::lock_guard<std::mutex> g(stateLock_);
    return state_;
  }
  int Duration() override {
    std::lock_guard<std::mutex> g(stateLock_);
    return static_cast<int>(std::min<long long>(durationMs_, INT_MAX));
  }
  int Position() override {
    if (!Playing()) return 0;
    std::lock_guard<std::mutex> g(playbackLock_);
    return playback_ ? static_cast<int>(std::min<long long>(playback_->PositionMs(), INT_MAX)) : 0;
  }
  int Seek(int ms) override {
    if (!Playing()) return 0;
    std::lock_guard<std::mutex> g(playbackLock_);
    if (!playback_) return 0;
    playback_->Seek(std::max(0, ms));
    return 1;
  }
  int VideoWidth() override {
    int w, h;
    VideoSize(&w, &h);
    return w;
  }
  int VideoHeight() override {
    int w, h;
    VideoSize(&w, &h);
    return h;
  }
  int Volume() override { return volume_; }
  int SetVolume(int v) override {
    volume_ = std::max(0, std::min(100, v));
    ApplyVolume();
    return 1;
  }
  int IsSeeking() override {
    if (!Playing()) return 0;
    std::lock_guard<std::mutex> g(playbackLock_);
    return playback_ && playback_->Seeking() ? 1 : 0;
  }
  int BufferProgress() override {
    std::lock_guard<std::mutex> g(stateLock_);
    return bufferPercent_;
  }
  int GetConfig(int id, char* buffer, int size) override {
    std::string value;
    if (id == kConfigCue) {
      std::lock_guard<std::mutex> g(cueLock_);
      value = cueGbk_;
    } else if (id == kConfigFramesPainted) {
      value = std::to_string(view_.FramesPainted());
    } else if (id >= kConfigTracks && id <= kConfigSubtitleTrack) {
      value = TrackValue(id);
    } else if (id == kConfigSeekLanding) {
      std::lock_guard<std::mutex> g(playbackLock_);
      int landing = playback_ ? playback_->SeekLanding() : -1;
      value = landing < 0 ? "" : landing ? "keyframe" : "exact";
    } else if (id == kConfigFrameTime || id == kConfigFramesDropped) {
      std::lock_guard<std::mutex> g(playbackLock_);
      long long n = !playback_ ? 0 : id == kConfigFrameTime ? playback_->FrameTimeMs() : playback_->FramesDropped();
      value = std::to_string(n);
    } else if (id == kConfigDecoder) {
      std::lock_guard<std::mutex> g(playbackLock_);
      value = playback_ ? playback_->DecoderName() : "";
    } else if (id == kConfigChapters || id == kConfigMediaInfo) {
      std::lock_guard<std::mutex> g(stateLock_);
      value = id == kConfigChapters ? chapters_ : mediaInfo_;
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
    if (id == kConfigCue || id == kConfigFramesPainted || id == kConfigFrameTime || id == kConfigFramesDropped ||
        id == kConfigDecoder || id == kConfigChapters || id == kConfigMediaInfo || id == kConfigSeekLanding ||
        id == kConfigTracks)
      return 0;  // read-only
    std::string text = value ? value : "";
    if (id == kConfigHwDecode && text != "auto" && text != "software") return 0;
    if (id == kConfigVideoOutput && text != "auto" && text != "d3d11" && text != "gdi") return 0;
    switch (id) {  // the viewer's controls act on the media open now; refused values leave the setting as it was
      case kConfigAudioTrack: return SelectTrack(TrackKind::kAudio, text);
      case kConfigVideoTrack: return SelectTrack(TrackKind::kVideo, text);
      case kConfigSubtitleTrack: return SelectTrack(TrackKind::kSubtitle, text);
      case kConfigAudioDelay: return SetAudioDelay(text);
      case kConfigSpeed: return SetSpeed(text);
      case kConfigFrameStep: return StepFrame(text);
      case kConfigScreenshot: return Screenshot(text) ? 1 : 0;
      case kConfigAspect:
      case kConfigZoom: return SetGeometry(id, text) ? 1 : 0;
      case kConfigOpenPath:
        if (!IsUtf8(text)) return 0;
        break;
      case kConfigOsd: view_.SetOsd(qv::GbkToWide(text)); break;
      default: break;
    }
    {
      std::lock_guard<std::mutex> g(configLock_);
      config_[id] = text;
    }
    if (id == kConfigMute) {
      muted_ = text == "1";
      ApplyVolume();
    } else if (id == kConfigSubtitle) {
      return LoadSubtitles(text) ? 1 : 0;
    } else if (id == kConfigSubtitleDelay || id == kConfigSubtitleScale || id == kConfigSubtitleMargin ||
               id == kConfigSubtitleStyles) {
      SubtitleSettings settings = subs_.Settings();
      if (!ParseSubtitleSetting(id, text, &settings)) return 0;
      subs_.SetSettings(settings);
      PostMessageW(hwnd_, WM_ENGINE_FRAME, 0, 0);  // a paused picture shows it too
    } else if (id == kConfigScrubbing) {
      std::lock_guard<std::mutex> g(playbackLock_);
      if (playback_) playback_->SetScrubbing(text == "1");
    }
    return 1;
  }

 private:
  struct Command {
    enum Type { Open, Close, Play, Pause, Started, Ended, Cue, CuesReset, Step } type;
    std::wstring url;
    int generation = 0;
    bool failed = false;
    long long start = 0, end = 0;
    std::string text;
    std::string assLines;
    bool textTrack = false;  // CuesReset: the new track is text (its header in `text`)
  };

  ~MediaEngine() {
    CloseHandle(wake_);
    CloseHandle(controlDone_);
  }

  bool Playing() {
    int s = State();
    return s == kStatePaused || s == kStatePlaying;
  }

  int Post(Command&& c) {
    {
      std::lock_guard<std::mutex> g(cmdLock_);
      if (quit_) return 0;
      commands_.push_back(std::move(c));
    }
    SetEvent(wake_);
    return 1;
  }

  void Emit(int kind, int a, int b = 0, int c = 0, const std::wstring& text = std::wstring()) {
    {
      std::lock_guard<std::mutex> g(eventLock_);
      events_.push_back(QueuedEvent{kind, a, b, c, text});
    }
    PostMessageW(hwnd_, WM_ENGINE_EVENTS, 0, 0);
  }

  void SetState(int s) {
    int old;
    {
      std::lock_guard<std::mutex> g(stateLock_);
      old = state_;
      state_ = s;
    }
    if (old != s) Emit(kEventState, old, s);
  }

  void SetBuffer(int percent, bool always = false) {
    {
      std::lock_guard<std::mutex> g(stateLock_);
      if (bufferPercent_ == percent && !always) return;
      bufferPercent_ = percent;
    }
    Emit(kEventBuffer, percent);
  }

  void ApplyVolume() {
    std::lock_guard<std::mutex> g(playbackLock_);
    if (playback_) playback_->SetVolume(volume_, muted_);
  }

  void AbortPlayback() {
    std::lock_guard<std::mutex> g(playbackLock_);
    if (playback_) playback_->Abort();
  }

  // ---- pipeline events (pipeline threads) ----

  PlaybackEvents EventsFor(int generation) {
    PlaybackEvents e;
    e.started = [this, generation] {
      Command c{Command::Started};
      c.generation = generation;
      Post(std::move(c));
    };
    e.ended = [this, generation](bool failed) {
      Command c{Command::Ended};
      c.generation = generation;
      c.failed = failed;
      Post(std::move(c));
    };
    e.received = [this](long long total) {
      // While opening: the share of the first bytes, in steps of ten.
      if (State() != kStateOpening) return;
      int percent = static_cast<int>(std::min(total, kOpenProgressBytes) * 99 / kOpenProgressBytes);
      if (percent / 10 != lastOpenPercent_ / 10) {
        lastOpenPercent_ = percent;
        SetBuffer(percent);
      }
    };
    e.stalled = [this](int percent) {
      // Only a playing stream shows its stalls: progress while paused would read as a start.
      if (State() == kStatePlaying) SetBuffer(percent);
    };
    e.cuesReset = [this, generation](bool text, const std::string& header) {
      Command c{Command::CuesReset};
      c.generation = generation;
      c.textTrack = text;
      c.text = header;
      Post(std::move(c));
    };
    e.cue = [this, generation](long long start, long long end, const std::string& utf8, const std::string& lines) {
      Command c{Command::Cue};
      c.generation = generation;
      c.start = start;
      c.end = end;
      c.text = utf8;
      c.assLines = lines;
      Post(std::move(c));
    };
    // Straight to the renderer: the media's threads are joined before the renderer is reset.
    e.picture = [this](SubtitlePicture&& picture) { subs_.AddPicture(std::move(picture)); };
    return e;
  }

  // ---- control thread ----

  void ControlThread() {
    HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    audio_.Open();  // ready before the first open; none now = tried again at each open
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
        if (startDeadline_) {
          ULONGLONG now = GetTickCount64();
          wait = now >= startDeadline_ ? 0 : static_cast<DWORD>(startDeadline_ - now);
        }
        if (WaitForSingleObject(wake_, wait) == WAIT_TIMEOUT && startDeadline_) {
          startDeadline_ = 0;
          Fail();  // the first picture never came
        }
        continue;
      }
      bool current = c.generation == generation_;
      switch (c.type) {
        case Command::Open: DoOpen(c.url); break;
        case Command::Close: DoClose(); break;
        case Command::Play:
          if (playback_ && State() == kStatePaused) {
            playback_->SetPaused(false);
            SetState(kStatePlaying);
          }
          break;
        case Command::Pause:
          if (playback_ && State() == kStatePlaying) {
            playback_->SetPaused(true);
            SetState(kStatePaused);
          }
          break;
        case Command::Started:
          if (current && State() == kStateOpening) {
            startDeadline_ = 0;
            {
              std::lock_guard<std::mutex> g(stateLock_);
              if (!isNetwork_) bufferPercent_ = 100;
            }
            if (isNetwork_) SetBuffer(100, true);
            SetState(kStatePlaying);
          }
          break;
        case Command::Ended:
          if (current) Fail(c.failed);
          break;
        case Command::Cue:
          if (current) AddEmbeddedCue(c.start, c.end, c.text, c.assLines);
          break;
        case Command::CuesReset:
          if (current) {
            {
              std::lock_guard<std::mutex> g(cueLock_);
              embedded_ = SrtFile();
            }
            subs_.SwitchEmbedded(c.textTrack, c.text);
          }
          break;
        case Command::Step:
          // A step leaves it paused: a playing engine pauses first.
          if (playback_ && State() == kStatePlaying) {
            playback_->SetPaused(true);
            SetState(kStatePaused);
          }
          if (playback_ && State() == kStatePaused) playback_->StepFrame(static_cast<int>(c.start));
          break;
      }
    }
    Teardown();
    audio_.Close();
    {
      std::lock_guard<std::mutex> g(stateLock_);
      state_ = kStateIdle;
    }
    if (SUCCEEDED(co)) CoUninitialize();
    SetEvent(controlDone_);
  }

  void DoOpen(const std::wstring& url) {
    if (playback_) Teardown(/*keepSubtitles=*/false);  // replaced without passing through idle
    ++generation_;
    {
      // The delay belongs to one media; size, position and styles are the viewer's.
      SubtitleSettings settings = subs_.Settings();
      settings.delayMs = 0;
      subs_.SetSettings(settings);
      std::lock_guard<std::mutex> g(configLock_);
      config_.erase(kConfigSubtitleDelay);
    }
    isNetwork_ = IsNetworkAddress(url);
    lastOpenPercent_ = -10;
    {
      std::lock_guard<std::mutex> g(stateLock_);
      bufferPercent_ = 0;
    }
    view_.ResetFramesPainted();
    SetState(kStateOpening);
    if (isNetwork_) SetBuffer(0, true);
    std::string cookie, languages;
    bool hardware;
    {
      std::lock_guard<std::mutex> g(configLock_);
      cookie = config_[kConfigCookie];
      languages = config_[kConfigLanguages];
      // Timing and speed are the media's: a new one starts in time at 1x.
      config_[kConfigAudioDelay] = "0";
      config_[kConfigSpeed] = "1";
      hardware = config_[kConfigHwDecode] != "software";
      // "auto" stays on GDI until the Direct3D path has shown it keeps pace inside the engine.
      view_.UseDirect3D(config_[kConfigVideoOutput] == "d3d11");
    }
    {
      std::lock_guard<std::mutex> g(playbackLock_);
      playback_.reset(new Playback(&view_, &audio_, EventsFor(generation_)));
      playback_->SetVolume(volume_, muted_);
      playback_->SetLanguages(ParseLanguages(languages));
      playback_->AllowHardwareDecoding(hardware);
      std::lock_guard<std::mutex> c(configLock_);
      playback_->SetScrubbing(config_[kConfigScrubbing] == "1");
    }
    // A close or another open asked while this one was queued ends it at once.
    if (NewerCommandWaiting()) playback_->Abort();
    std::wstring missing;
    OpenResult result = playback_->Open(url, cookie, &missing);
    if (result != OpenResult::kOk) {
      Teardown(/*keepSubtitles=*/true);
      if (result == OpenResult::kNoDecoder) Emit(kEventCodec, 0, 0, 0, missing);
      SetState(kStateIdle);
      return;
    }
    MediaInfo info = playback_->Info();
    // The attached fonts reach the renderer before any event of the media's track.
    for (const auto& font : playback_->AttachedFonts()) subs_.AddFont(font.first, font.second);
    if (playback_->HasTextTrack()) subs_.SetEmbeddedHeader(playback_->SubtitleHeader());
    // Subtitle files beside the media are offered as tracks; one is shown (a viewer puts it
    // there to see it) unless the media says which of its own to show or 503 gave one already.
    if (!isNetwork_) LoadBesideMedia(url, !playback_->HasDefaultSubtitle() && !HaveExternalSubtitles());
    std::string chapters = ChapterList(playback_->Format());
    std::string mediaInfo = MediaInfoText(playback_->Format(), url);
    {
      std::lock_guard<std::mutex> g(stateLock_);
      durationMs_ = info.durationMs;
      videoW_ = info.width;
      videoH_ = info.height;
      chapters_ = std::move(chapters);
      mediaInfo_ = std::move(mediaInfo);
    }
    playback_->Start();
    startDeadline_ = GetTickCount64() + kStartTimeoutMs;
  }

  bool NewerCommandWaiting() {
    std::lock_guard<std::mutex> g(cmdLock_);
    for (const Command& c : commands_)
      if (c.type == Command::Open || c.type == Command::Close) return true;
    return false;
  }

  void DoClose() {
    if (State() == kStateIdle) return;
    startDeadline_ = 0;
    SetState(kStateClosing);
    Teardown(false);
    SetState(kStateIdle);
  }

  // The media ended, broke off (brokeOff: reading failed for good) or never started. A stream
  // that broke off leaves the way a failed open does (1 then 0), never as a normal end: the
  // player then says the opening failed instead of moving on as after the last frame.
  void Fail(bool brokeOff = false) {
    int state = State();
    startDeadline_ = 0;
    if (state == kStateOpening) {
      Teardown(false);
      SetState(kStateIdle);
    } else if (state == kStatePlaying || state == kStatePaused) {
      SetState(brokeOff ? kStateOpening : kStateClosing);
      Teardown(false);
      SetState(kStateIdle);
    }
  }

  void Teardown(bool keepSubtitles = false) {
    std::unique_ptr<Playback> old;
    {
      std::lock_guard<std::mutex> g(playbackLock_);
      old = std::move(playback_);
    }
    old.reset();  // stops and joins its threads
    {
      std::lock_guard<std::mutex> g(stateLock_);
      durationMs_ = 0;
      videoW_ = videoH_ = 0;
      bufferPercent_ = 0;
      chapters_.clear();
      mediaInfo_.clear();
    }
    ResetViewerGeometry();  // kept for one media only
    view_.Clear();
    std::lock_guard<std::mutex> g(cueLock_);
    if (!keepSubtitles) {
      srt_ = SrtFile();
      externals_.clear();
      shownExternal_ = -1;
    }
    embedded_ = SrtFile();
    subs_.Reset(keepSubtitles);
    PostMessageW(hwnd_, WM_ENGINE_FRAME, 0, 0);
  }

  // ---- the viewer's controls ----

  // The picture's size: the last frame's (it may change midway), else what the open found.
  void VideoSize(int* w, int* h) {
    {
      std::lock_guard<std::mutex> g(stateLock_);
      *w = videoW_;
      *h = videoH_;
    }
    if (*w <= 0) return;  // nothing open, or sound only
    std::lock_guard<std::mutex> g(playbackLock_);
    int pw = 0, ph = 0;
    if (playback_) playback_->VideoSize(&pw, &ph);
    if (pw > 0 && ph > 0) {
      *w = pw;
      *h = ph;
    }
  }

  // Every track the viewer can choose: the media's own, in stream order per kind.
  std::vector<TrackRecord> TrackList() {
    std::vector<TrackRecord> tracks;
    {
      std::lock_guard<std::mutex> g(playbackLock_);
      if (!playback_) return tracks;
      tracks = playback_->Tracks();
    }
    // The subtitle files (503, or found beside the media), after the media's own subtitle tracks;
    // the one shown is drawn instead of the media's track.
    std::lock_guard<std::mutex> g(cueLock_);
    int next = 0;
    for (TrackRecord& t : tracks) {
      if (t.kind != TrackKind::kSubtitle) continue;
      next = std::max(next, t.id + 1);
      if (shownExternal_ >= 0) t.selected = false;
    }
    for (size_t i = 0; i < externals_.size(); ++i) {
      const ExternalFile& file = externals_[i];
      TrackRecord t;
      t.kind = TrackKind::kSubtitle;
      t.id = next + static_cast<int>(i);
      t.codec = qv::WideToUtf8(ExtensionOf(file.path));  // the file's kind: srt, ass, vtt, sup, idx
      t.language = file.language;
      t.external = true;
      t.selected = static_cast<int>(i) == shownExternal_;
      t.detail = qv::WideToUtf8(file.path);
      tracks.push_back(std::move(t));
    }
    return tracks;
  }

  std::string TrackValue(int id) {
    if (!Playing()) return "";
    std::vector<TrackRecord> tracks = TrackList();
    if (id == kConfigTracks) return qv::WideToGbk(qv::Utf8ToWide(FormatTrackList(tracks)));
    TrackKind kind = id == kConfigAudioTrack ? TrackKind::kAudio
                     : id == kConfigVideoTrack ? TrackKind::kVideo
                                               : TrackKind::kSubtitle;
    for (const TrackRecord& t : tracks)
      if (t.kind == kind && t.selected) return std::to_string(t.id);
    return "-1";
  }

  static bool ParseInt(const std::string& text, long long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    *out = strtoll(text.c_str(), &end, 10);
    return end && *end == 0;
  }

  int SelectTrack(TrackKind kind, const std::string& text) {
    long long id;
    if (!ParseInt(text, &id) || id < -1 || id > INT_MAX || !Playing()) return 0;
    if (kind == TrackKind::kSubtitle) {
      // A subtitle file: listed after the media's own tracks.
      for (const TrackRecord& t : TrackList()) {
        if (t.kind != TrackKind::kSubtitle || !t.external || t.id != id) continue;
        std::wstring path = qv::Utf8ToWide(t.detail);
        LoadedSubtitle loaded;
        if (!ReadSubtitleFile(path, &loaded)) return 0;  // gone or changed since it was listed
        ShowExternal(ExternalIndex(path), std::move(loaded));
        return 1;
      }
    }
    {
      std::lock_guard<std::mutex> g(playbackLock_);
      if (!playback_ || !playback_->SelectTrack(kind, static_cast<int>(id))) return 0;
    }
    // One subtitle at a time: the media's track (or none) hides the file shown.
    if (kind == TrackKind::kSubtitle) HideExternal();
    return 1;
  }

  int SetAudioDelay(const std::string& text) {
    long long ms;
    if (!ParseInt(text, &ms) || ms < -kMaxAudioDelayMs || ms > kMaxAudioDelayMs || !Playing()) return 0;
    {
      std::lock_guard<std::mutex> g(playbackLock_);
      if (!playback_) return 0;
      playback_->SetAudioDelay(ms);
    }
    std::lock_guard<std::mutex> g(configLock_);
    config_[kConfigAudioDelay] = std::to_string(ms);
    return 1;
  }

  int SetSpeed(const std::string& text) {
    char* end = nullptr;
    double speed = text.empty() ? 0 : strtod(text.c_str(), &end);
    if (!end || *end || !std::isfinite(speed) || speed < kMinSpeed - 1e-9 || speed > kMaxSpeed + 1e-9 || !Playing())
      return 0;
    {
      std::lock_guard<std::mutex> g(playbackLock_);
      if (!playback_) return 0;
      playback_->SetSpeed(speed);
    }
    char shown[32];
    snprintf(shown, sizeof(shown), "%g", speed);
    std::lock_guard<std::mutex> g(configLock_);
    config_[kConfigSpeed] = shown;
    return 1;
  }

  int StepFrame(const std::string& text) {
    int w, h;
    VideoSize(&w, &h);
    if ((text != "1" && text != "-1") || !Playing() || w <= 0) return 0;  // sound alone has no frames
    Command c{Command::Step};
    c.start = text == "1" ? 1 : -1;
    return Post(std::move(c));
  }

  std::wstring TakeOpenPath() {
    std::lock_guard<std::mutex> g(configLock_);
    auto it = config_.find(kConfigOpenPath);
    if (it == config_.end()) return std::wstring();
    std::wstring path = qv::Utf8ToWide(it->second);
    config_.erase(it);
    return path;
  }

  bool Screenshot(const std::string& utf8Path) {
    if (!Playing() || utf8Path.empty() || !IsUtf8(utf8Path)) return false;
    FramePtr frame;
    double aspect = 0;
    {
      std::lock_guard<std::mutex> g(playbackLock_);
      if (playback_) frame = playback_->ShownFrame(view_.AspectOverride(), &aspect);
    }
    // Converted and encoded outside the lock: a close is not held up by it.
    return frame && SaveFramePng(frame.get(), aspect, qv::Utf8ToWide(utf8Path));
  }

  bool SetGeometry(int id, const std::string& text) {
    double aspect = 0;
    if (!Playing() || (id == kConfigAspect ? !ParseAspect(text, &aspect) : text != "0" && text != "1")) return false;
    {
      std::lock_guard<std::mutex> g(configLock_);
      config_[id] = text;
    }
    if (id == kConfigAspect)
      view_.SetAspectOverride(aspect);
    else
      view_.SetZoom(text == "1");
    return true;
  }

  void ResetViewerGeometry() {
    {
      std::lock_guard<std::mutex> g(configLock_);
      config_[kConfigAspect] = "auto";
      config_[kConfigZoom] = "0";
    }
    view_.SetAspectOverride(0);
    view_.SetZoom(false);
  }

  // ---- subtitles ----

  bool LoadSubtitles(const std::string& gbkPath) { return LoadSubtitleFile(qv::GbkToWide(gbkPath)); }

  bool HaveExternalSubtitles() {
    std::lock_guard<std::mutex> g(cueLock_);
    return shownExternal_ >= 0;
  }

  // The lower-case extension of a path ("" none).
  static std::wstring ExtensionOf(const std::wstring& path) {
    size_t dot = path.find_last_of(L'.'), slash = path.find_last_of(L"\\/");
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return std::wstring();
    std::wstring ext = path.substr(dot + 1);
    for (wchar_t& c : ext) c = towlower(c);
    return ext;
  }

  // "film.chs.srt" -> "chs": a tag of two or three letters before the extension, else "".
  static std::string LanguageOfName(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    std::wstring name = path.substr(slash == std::wstring::npos ? 0 : slash + 1);
    size_t dot = name.find_last_of(L'.');
    if (dot == std::wstring::npos) return "";
    size_t before = name.find_last_of(L'.', dot - (dot > 0 ? 1 : 0));
    if (before == std::wstring::npos || before >= dot) return "";
    std::string tag;
    for (size_t i = before + 1; i < dot; ++i) {
      if (name[i] > 127 || !isalpha(static_cast<int>(name[i]))) return "";
      tag += static_cast<char>(tolower(static_cast<int>(name[i])));
    }
    return tag.size() >= 2 && tag.size() <= 3 ? tag : "";
  }

  // The media's folder: every subtitle file of the same base name that reads is offered;
  // with `show`, the first of them (the preferred language first) is shown.
  void LoadBesideMedia(const std::wstring& path, bool show) {
    size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return;
    std::wstring folder = path.substr(0, slash + 1);
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && names.size() < 20000)
        names.push_back(qv::WideToUtf8(found.cFileName));
    } while (FindNextFileW(find, &found));
    FindClose(find);
    std::string languages;
    {
      std::lock_guard<std::mutex> g(configLock_);
      languages = config_[kConfigLanguages];
    }
    for (const ExternalSubtitle& file : MatchExternalSubtitles(qv::WideToUtf8(path.substr(slash + 1)), names, languages)) {
      std::wstring subtitle = folder + qv::Utf8ToWide(file.name);
      if (ExternalIndex(subtitle) >= 0) continue;  // loaded through 503 already
      LoadedSubtitle loaded;
      if (!ReadSubtitleFile(subtitle, &loaded)) continue;  // refused: not offered
      int index = AddExternal(subtitle, file.language);
      if (show) ShowExternal(index, std::move(loaded));
      show = false;
    }
  }

  struct LoadedSubtitle {
    SubtitleDocument doc;                          // a text file
    std::unique_ptr<PictureSubtitleFile> pictures;  // a .sup or .idx
  };

  static bool ReadSubtitleFile(const std::wstring& path, LoadedSubtitle* out) {
    std::string error;
    if (IsPictureSubtitleFile(qv::WideToUtf8(path))) {
      out->pictures.reset(new PictureSubtitleFile);
      if (out->pictures->Open(qv::WideToUtf8(path), &error)) return true;
      OutputDebugStringW((L"APlayer: " + qv::Utf8ToWide(error) + L"\n").c_str());
      return false;
    }
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    std::string bytes;
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart < 16 * 1024 * 1024;
    if (ok) {
      bytes.resize(static_cast<size_t>(size.QuadPart));
      DWORD read = 0;
      ok = bytes.empty() || (ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr) &&
                             read == bytes.size());
    }
    CloseHandle(file);
    if (!ok || !LoadSubtitleText(bytes, qv::WideToUtf8(path), &out->doc, &error)) {
      // Refused rather than drawn as mojibake; the reason goes to the debugger's log.
      if (ok) OutputDebugStringW((L"APlayer: " + qv::Utf8ToWide(error) + L"\n").c_str());
      return false;
    }
    return true;
  }

  // 503: the file is offered and shown at once; false when it cannot be read.
  bool LoadSubtitleFile(const std::wstring& path) {
    LoadedSubtitle loaded;
    if (!ReadSubtitleFile(path, &loaded)) return false;
    ShowExternal(AddExternal(path, LanguageOfName(path)), std::move(loaded));
    return true;
  }

  int ExternalIndex(const std::wstring& path) {
    std::lock_guard<std::mutex> g(cueLock_);
    for (size_t i = 0; i < externals_.size(); ++i)
      if (_wcsicmp(externals_[i].path.c_str(), path.c_str()) == 0) return static_cast<int>(i);
    return -1;
  }

  int AddExternal(const std::wstring& path, const std::string& language) {
    int index = ExternalIndex(path);
    if (index >= 0) return index;
    std::lock_guard<std::mutex> g(cueLock_);
    externals_.push_back({path, language});
    return static_cast<int>(externals_.size()) - 1;
  }

  void ShowExternal(int index, LoadedSubtitle&& loaded) {
    if (loaded.pictures)
      subs_.SetExternalPictures(std::move(loaded.pictures));
    else
      subs_.SetExternal(loaded.doc.ass);
    {
      std::lock_guard<std::mutex> g(cueLock_);
      srt_ = std::move(loaded.doc.cues);  // pictures have no text
      shownExternal_ = index;
    }
    PostMessageW(hwnd_, WM_ENGINE_FRAME, 0, 0);
  }

  void HideExternal() {
    subs_.SetExternal(std::string());
    {
      std::lock_guard<std::mutex> g(cueLock_);
      srt_ = SrtFile();
      shownExternal_ = -1;
    }
    PostMessageW(hwnd_, WM_ENGINE_FRAME, 0, 0);
  }

  // A cue of the file's own text track, kept in time order.
  void AddEmbeddedCue(long long start, long long end, const std::string& utf8, const std::string& assLines) {
    for (size_t at = 0; at < assLines.size();) {
      size_t nl = assLines.find('\n', at);
      if (nl == std::string::npos) nl = assLines.size();
      subs_.AddEmbeddedEvent(assLines.substr(at, nl - at), start, end - start);
      at = nl + 1;
    }
    if (utf8.empty()) return;
    SrtCue cue;
    cue.startMs = static_cast<int>(std::min<long long>(start, INT_MAX));
    cue.endMs = static_cast<int>(std::min<long long>(std::max(end, start), INT_MAX));
    cue.text = utf8;
    std::lock_guard<std::mutex> g(cueLock_);
    auto& cues = embedded_.cues;
    auto at = std::lower_bound(cues.begin(), cues.end(), cue.startMs,
                               [](const SrtCue& c, int ms) { return c.startMs < ms; });
    // A seek back delivers the same cues again.
    for (; at != cues.end() && at->startMs == cue.startMs; ++at)
      if (at->text == cue.text) return;
    if (cues.size() >= kMaxEmbeddedCues) return;
    cues.insert(at, std::move(cue));
  }

  // On the window thread: the cue for the current position. An external file wins over the
  // media's own text track.
  void UpdateCue() {
    int position = static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, Position() - subs_.Settings().delayMs)));
    bool playing = Playing();
    std::wstring text, shown;
    {
      std::lock_guard<std::mutex> g(cueLock_);
      const SrtFile& file = shownExternal_ >= 0 ? srt_ : embedded_;
      // Every cue on screen: the earliest at the bottom, so the latest is the first line.
      std::vector<const SrtCue*> cues;
      if (playing) cues = CuesAt(file, position);
      for (auto it = cues.rbegin(); it != cues.rend(); ++it) {
        if (!text.empty()) text += L'\n';
        text += file.encoding == SrtEncoding::Utf8 ? qv::Utf8ToWide((*it)->text) : qv::GbkToWide((*it)->text);
      }
      // Drawn lines are separated by CR LF in the exposed text as on screen.
      for (wchar_t ch : text) {
        if (ch == L'\n') shown += L'\r';
        shown += ch;
      }
      cueGbk_ = qv::WideToGbk(shown);
    }
    view_.SetCue(text);
    // The window's text is the cue on screen, so screen readers (and other programs) can read
    // the subtitle as it is drawn.
    if (shown != windowText_) {
      windowText_ = shown;
      SetWindowTextW(hwnd_, shown.c_str());
    }
  }

  // ---- window ----

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
      return DefWindowProcW(hwnd, msg, wp, lp);
    }
    auto* self = reinterpret_cast<MediaEngine*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    try {
      ++self->depth_;
      LRESULT r = self->HandleMessage(hwnd, msg, wp, lp);
      if (--self->depth_ == 0 && self->deletePending_ && !self->abandoned_) delete self;
      return r;
    } catch (...) {
      --self->depth_;
      return 0;
    }
  }

  bool DestroyCalled() {
    std::lock_guard<std::mutex> g(lifeLock_);
    return destroyCalled_;
  }

  LRESULT HandleMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) {
      if (sink_ && !DestroyCalled()) {
        Event e{kEventMouse, static_cast<int>(msg), static_cast<int>(wp), static_cast<int>(lp), nullptr};
        sink_(context_, e);
      }
      return DefWindowProcW(hwnd, msg, wp, lp);
    }
    switch (msg) {
      case WM_CREATE:
        SetTimer(hwnd, kCueTimer, 100, nullptr);
        return 0;
      case WM_SIZE:
        view_.Resized(LOWORD(lp), HIWORD(lp));
        return 0;
      case WM_ERASEBKGND:
        return 1;
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        view_.Paint(dc);
        EndPaint(hwnd, &ps);
        return 0;
      }
      case WM_PRINTCLIENT:
        view_.Paint(reinterpret_cast<HDC>(wp));
        return 0;
      case WM_TIMER:
        if (wp == kCueTimer) {
          UpdateCue();
          view_.Tick();
        }
        return 0;
      case WM_ENGINE_FRAME:
        // Painted now, not when the queue runs dry: the picture is due at this moment.
        InvalidateRect(hwnd, nullptr, FALSE);
        UpdateWindow(hwnd);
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
        if (events_.empty() || DestroyCalled()) return;
        e = std::move(events_.front());
        events_.pop_front();
      }
      if (e.kind == kEventState || e.kind == kEventCodec) UpdateCue();
      Event out{e.kind, e.a, e.b, e.c, e.text.c_str()};
      if (sink_) sink_(context_, out);
    }
  }

  EventSink sink_;
  void* context_;
  HWND hwnd_ = nullptr;
  DWORD windowThread_ = 0;
  std::thread control_;
  SubtitleRenderer subs_{SubtitleFallbackFont()};  // drawn by view_: declared first, destroyed last
  VideoView view_;
  AudioOutput audio_;  // control thread (and the current media's sound thread)

  std::mutex cmdLock_;
  std::deque<Command> commands_;
  bool quit_ = false;
  HANDLE wake_ = nullptr;
  HANDLE controlDone_ = nullptr;
  std::atomic<bool> abandoned_{false};

  std::mutex eventLock_;
  std::deque<QueuedEvent> events_;

  std::mutex lifeLock_;
  bool destroyCalled_ = false, windowGone_ = false;
  int depth_ = 0;  // window thread only
  bool deletePending_ = false;

  std::mutex stateLock_;  // guards the fields up to mediaInfo_
  int state_ = kStateIdle;
  long long durationMs_ = 0;
  int videoW_ = 0, videoH_ = 0;
  int bufferPercent_ = 0;
  std::string chapters_, mediaInfo_;  // GBK texts of the open media

  std::atomic<int> volume_{100};
  std::atomic<bool> muted_{false};

  // Owned by the control thread; the lock lets other threads reach it (positions, aborts).
  std::mutex playbackLock_;
  std::unique_ptr<Playback> playback_;
  int generation_ = 0;               // control thread
  ULONGLONG startDeadline_ = 0;      // control thread
  std::atomic<bool> isNetwork_{false};
  std::atomic<int> lastOpenPercent_{-10};

  std::mutex configLock_;
  std::map<int, std::string> config_;

  std::mutex cueLock_;
  struct ExternalFile {
    std::wstring path;
    std::string language;  // the tag in its name ("" none)
  };
  SrtFile srt_;       // the cues of the subtitle file shown
  SrtFile embedded_;  // the media's own text track
  std::vector<ExternalFile> externals_;  // subtitle files offered as tracks (503, beside the media)
  int shownExternal_ = -1;               // the one in externals_ shown, -1 none
  std::string cueGbk_;
  std::wstring windowText_;  // window thread only
};

}  // namespace
}  // namespace aplayer

extern "C" __declspec(dllexport) aplayer::Engine* APlayerEngineCreate(HWND parent, int x, int y, int width, int height,
                                                                     aplayer::EventSink sink, void* context) {
  try {
    if (!parent || !IsWindow(parent)) return nullptr;
    auto* engine = new aplayer::MediaEngine(sink, context);
    if (!engine->Start(parent, x, y, width, height)) {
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
    aplayer::g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}
