// LoopControl: the A-B loop (marks on the progress bar), repeat one / repeat all, shuffle, and
// what happens once the list has played out (nothing, close, or sleep / shut down after a note
// that counts 30 s down and cancels). Repeat and shuffle are kept in QVplayer.ini; the
// after-playback choice lasts until the player closes.
#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/PlayerEngine.h"
#include "player/playlist.h"
#include "player/repeat.h"
#include "player/settings.h"
#include "skin/skin.h"

namespace qv {

struct LoopControlOptions {
  PlayerEngine* engine = nullptr;
  SettingsSaver* saver = nullptr;
  skin::Slider* progress = nullptr;   // the marks of the loop go here (whole seconds)
  std::function<void(const std::string&)> note;  // a short note over the picture
  std::function<void()> closePlayer;
};

class LoopControl {
 public:
  explicit LoopControl(LoopControlOptions options);
  ~LoopControl();
  LoopControl(const LoopControl&) = delete;
  LoopControl& operator=(const LoopControl&) = delete;

  void Create();  // reads Repeat and Shuffle
  void MediaOpening();  // a new file: its loop is gone

  // The loop key: A, then B, then cleared; the menu's three entries.
  void MarkLoop();
  void SetLoopA();
  void SetLoopB();
  void ClearLoop();
  void CycleRepeat();
  void SetRepeat(RepeatMode mode);
  void ToggleShuffle();
  void SetAfterPlayback(AfterPlayback a) { after_ = a; }

  // The entry to play after the current one of `list`; -1 none. byUser: the Next key.
  int NextEntry(const Playlist& list, bool byUser);
  int PreviousEntry(const Playlist& list);
  // A file played to its end and nothing follows.
  void ListEnded();

  // The 循环 submenu of the right-click menu.
  void FillMenu(skin::PopupMenu& menu, const std::string& loopKey, const std::string& repeatKey,
                const std::string& shuffleKey);

  RepeatMode Repeat() const { return repeat_; }
  bool Shuffle() const { return shuffle_; }
  const AbLoop& Loop() const { return loop_; }

 private:
  void LoopChanged(AbLoop::Step step);
  void LoopTick();
  void SyncOrder(const Playlist& list);
  void StartCountdown();
  void CountdownTick();
  void EndCountdown();

  LoopControlOptions options_;
  AbLoop loop_;
  skin::Timer loopTimer_;
  RepeatMode repeat_ = RepeatMode::Off;
  bool shuffle_ = false;
  PlayOrder order_;
  std::vector<std::wstring> orderedPaths_;  // the list the order was made for
  AfterPlayback after_ = AfterPlayback::Nothing;
  AfterPlayback counting_ = AfterPlayback::Nothing;  // the action the note counts down to
  int secondsLeft_ = 0;
  skin::Timer countdownTimer_;
  std::unique_ptr<skin::Window> countdown_;  // 关机提示窗口
  skin::Label countdownText_;                // 关机提示
  skin::Button cancel_;                      // 取消按钮
};

}  // namespace qv
