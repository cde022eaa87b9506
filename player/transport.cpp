// The bottom bar: stop, steps, play/pause, mute, volume, the progress slider and time label.
#include <thread>

#include "player/player.h"
#include "player/subtitle_search.h"
#include "skin/assets.h"
#include "web/timetext.h"

namespace qv {

namespace {
constexpr int kStepMs = 3000;

void Step(int direction) {
  PlayerEngine& engine = Engine();
  int state = engine.GetState();
  bool allowed = state == kEnginePlaying || (state == kEnginePaused && TheApp().main.progress.Pos() < 3);
  if (!allowed) return;
  double target = static_cast<double>(engine.GetPosition()) + direction * kStepMs;
  engine.SetPosition(static_cast<int>(target));  // truncated toward zero, not clamped
}

void ToggleMute() {
  App& app = TheApp();
  if (app.MutedFlag) {
    Engine().SetConfig(kConfigMute, "0");
    app.main.mute.SetPicture(skin::assets::Get("sound"));
    app.MutedFlag = false;
  } else {
    Engine().SetConfig(kConfigMute, "1");
    app.main.mute.SetPicture(skin::assets::Get("muted"));
    app.MutedFlag = true;
  }
}

void MakeGlyphButton(skin::Button& b, HWND parent, const char* name, const char* glyph, int x, int y,
                     int size, std::function<void()> onClick) {
  b.parent = parent;
  b.name = name;
  b.SetBounds(x, y, size, size);
  b.picture = skin::assets::Get(glyph);
  b.onClick = std::move(onClick);
  b.Create();
}

void MakePicture(skin::PictureBox& p, HWND parent, const char* name, const char* picture, int x, int y,
                 int w, int h, std::function<void()> onClick) {
  p.parent = parent;
  p.name = name;
  p.SetBounds(x, y, w, h);
  p.picture = skin::assets::Get(picture);
  p.onClick = std::move(onClick);
  p.Create();
}
}  // namespace

void CreateTransportControls() {
  App& app = TheApp();
  MainForm& m = app.main;
  HWND parent = m.window.hwnd;

  m.progress.parent = parent;
  m.progress.name = "进度滑块条";
  m.progress.SetBounds(5, 533, 990, 22);
  m.progress.max = m.progress.max2 = 100;
  m.progress.idle = true;
  m.progress.onPress = [] { TheApp().SeekDragFlag = true; };
  m.progress.onRelease = [] {
    App& a = TheApp();
    a.SeekDragFlag = false;
    int pos = a.main.progress.Pos();
    a.main.progress.SetPos2(pos);
    Engine().SetPosition(pos * 1000);
  };
  m.progress.Create();

  m.timeLabel.parent = parent;
  m.timeLabel.name = "时间标签";
  m.timeLabel.SetBounds(0, 551, 200, 49);
  m.timeLabel.fontHeight = 13;
  m.timeLabel.textColor = skin::color::kDimText;
  m.timeLabel.align = skin::Label::Center;
  m.timeLabel.text = "播放进度：0:0:0\\0:0:0\r\n" + DateTimeText(1, 0);
  m.timeLabel.Create();

  MakeGlyphButton(m.stop, parent, "停止按钮", "stop", 376, 560, 30, [] { ApplyPlayerState(5, 0); });
  MakeGlyphButton(m.back, parent, "左快进按钮", "back", 416, 560, 30, [] { Step(-1); });
  MakePicture(m.playPause, parent, "播放暂停按钮", "play", 456, 557, 40, 40, [] { TogglePlayPause(); });
  MakeGlyphButton(m.forward, parent, "右快进按钮", "forward", 504, 560, 30, [] { Step(1); });
  MakePicture(m.mute, parent, "静音按钮", "sound", 570, 568, 16, 16, [] { ToggleMute(); });

  m.volume.parent = parent;
  m.volume.name = "声音滑块条";
  m.volume.SetBounds(595, 570, 100, 10);
  m.volume.max = m.volume.max2 = 100;
  m.volume.pos = m.volume.pos2 = 50;
  m.volume.onChange = [] {
    skin::Slider& v = TheApp().main.volume;
    v.SetPos2(v.Pos());
    Engine().SetVolume(v.Pos());
  };
  m.volume.Create();

  MakePicture(m.onTop, parent, "前置按钮", "notop", 776, 562, 25, 25, [] { ToggleTopmost(); });
  MakeGlyphButton(m.subtitles, parent, "字幕按钮", "subtitle", 816, 562, 25, [] { ShowSubtitleSearch(); });
  MakeGlyphButton(m.fullScreen, parent, "全屏按钮", "fullscreen", 856, 562, 25, [] { EnterFullScreen(); });
  MakeGlyphButton(m.tools, parent, "工具按钮", "tools", 896, 562, 25, [] { TogglePluginPanel(); });
  MakeGlyphButton(m.menu, parent, "菜单按钮", "menu", 936, 562, 25, [] { PopMainMenu(); });

  m.progressTimer.onTick = [] { StartProgressWorker(); };
}

void TogglePlayPause() {
  App& app = TheApp();
  PlayerEngine& engine = Engine();
  int state = engine.GetState();
  if (state != kEnginePlaying && state != kEnginePaused) return;
  if (app.PausedByUser) {
    engine.Play();
    app.main.playPause.SetPicture(skin::assets::Get("pause"));
    app.PausedByUser = false;
  } else {
    app.PausedByUser = true;
    engine.Pause();
    app.main.playPause.SetPicture(skin::assets::Get("play"));
  }
}

// Runs on a worker thread: engine queries here, control writes handed to the GUI thread.
void ProgressTick() {
  App& app = TheApp();
  PlayerEngine& engine = Engine();
  int state = engine.GetState();
  bool active = state == kEngineActive || state == kEnginePlaying || state == kEnginePaused;
  std::optional<int> seconds;
  std::string label;
  if (active) {
    if (!app.SeekDragFlag) seconds = static_cast<int>(engine.GetPosition() / 1000.0);
    label = "播放进度：" + engine.GetPositionText() + "\\" + engine.GetDurationText() + "\r\n" +
            DateTimeText(1, 0);
  } else {
    label = "播放进度：0:0:0\\0:0:0\r\n" + DateTimeText(1, 0);
  }
  if (app.shuttingDown) return;
  skin::PostToGui([seconds, label] {
    App& a = TheApp();
    if (a.shuttingDown) return;
    if (seconds) {
      a.main.progress.SetPos(*seconds);
      a.main.progress.SetPos2(*seconds);
    }
    a.main.timeLabel.SetText(label);
  });
}

void StartProgressWorker() {
  App& app = TheApp();
  if (app.shuttingDown) return;
  ++app.progressWorkers;
  try {
    std::thread([] {
      try {
        ProgressTick();
      } catch (...) {
      }
      --TheApp().progressWorkers;
    }).detach();
  } catch (...) {
    --app.progressWorkers;  // no thread this second; the next tick tries again
  }
}

}  // namespace qv
