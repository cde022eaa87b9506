// APlayer.dll: the playback engine (media_engine.h): commands, states, the control thread.
#include "aplayer/core/media_engine.h"

#include <algorithm>
#include <climits>

#include "aplayer/audio/sound_settings.h"
#include "aplayer/core/gbk.h"
#include "aplayer/demux/media_info.h"
#include "aplayer/video/out/cover_art.h"

namespace aplayer {
namespace {

constexpr ULONGLONG kStartTimeoutMs = 20000;   // from the open to the first picture
constexpr DWORD kDestroyWaitMs = 8000;
constexpr long long kOpenProgressBytes = 256 * 1024;  // the share shown while a network open loads

HINSTANCE g_module = nullptr;

bool IsNetworkAddress(const std::wstring& s) {
  return _wcsnicmp(s.c_str(), L"http://", 7) == 0 || _wcsnicmp(s.c_str(), L"https://", 8) == 0;
}

}  // namespace

MediaEngine::MediaEngine(HINSTANCE module, EventSink sink, void* context)
    : sink_(sink),
      context_(context),
      window_(VideoWindowOptions{module, &view_, [this](UINT msg, WPARAM wp, LPARAM lp) { Mouse(msg, wp, lp); },
                                 [this] { return CueNow(); }, [this] { DrainEvents(); },
                                 [this] { return WindowDestroyed(); },
                                 [this] {
                                   if (!abandoned_) delete this;
                                 }}),
      subtitles_(SubtitleSelectionOptions{&subs_, [this] { window_.Redraw(); }}),
      extras_(ExtrasHost()) {
  wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  controlDone_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ResetViewerGeometry();
}

MediaEngine::~MediaEngine() {
  CloseHandle(wake_);
  CloseHandle(controlDone_);
}

bool MediaEngine::Start(HWND parent, int x, int y, int w, int h) {
  if (!wake_ || !controlDone_) return false;
  view_.SetSubtitles(&subs_);
  if (!window_.Create(parent, x, y, w, h)) return false;
  control_ = std::thread([this] { ControlThread(); });
  return true;
}

// ---- Engine interface (any thread) ----

void MediaEngine::Destroy() {
  extras_.Shutdown();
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
    if (!window_.Handle()) windowGone_ = true;
    deleteNow = windowGone_;
  }
  if (deleteNow) {
    if (!abandoned_) delete this;
  } else {
    window_.Close();  // its WM_NCDESTROY frees the object (now or after the dispatch)
  }
}

int MediaEngine::Open(const wchar_t* url) {
  // A UTF-8 path given for this open wins over the GBK argument, which cannot carry every name.
  std::wstring target = TakeOpenPath();
  if (target.empty() && url) target = url;
  if (target.empty()) return 0;
  AbortPlayback();  // a pending open gives way at once
  extras_.MediaOpening();  // and so does subtitle work beside the last media
  Command c{Command::Open};
  c.url = std::move(target);
  return Post(std::move(c));
}

int MediaEngine::Close() {
  AbortPlayback();
  return Post(Command{Command::Close});
}

int MediaEngine::Play() {
  int s = State();
  if (s != kStatePaused && s != kStatePlaying) return 0;
  return Post(Command{Command::Play});
}

int MediaEngine::Pause() {
  int s = State();
  if (s != kStatePaused && s != kStatePlaying) return 0;
  return Post(Command{Command::Pause});
}

int MediaEngine::SetLogo(HBITMAP logo) {
  view_.SetLogo(logo);
  return 1;
}

int MediaEngine::State() {
  std::lock_guard<std::mutex> g(stateLock_);
  return state_;
}

int MediaEngine::Duration() {
  std::lock_guard<std::mutex> g(stateLock_);
  return static_cast<int>(std::min<long long>(durationMs_, INT_MAX));
}

int MediaEngine::Position() {
  if (!Playing()) return 0;
  std::lock_guard<std::mutex> g(playbackLock_);
  return playback_ ? static_cast<int>(std::min<long long>(playback_->PositionMs(), INT_MAX)) : 0;
}

int MediaEngine::Seek(int ms) {
  if (!Playing()) return 0;
  std::lock_guard<std::mutex> g(playbackLock_);
  if (!playback_) return 0;
  playback_->Seek(std::max(0, ms));
  return 1;
}

int MediaEngine::VideoWidth() {
  int w, h;
  VideoSize(&w, &h);
  return w;
}

int MediaEngine::VideoHeight() {
  int w, h;
  VideoSize(&w, &h);
  return h;
}

int MediaEngine::SetVolume(int v) {
  volume_ = std::max(0, std::min(200, v));  // above 100 through the limiter
  ApplyVolume();
  return 1;
}

int MediaEngine::IsSeeking() {
  if (!Playing()) return 0;
  std::lock_guard<std::mutex> g(playbackLock_);
  return playback_ && playback_->Seeking() ? 1 : 0;
}

int MediaEngine::BufferProgress() {
  std::lock_guard<std::mutex> g(stateLock_);
  return bufferPercent_;
}

bool MediaEngine::Playing() {
  int s = State();
  return s == kStatePaused || s == kStatePlaying;
}

int MediaEngine::Post(Command&& c) {
  {
    std::lock_guard<std::mutex> g(cmdLock_);
    if (quit_) return 0;
    commands_.push_back(std::move(c));
  }
  SetEvent(wake_);
  return 1;
}

void MediaEngine::Emit(int kind, int a, int b, int c, const std::wstring& text) {
  {
    std::lock_guard<std::mutex> g(eventLock_);
    events_.push_back(QueuedEvent{kind, a, b, c, text});
  }
  window_.PostEvents();
}

void MediaEngine::SetState(int s) {
  int old;
  {
    std::lock_guard<std::mutex> g(stateLock_);
    old = state_;
    state_ = s;
  }
  if (old != s) Emit(kEventState, old, s);
}

void MediaEngine::SetBuffer(int percent, bool always) {
  {
    std::lock_guard<std::mutex> g(stateLock_);
    if (bufferPercent_ == percent && !always) return;
    bufferPercent_ = percent;
  }
  Emit(kEventBuffer, percent);
}

void MediaEngine::ApplyVolume() {
  std::lock_guard<std::mutex> g(playbackLock_);
  if (playback_) playback_->SetVolume(volume_, muted_);
}

void MediaEngine::AbortPlayback() {
  std::lock_guard<std::mutex> g(playbackLock_);
  if (playback_) playback_->Abort();
}

// ---- pipeline events (pipeline threads) ----

PlaybackEvents MediaEngine::EventsFor(int generation) {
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

void MediaEngine::ControlThread() {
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
          extras_.MediaOpened();
        }
        break;
      case Command::Ended:
        if (current) Fail(c.failed);
        break;
      case Command::Cue:
        if (current) subtitles_.AddEmbeddedCue(c.start, c.end, c.text, c.assLines);
        break;
      case Command::CuesReset:
        if (current) subtitles_.SwitchEmbedded(c.textTrack, c.text);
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

void MediaEngine::DoOpen(const std::wstring& url) {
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
  {
    std::lock_guard<std::mutex> g(stateLock_);
    mediaUrl_ = url;
  }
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
    ApplySoundSettings(*playback_, config_);
    playback_->SetPicture(picture_);
  }
  // Another device asked for (or Windows' default changed) while nothing played: the open
  // opens that one.
  if (audio_.TakeSwitch()) audio_.Close();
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
  if (!isNetwork_)
    subtitles_.LoadBesideMedia(url, StoredText(kConfigLanguages),
                               !playback_->HasDefaultSubtitle() && !subtitles_.ShowingFile());
  std::string chapters = ChapterList(playback_->Format());
  std::string mediaInfo = MediaInfoText(playback_->Format(), url, qv::Utf8ToWide(subs_.FallbackFontName()));
  std::string tags = TagText(playback_->Format());
  // Sound alone: its cover (inside, else beside it) where the picture would be.
  CoverArt cover;
  if (!info.video && FindCoverArt(playback_->Format(), url, &cover))
    view_.SetCover(std::move(cover.bgra), cover.width, cover.height);
  ThumbnailSource pictures;
  pictures.address = url;
  pictures.cookie = cookie;
  pictures.durationMs = info.durationMs;
  pictures.playingReader = playback_->Reader();
  thumbnails_.MediaOpened(pictures, info.video);
  {
    std::lock_guard<std::mutex> g(stateLock_);
    durationMs_ = info.durationMs;
    videoW_ = info.width;
    videoH_ = info.height;
    chapters_ = std::move(chapters);
    mediaInfo_ = std::move(mediaInfo);
    tags_ = std::move(tags);
  }
  playback_->Start();
  startDeadline_ = GetTickCount64() + kStartTimeoutMs;
}

bool MediaEngine::NewerCommandWaiting() {
  std::lock_guard<std::mutex> g(cmdLock_);
  for (const Command& c : commands_)
    if (c.type == Command::Open || c.type == Command::Close) return true;
  return false;
}

void MediaEngine::DoClose() {
  if (State() == kStateIdle) return;
  startDeadline_ = 0;
  SetState(kStateClosing);
  Teardown(false);
  SetState(kStateIdle);
}

// The media ended, broke off (brokeOff: reading failed for good) or never started. A stream
// that broke off leaves the way a failed open does (1 then 0), never as a normal end: the
// player then says the opening failed instead of moving on as after the last frame.
void MediaEngine::Fail(bool brokeOff) {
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

void MediaEngine::Teardown(bool keepSubtitles) {
  thumbnails_.MediaClosed();  // before the reader it may read from goes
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
    tags_.clear();
  }
  ResetViewerGeometry();  // kept for one media only
  view_.SetCover({}, 0, 0);
  view_.Clear();
  subtitles_.Reset(keepSubtitles);
}

// The picture's size: the last frame's (it may change midway), else what the open found.
void MediaEngine::VideoSize(int* w, int* h) {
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

// Every track the viewer can choose: the media's own, in stream order per kind, then the
// subtitle files (503, or found beside the media).
std::vector<TrackRecord> MediaEngine::TrackList() {
  std::vector<TrackRecord> tracks;
  {
    std::lock_guard<std::mutex> g(playbackLock_);
    if (!playback_) return tracks;
    tracks = playback_->Tracks();
  }
  subtitles_.AddTracks(&tracks);
  return tracks;
}

// ---- window thread ----

void MediaEngine::Mouse(UINT msg, WPARAM wp, LPARAM lp) {
  if (sink_ && !DestroyCalled()) {
    Event e{kEventMouse, static_cast<int>(msg), static_cast<int>(wp), static_cast<int>(lp), nullptr};
    sink_(context_, e);
  }
}

CueOnScreen MediaEngine::CueNow() {
  long long position = Position() - subs_.Settings().delayMs;
  return subtitles_.CueAt(position, Playing());
}

// The window is gone; destroyed with its parent before Destroy(), the object waits for Destroy().
bool MediaEngine::WindowDestroyed() {
  std::lock_guard<std::mutex> g(lifeLock_);
  windowGone_ = true;
  return destroyCalled_;
}

bool MediaEngine::DestroyCalled() {
  std::lock_guard<std::mutex> g(lifeLock_);
  return destroyCalled_;
}

void MediaEngine::DrainEvents() {
  // One at a time: a callback may pump messages and re-enter here.
  for (;;) {
    QueuedEvent e;
    {
      std::lock_guard<std::mutex> g(eventLock_);
      if (events_.empty() || DestroyCalled()) return;
      e = std::move(events_.front());
      events_.pop_front();
    }
    if (e.kind == kEventState || e.kind == kEventCodec) window_.UpdateCue();
    Event out{e.kind, e.a, e.b, e.c, e.text.c_str()};
    if (sink_) sink_(context_, out);
  }
}

}  // namespace aplayer

extern "C" __declspec(dllexport) aplayer::Engine* APlayerEngineCreate(HWND parent, int x, int y, int width, int height,
                                                                     aplayer::EventSink sink, void* context) {
  try {
    if (!parent || !IsWindow(parent)) return nullptr;
    auto* engine = new aplayer::MediaEngine(aplayer::g_module, sink, context);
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
