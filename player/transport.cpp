#include "player/transport.h"

#include <optional>
#include <thread>

#include "aplayer/video/thumbnail_parts.h"
#include "skin/assets.h"
#include "web/timetext.h"

namespace qv {

namespace {
constexpr int kStepMs = 3000;
constexpr int kSeekPicturePollMs = 40;  // the engine makes pictures on its own; we look this often

// About how wide a time box text draws at 96 DPI (the tip's 13 px font): two-byte characters
// count as wide ones.
int TipTextWidth(const std::string& gbk) {
  int w = 16;
  for (size_t i = 0; i < gbk.size(); ++i) {
    if (static_cast<unsigned char>(gbk[i]) >= 0x81 && i + 1 < gbk.size()) {
      w += 13;
      ++i;
    } else {
      w += 7;
    }
  }
  return w;
}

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
  // Holds its own copy of the action, so a button without one can be clicked and does nothing.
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
  progress.onHoverEnd = [this] { HideSeekTip(); };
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

  seekPicture.parent = parent;
  seekPicture.name = "进度预览图";
  seekPicture.visible = false;
  seekPicture.Create();
  seekPictureTimer.onTick = [this] { TakeSeekPicture(); };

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
  HideSeekTip();
}

void TransportBar::ShowSeekTip(int x) {
  // Only over media with a length: the idle bar has no times to preview.
  if (progress.idle || progress.Max() <= 0 || !seekTip.hwnd) {
    HideSeekTip();
    return;
  }
  hoverX_ = x;
  int ms = progress.ValueAt(x) * 1000;
  if (ms != hoverMs_) {
    hoverMs_ = ms;
    // The engine refuses what it cannot make (no picture track, a network address it may not
    // read): the time box stays alone then. It never makes us wait.
    if (ms != askedMs_) askedMs_ = options_.engine->SetConfig(aplayer::kConfigThumbnailAsk, std::to_string(ms)) ? ms : -1;
    if (askedMs_ >= 0 && !seekPictureTimer.Running()) seekPictureTimer.Start(kSeekPicturePollMs);
  }
  PlaceSeekTip();
  TakeSeekPicture();
}

void TransportBar::PlaceSeekTip() {
  if (hoverX_ < 0) return;
  std::string text = TimeText(hoverMs_);
  // The chapter the time lies in, beside the time.
  for (auto it = chapters_.rbegin(); it != chapters_.rend(); ++it) {
    if (it->startMs <= hoverMs_) {
      if (!it->title.empty()) text += "  " + it->title;
      break;
    }
  }
  seekTip.SetText(text);
  int dpi = skin::Dpi(seekTip.hwnd);
  skin::PictureRef picture = seekPicture.GetPicture();
  bool withPicture = picture && shownAskedMs_ >= 0;
  SeekPreviewBoxes b = PlaceSeekPreview(layout_, layout_.progress.x + hoverX_, dpi,
                                        ScaleToDpi(TipTextWidth(text), dpi), withPicture ? picture->width : 0,
                                        withPicture ? picture->height : 0);
  seekTip.SetPixelBounds(b.label.x, b.label.y, b.label.w, b.label.h);
  // Above the video window, which was placed in the window after the bar.
  SetWindowPos(seekTip.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  seekTip.Show();
  if (withPicture) {
    seekPicture.SetPixelBounds(b.picture.x, b.picture.y, b.picture.w, b.picture.h);
    SetWindowPos(seekPicture.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    seekPicture.Show();
  } else {
    seekPicture.Hide();
  }
}

void TransportBar::TakeSeekPicture() {
  if (hoverX_ < 0 || askedMs_ < 0) return;
  aplayer::ThumbnailPicture p;
  if (!aplayer::ParseThumbnailText(options_.engine->GetConfig(aplayer::kConfigThumbnail), &p)) return;
  if (p.askedMs == shownAskedMs_) return;
  skin::PictureRef picture = skin::Picture::FromBgra(p.bgra.data(), p.width, p.height, "thumbnail");
  if (!picture) return;
  // An older ask's picture still shows the pointer's neighbourhood until the newest one comes.
  shownAskedMs_ = p.askedMs;
  seekPicture.SetPicture(picture);
  PlaceSeekTip();
}

void TransportBar::HideSeekTip() {
  hoverX_ = hoverMs_ = -1;
  seekPictureTimer.Stop();
  seekTip.Hide();
  seekPicture.Hide();
}

void TransportBar::MediaPlaying() {
  chapters_ = ParseChapters(options_.engine->GetConfig(aplayer::kConfigChapters));
  std::vector<int> ticks;
  for (const Chapter& c : chapters_) ticks.push_back(c.startMs / 1000);
  progress.SetTicks(std::move(ticks));
}

void TransportBar::MediaClosed() {
  chapters_.clear();
  progress.SetTicks({});
  // The next media's pictures are its own.
  askedMs_ = -1;
  shownAskedMs_ = -1;
  seekPicture.SetPicture(nullptr);
  HideSeekTip();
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

// Does not report to the owner; ToggleMute does that after the change.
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
    // Left empty during a drag, so the slider stays under the pointer while the label still
    // updates. Whole seconds are cut, not rounded: 61999 ms shows 61.
    if (!seekDragging_) seconds = static_cast<int>(engine.GetPosition() / 1000.0);
    label = "播放进度：" + engine.GetPositionText() + "\\" + engine.GetDurationText() + "\r\n" +
            DateTimeText(1, 0);
  } else {
    label = "播放进度：0:0:0\\0:0:0\r\n" + DateTimeText(1, 0);
  }
  if (stopping_) return;
  skin::PostToGui([this, seconds, label] {
    // Asked again here, because StopProgress may have run between the post and this call.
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
  // Counted before the thread exists, so StopProgress cannot see 0 while one is about to start.
  ++workers_;
  try {
    std::thread([this] {
      // An exception leaving a thread ends the program; caught here, it also cannot skip the count
      // down.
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
  // Set before the wait, so no new worker starts and posted updates drop out. The wait is at most
  // 200 times 10 ms, about 2 s. On false a worker still uses this object, so it must not be
  // destroyed yet.
  stopping_ = true;
  progressTimer.Stop();
  for (int i = 0; i < 200 && workers_ > 0; ++i) Sleep(10);
  return workers_ == 0;
}

}  // namespace qv
