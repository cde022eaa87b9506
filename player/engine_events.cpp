// The engine's callbacks and the captions and control states they lead to.
#include "engine/pumping_wait.h"
#include "player/hotkeys.h"
#include "player/player.h"
#include "player/title_text.h"
#include "skin/assets.h"

namespace qv {

static void MessageCallbackBody(int message);

void SetCaption(const std::string& caption) { TheApp().main.frame.SetCaption(caption); }

void ApplyPlayerState(int oldState, int newState) {
  App& app = TheApp();
  PlayerEngine& engine = Engine();
  if (newState == kEngineOpening) SetCaption("KDplayer   正在打开请等待...");
  if (newState == kEnginePlaying) {
    MainForm& m = app.main;
    // Playing now: a pause of the previous media must not swallow the next press of play/pause.
    app.PausedByUser = false;
    m.progress.SetIdle(false);
    m.playPause.SetPicture(skin::assets::Get("pause"));
    int seconds = static_cast<int>(engine.GetDuration() / 1000.0);
    m.progress.SetMax(seconds);
    m.progress.SetMax2(seconds);
    int volume = engine.GetVolume();
    m.volume.SetPos(volume);
    m.volume.SetPos2(volume);
    app.open.window.Hide();
    // Playback started from the player's own window: Space should reach the video at once.
    HWND video = app.video.window.hwnd;
    HWND top = app.FullScreenFlag ? video : app.main.window.hwnd;
    if (GetActiveWindow() == top) {
      if (GetFocus() != video)
        SetFocus(video);
      else
        VideoWindowActivated(true);  // a reset released the key while the focus stayed
    }
    // Whole characters only: half of a two-byte character would show as garbage.
    SetCaption("KDplayer   正在播放:" + TextHeadBytes(app.CurrentTitle, kCaptionTitleBytes));
    return;
  }
  if (oldState == kEngineOpening && newState == kEngineIdle) {
    SetCaption("KDplayer   打开失败...");
    ResetPlayback();
  } else if (newState == kEngineIdle || newState == kEngineClosing) {
    ResetPlayback();
    SetCaption("QVplayer");
  }
}

void ResetPlayback() {
  App& app = TheApp();
  Engine().Close();
  app.main.progress.SetIdle(true);
  app.main.progress.SetPos(0);
  app.main.progress.SetPos2(0);
  app.main.playPause.SetPicture(skin::assets::Get("play"));
  PumpingWait(1000);
  app.open.window.Show();
  ReleaseWindowHotKey(app.video.window.hwnd, "播放");
}

// The engine calls these through a C interface: nothing may escape them.
template <typename F>
void Guarded(F&& body) {
  try {
    body();
  } catch (...) {
  }
}

void WINAPI EngineMessageCallback(int message, int, int) {
  Guarded([&] { MessageCallbackBody(message); });
}

static void MessageCallbackBody(int message) {
  if (message == WM_LBUTTONDOWN) {
    // A click in the picture makes the video window the one Space talks to.
    HWND video = TheApp().video.window.hwnd;
    if (video && GetFocus() != video) SetFocus(video);
  }
  if (message != WM_LBUTTONDBLCLK) return;
  if (TheApp().FullScreenFlag)
    LeaveFullScreen();
  else
    EnterFullScreen();
}

void WINAPI EngineStateCallback(int oldState, int newState) {
  Guarded([&] { ApplyPlayerState(oldState, newState); });
}

void WINAPI EngineBufferCallback(int percent) {
  Guarded([&] {
    SetCaption("KDplayer      加载中 " + std::to_string(percent) + "%");
    if (percent == 100) ApplyPlayerState(5, 5);
  });
}

void WINAPI EngineCodecCallback(const char*) {
  Guarded([] {
    skin::ShowMessageBox(TheApp().main.window.hwnd, "告警 :",
                         "程序目录\\codecs\\\r\n缺少解码器请检测文件完整性 ", 10000);
  });
  EndProgram(0);
}

}  // namespace qv
