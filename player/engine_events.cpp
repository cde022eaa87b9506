// The engine's events and the captions and control states they lead to; play/pause and the
// display kept awake while video plays.
#include <cstdlib>

#include "engine/pumping_wait.h"
#include "player/hotkeys.h"
#include "player/main_window.h"
#include "player/title_text.h"
#include "skin/assets.h"

namespace qv {

namespace {
// The engine's callbacks carry no context: they reach the one main window through this.
MainWindow* g_engineTarget = nullptr;

// The engine calls these through a C interface: nothing may escape them.
template <typename F>
void Guarded(F&& body) {
  try {
    body();
  } catch (...) {
  }
}

void WINAPI EngineMessageCallback(int message, int, int) {
  Guarded([&] { g_engineTarget->EngineMouse(message); });
}
void WINAPI EngineStateCallback(int oldState, int newState) {
  Guarded([&] { g_engineTarget->ApplyPlayerState(oldState, newState); });
}
void WINAPI EngineBufferCallback(int percent) {
  Guarded([&] { g_engineTarget->EngineBuffer(percent); });
}
void WINAPI EngineCodecCallback(const char*) {
  Guarded([] { g_engineTarget->EngineCodecMissing(); });
}

// What the main window shows of the execution state it holds, for a look from outside.
const wchar_t kExecutionStateProperty[] = L"QVExecutionState";
}  // namespace

EngineCallbacks MainWindow::BindEngineCallbacks() {
  g_engineTarget = this;
  EngineCallbacks callbacks;
  callbacks.message = &EngineMessageCallback;
  callbacks.state = &EngineStateCallback;
  callbacks.buffer = &EngineBufferCallback;
  callbacks.codec = &EngineCodecCallback;
  return callbacks;
}

void MainWindow::ApplyPlayerState(int oldState, int newState) {
  PlayerEngine& engine = *engine_;
  engineState_ = newState;
  UpdateTaskbar();
  if (newState == kStateOpening) SetCaption("KDplayer   正在打开请等待...");
  if (newState == kStatePlaying) {
    TransportBar& t = *transport;
    // Playing now: a pause of the previous media must not swallow the next press of play/pause.
    pausedByUser_ = false;
    viewer->Playing();
    t.progress.SetIdle(false);
    t.playPause.SetPicture(skin::assets::Get("pause"));
    int seconds = static_cast<int>(engine.GetDuration() / 1000.0);
    t.progress.SetMax(seconds);
    t.progress.SetMax2(seconds);
    int volume = engine.GetVolume();
    t.volume.SetPos(volume);
    t.volume.SetPos2(volume);
    open->window.Hide();
    // Playback started from the player's own window: Space should reach the video at once.
    HWND top = fullScreen_ ? video.hwnd : window.hwnd;
    if (GetActiveWindow() == top) {
      if (GetFocus() != video.hwnd)
        SetFocus(video.hwnd);
      else
        VideoWindowActivated(true);  // a reset released the key while the focus stayed
    }
    t.MediaPlaying();
    // "artist – title" when the tags give them; whole characters only: half of a two-byte
    // character would show as garbage.
    Text tagged = TagTitle(engine.GetConfig(aplayer::kConfigTags));
    SetCaption("KDplayer   正在播放:" + TextHeadBytes(tagged.empty() ? currentTitle_ : tagged, kCaptionTitleBytes));
    UpdateKeepAwake();
    return;
  }
  if (newState == kStateIdle || newState == kStateClosing) viewer->MediaClosed(newState);
  if (oldState == kStateOpening && newState == kStateIdle) {
    SetCaption("KDplayer   打开失败...");
    ResetPlayback();
  } else if (newState == kStateIdle || newState == kStateClosing) {
    ResetPlayback();
    SetCaption("QVplayer");
  }
  UpdateKeepAwake();
}

void MainWindow::ResetPlayback() {
  ++resetting_;
  engine_->Close();
  UpdateKeepAwake();
  transport->progress.SetIdle(true);
  transport->progress.SetPos(0);
  transport->progress.SetPos2(0);
  transport->MediaClosed();
  transport->playPause.SetPicture(skin::assets::Get("play"));
  PumpingWait(1000);
  open->window.Show();
  ReleaseWindowHotKey(video.hwnd, "播放");
  --resetting_;
}

void MainWindow::TogglePlayPause() {
  PlayerEngine& engine = *engine_;
  int state = engine.GetState();
  if (state != kStatePlaying && state != kStatePaused) return;
  if (pausedByUser_) {
    engine.Play();
    transport->playPause.SetPicture(skin::assets::Get("pause"));
    pausedByUser_ = false;
  } else {
    pausedByUser_ = true;
    engine.Pause();
    transport->playPause.SetPicture(skin::assets::Get("play"));
  }
  UpdateKeepAwake();
  UpdateTaskbar();
}

void MainWindow::UpdateKeepAwake() {
  // Only a picture keeps the screen on: not a pause, not a stop, not sound alone.
  bool want = !shuttingDown_ && !pausedByUser_ && engine_ && engine_->GetState() == kStatePlaying &&
              engine_->GetVideoWidth() > 0;
  if (want == keepAwake_) return;
  EXECUTION_STATE asked = want ? ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED : ES_CONTINUOUS;
  if (SetThreadExecutionState(asked) == 0) return;  // refused: try again at the next change
  keepAwake_ = want;
  SetPropW(window.hwnd, kExecutionStateProperty, reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(asked)));
}

void MainWindow::EngineMouse(int message) {
  if (message == WM_LBUTTONDOWN) {
    // A click in the picture makes the video window the one Space talks to.
    if (video.hwnd && GetFocus() != video.hwnd) SetFocus(video.hwnd);
  }
  if (message == WM_RBUTTONUP && viewer) {
    POINT p;
    GetCursorPos(&p);
    viewer->PopContextMenu(p.x, p.y);
    return;
  }
  if (message != WM_LBUTTONDBLCLK) return;
  if (fullScreen_)
    LeaveFullScreen();
  else
    EnterFullScreen();
}

void MainWindow::EngineBuffer(int percent) {
  SetCaption("KDplayer      加载中 " + std::to_string(percent) + "%");
  if (percent == 100) ApplyPlayerState(5, 5);
}

void MainWindow::EngineCodecMissing() {
  skin::ShowMessageBox(window.hwnd, "告警 :", "程序目录\\codecs\\\r\n缺少解码器请检测文件完整性 ", 10000);
  std::exit(0);
}

}  // namespace qv
