// The bottom bar of the main window: stop, steps, play/pause, mute, volume, the progress slider
// and time label, and the once-a-second progress refresh.
#pragma once
#include <windows.h>

#include <atomic>
#include <functional>
#include <vector>

#include "engine/PlayerEngine.h"
#include "player/layout.h"
#include "player/tracks.h"
#include "skin/skin.h"

namespace qv {

struct TransportOptions {
  HWND parent = nullptr;          // the main window
  PlayerEngine* engine = nullptr;
  // What the buttons do beyond the bar itself.
  std::function<void()> stop;
  std::function<void()> playPause;
  std::function<void()> fullScreen;
  std::function<void()> topmost;
  std::function<void()> subtitles;
  std::function<void()> tools;
  std::function<void()> menu;
  // The user changed the volume (slider, keys, wheel) or mute; the engine has it already.
  std::function<void(int volume)> volumeChanged;
  std::function<void(bool muted)> muteChanged;
  // Each second on the GUI thread, after the refresh was handed to its worker.
  std::function<void()> tick;
};

constexpr int kMaxVolume = 200;  // percent

class TransportBar {
 public:
  explicit TransportBar(TransportOptions options) : options_(std::move(options)) {}
  TransportBar(const TransportBar&) = delete;
  TransportBar& operator=(const TransportBar&) = delete;

  void Create();
  // Puts the bar's controls where the main window's layout says.
  void Place(const MainLayout& layout);

  // The step buttons: 3 s back or forward while playing, or while paused below 3 s.
  void Step(int direction);
  void ToggleMute();
  // Mute and volume as the user asked; the engine and the pictures follow.
  void SetMuted(bool muted);
  // Clamped to 0..kMaxVolume; byUser: reported through volumeChanged.
  void SetVolume(int volume, bool byUser = true);
  int Volume() const { return volume.Pos(); }
  bool Muted() const { return muted_; }

  // A media plays: its chapters become ticks on the bar and titles in the seek preview. Closed:
  // gone again.
  void MediaPlaying();
  void MediaClosed();

  void StartProgress() { progressTimer.Start(1000); }
  // Stops the refresh and waits (bounded) for a worker still asking the engine. True when none runs.
  bool StopProgress();

  skin::Slider progress;     // 进度滑块条
  skin::Label timeLabel;     // 时间标签
  skin::Button stop;         // 停止按钮
  skin::Button back;         // 左快进按钮
  skin::PictureBox playPause;  // 播放暂停按钮
  skin::Button forward;      // 右快进按钮
  skin::PictureBox mute;     // 静音按钮
  skin::Slider volume;       // 声音滑块条
  skin::PictureBox onTop;    // 前置按钮
  skin::Button subtitles;    // 字幕按钮
  skin::Button fullScreen;   // 全屏按钮
  skin::Button tools;        // 工具按钮
  skin::Button menu;         // 菜单按钮
  skin::Timer progressTimer; // 进度条时钟
  skin::Label seekTip;       // 进度预览标签: the time under the pointer, above the progress bar
  skin::PictureBox seekPicture;  // 进度预览图: the media at that time, on top of the time
  skin::Timer seekPictureTimer;  // while the preview shows: takes the engine's newest picture

 private:
  void ProgressTick();  // worker thread
  void StartProgressWorker();
  void VolumeMoved(bool byUser);
  void ShowSeekTip(int x);  // x: client pixels of the progress slider
  void HideSeekTip();
  void TakeSeekPicture();   // the engine's newest picture, when it is another one
  void PlaceSeekTip();

  MainLayout layout_;
  TransportOptions options_;
  bool muted_ = false;
  std::atomic<bool> seekDragging_{false};  // read by the progress worker
  std::atomic<bool> stopping_{false};
  std::atomic<int> workers_{0};

  std::vector<Chapter> chapters_;
  int hoverX_ = -1;            // the pointer over the bar (slider pixels), -1 when not
  int hoverMs_ = -1;           // the time under it
  int askedMs_ = -1;           // the picture last asked of the engine; -1 none (or refused)
  long long shownAskedMs_ = -1;  // the ask the picture on show answered
};

}  // namespace qv
