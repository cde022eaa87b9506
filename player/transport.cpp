#include "player/transport.h"

#include <optional>
#include <thread>

#include "skin/assets.h"
#include "web/timetext.h"

namespace qv {

namespace {
constexpr int kStepMs = 3000;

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

// A button's action, when the owner gave one.
std::function<void()> Call(const std::function<void()>& f) {
  return [f] {
    if (f) f();
  };
}
}  // namespace

void TransportBar::Create() {
  HWND parent = options_.parent;

  progress.parent = parent;
  progress.name = "进度滑块条";
  progress.SetBounds(5, 533, 990, 22);
  progress.max = progress.max2 = 100;
  progress.idle = true;
  // While dragged the engine seeks along (key frames over a stream, the last asked wins);
  // the release seeks by the usual rule.
  progress.onPress = [this] {
    seekDragging_ = true;
    options_.engine->SetConfig(aplayer::kConfigScrubbing, "1");
  };
  progress.onChange = [this] {
    if (seekDragging_) options_.engine->SetPosition(progress.Pos() * 1000);
  };
  progress.onRelease = [this] {
    seekDragging_ = false;
    options_.engine->SetConfig(aplayer::kConfigScrubbing, "0");
    int pos = progress.Pos();
    progress.SetPos2(pos);
    options_.engine->SetPosition(pos * 1000);
  };
  progress.Create();

  timeLabel.parent = parent;
  timeLabel.name = "时间标签";
  timeLabel.SetBounds(0, 551, 200, 49);
  timeLabel.fontHeight = 13;
  timeLabel.textColor = skin::color::kDimText;
  timeLabel.align = skin::Label::Center;
  timeLabel.text = "播放进度：0:0:0\\0:0:0\r\n" + DateTimeText(1, 0);
  timeLabel.Create();

  MakeGlyphButton(stop, parent, "停止按钮", "stop", 376, 560, 30, Call(options_.stop));
  MakeGlyphButton(back, parent, "左快进按钮", "back", 416, 560, 30, [this] { Step(-1); });
  MakePicture(playPause, parent, "播放暂停按钮", "play", 456, 557, 40, 40, Call(options_.playPause));
  MakeGlyphButton(forward, parent, "右快进按钮", "forward", 504, 560, 30, [this] { Step(1); });
  MakePicture(mute, parent, "静音按钮", "sound", 570, 568, 16, 16, [this] { ToggleMute(); });

  volume.parent = parent;
  volume.name = "声音滑块条";
  volume.SetBounds(595, 570, 100, 10);
  volume.max = volume.max2 = 100;
  volume.pos = volume.pos2 = 50;
  volume.onChange = [this] { VolumeMoved(true); };
  volume.Create();

  MakePicture(onTop, parent, "前置按钮", "notop", 776, 562, 25, 25, Call(options_.topmost));
  MakeGlyphButton(subtitles, parent, "字幕按钮", "subtitle", 816, 562, 25, Call(options_.subtitles));
  MakeGlyphButton(fullScreen, parent, "全屏按钮", "fullscreen", 856, 562, 25, Call(options_.fullScreen));
  MakeGlyphButton(tools, parent, "工具按钮", "tools", 896, 562, 25, Call(options_.tools));
  MakeGlyphButton(menu, parent, "菜单按钮", "menu", 936, 562, 25, Call(options_.menu));

  progressTimer.onTick = [this] {
    StartProgressWorker();
    if (options_.tick) options_.tick();
  };
}

void TransportBar::Step(int direction) {
  PlayerEngine& engine = *options_.engine;
  int state = engine.GetState();
  bool allowed = state == kStatePlaying || (state == kStatePaused && progress.Pos() < 3);
  if (!allowed) return;
  double target = static_cast<double>(engine.GetPosition()) + direction * kStepMs;
  engine.SetPosition(static_cast<int>(target));  // truncated toward zero, not clamped
}

void TransportBar::ToggleMute() {
  SetMuted(!muted_);
  if (options_.muteChanged) options_.muteChanged(muted_);
}

void TransportBar::SetMuted(bool on) {
  options_.engine->SetConfig(kConfigMute, on ? "1" : "0");
  mute.SetPicture(skin::assets::Get(on ? "muted" : "sound"));
  muted_ = on;
}

void TransportBar::SetVolume(int value, bool byUser) {
  volume.SetPos(value < 0 ? 0 : value > 100 ? 100 : value);
  VolumeMoved(byUser);
}

void TransportBar::VolumeMoved(bool byUser) {
  volume.SetPos2(volume.Pos());
  options_.engine->SetVolume(volume.Pos());
  if (byUser && options_.volumeChanged) options_.volumeChanged(volume.Pos());
}

// Runs on a worker thread: engine queries here, control writes handed to the GUI thread.
void TransportBar::ProgressTick() {
  PlayerEngine& engine = *options_.engine;
  int state = engine.GetState();
  bool active = state == kStateActive || state == kStatePlaying || state == kStatePaused;
  std::optional<int> seconds;
  std::string label;
  if (active) {
    if (!seekDragging_) seconds = static_cast<int>(engine.GetPosition() / 1000.0);
    label = "播放进度：" + engine.GetPositionText() + "\\" + engine.GetDurationText() + "\r\n" +
            DateTimeText(1, 0);
  } else {
    label = "播放进度：0:0:0\\0:0:0\r\n" + DateTimeText(1, 0);
  }
  if (stopping_) return;
  skin::PostToGui([this, seconds, label] {
    if (stopping_) return;
    if (seconds) {
      progress.SetPos(*seconds);
      progress.SetPos2(*seconds);
    }
    timeLabel.SetText(label);
  });
}

void TransportBar::StartProgressWorker() {
  if (stopping_) return;
  ++workers_;
  try {
    std::thread([this] {
      try {
        ProgressTick();
      } catch (...) {
      }
      --workers_;
    }).detach();
  } catch (...) {
    --workers_;  // no thread this second; the next tick tries again
  }
}

bool TransportBar::StopProgress() {
  stopping_ = true;
  progressTimer.Stop();
  for (int i = 0; i < 200 && workers_ > 0; ++i) Sleep(10);
  return workers_ == 0;
}

}  // namespace qv
