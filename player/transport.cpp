#include "player/transport.h"

#include <optional>
#include <thread>

#include "skin/assets.h"
#include "web/timetext.h"

namespace qv {

namespace {
constexpr int kStepMs = 3000;

// Placed later, by Place.
void MakeGlyphButton(skin::Button& b, HWND parent, const char* name, const char* glyph, std::function<void()> onClick) {
  b.parent = parent;
  b.name = name;
  b.picture = skin::assets::Get(glyph);
  b.onClick = std::move(onClick);
  b.Create();
}

void MakePicture(skin::PictureBox& p, HWND parent, const char* name, const char* picture,
                 std::function<void()> onClick) {
  p.parent = parent;
  p.name = name;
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
  progress.onHover = [this](int x) { ShowSeekTip(x); };
  progress.onHoverEnd = [this] { seekTip.Hide(); };
  progress.Create();

  timeLabel.parent = parent;
  timeLabel.name = "时间标签";
  timeLabel.fontHeight = 13;
  timeLabel.textColor = skin::color::kDimText;
  timeLabel.align = skin::Label::Center;
  timeLabel.text = "播放进度：0:0:0\\0:0:0\r\n" + DateTimeText(1, 0);
  timeLabel.Create();

  MakeGlyphButton(stop, parent, "停止按钮", "stop", Call(options_.stop));
  MakeGlyphButton(back, parent, "左快进按钮", "back", [this] { Step(-1); });
  MakePicture(playPause, parent, "播放暂停按钮", "play", Call(options_.playPause));
  MakeGlyphButton(forward, parent, "右快进按钮", "forward", [this] { Step(1); });
  MakePicture(mute, parent, "静音按钮", "sound", [this] { ToggleMute(); });

  volume.parent = parent;
  volume.name = "声音滑块条";
  // Up to 200 %: above 100 the engine's limiter keeps it from clipping. The tick shows 100.
  volume.max = volume.max2 = kMaxVolume;
  volume.pos = volume.pos2 = 50;
  volume.marks = {100};
  volume.onChange = [this] { VolumeMoved(true); };
  volume.Create();

  MakePicture(onTop, parent, "前置按钮", "notop", Call(options_.topmost));
  MakeGlyphButton(subtitles, parent, "字幕按钮", "subtitle", Call(options_.subtitles));
  MakeGlyphButton(fullScreen, parent, "全屏按钮", "fullscreen", Call(options_.fullScreen));
  MakeGlyphButton(tools, parent, "工具按钮", "tools", Call(options_.tools));
  MakeGlyphButton(menu, parent, "菜单按钮", "menu", Call(options_.menu));

  seekTip.parent = parent;
  seekTip.name = "进度预览标签";
  seekTip.visible = false;
  seekTip.opaque = true;
  seekTip.fontHeight = 13;
  seekTip.align = skin::Label::Center;
  seekTip.Create();

  progressTimer.onTick = [this] {
    StartProgressWorker();
    if (options_.tick) options_.tick();
  };
}

void TransportBar::Place(const MainLayout& l) {
  layout_ = l;
  auto put = [](skin::Control& c, const Box& b) { c.SetPixelBounds(b.x, b.y, b.w, b.h); };
  put(progress, l.progress);
  put(timeLabel, l.timeLabel);
  put(stop, l.stop);
  put(back, l.back);
  put(playPause, l.playPause);
  put(forward, l.forward);
  put(mute, l.mute);
  put(volume, l.volume);
  put(onTop, l.onTop);
  put(subtitles, l.subtitles);
  put(fullScreen, l.fullScreen);
  put(tools, l.tools);
  put(menu, l.menu);
  seekTip.Hide();
}

void TransportBar::ShowSeekTip(int x) {
  // Only over media with a length: the idle bar has no times to preview.
  if (progress.idle || progress.Max() <= 0 || !seekTip.hwnd) {
    seekTip.Hide();
    return;
  }
  seekTip.SetText(TimeText(progress.ValueAt(x) * 1000));
  Box b = SeekTipBox(layout_, layout_.progress.x + x, skin::Dpi(seekTip.hwnd));
  seekTip.SetPixelBounds(b.x, b.y, b.w, b.h);
  // Above the video window, which was placed in the window after the bar.
  SetWindowPos(seekTip.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  seekTip.Show();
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
  volume.SetPos(value < 0 ? 0 : value > kMaxVolume ? kMaxVolume : value);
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
