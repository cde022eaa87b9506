// What Windows offers the player outside its own window: the keyboard's media keys
// (WM_APPCOMMAND) and the taskbar button (progress and three thumbnail buttons). The rules are
// portable; the taskbar itself sits behind TaskbarSurface, so a test double can stand in for
// ITaskbarList3.
#pragma once
#include <cstdint>

namespace qv {

// What a media key asks for.
enum class MediaCommand { None, PlayPause, Play, Pause, Stop, Next, Previous, Forward, Back, VolumeUp, VolumeDown, Mute };
// The command of a WM_APPCOMMAND (GET_APPCOMMAND_LPARAM); None for the ones the player leaves.
MediaCommand MediaCommandOf(int appCommand);
// Volume keys are the player's only while it is in front; from the shell hook (another window
// in front) they stay the system's.
bool IsVolumeCommand(MediaCommand c);

enum class TaskbarProgress { None, Normal, Paused, Indeterminate };
// The thumbnail buttons, left to right; their ids are these values.
enum class ThumbButton { Previous = 0, PlayPause = 1, Next = 2 };

class TaskbarSurface {
 public:
  virtual ~TaskbarSurface() = default;
  // The three buttons, once per taskbar button; the middle one shows pause while playing.
  virtual void AddButtons(bool playing) = 0;
  virtual void UpdatePlayButton(bool playing) = 0;
  virtual void SetProgressState(TaskbarProgress state) = 0;
  virtual void SetProgressValue(std::uint64_t done, std::uint64_t total) = 0;
};

// Keeps the taskbar button in step with the engine: only changes are sent.
class TaskbarMirror {
 public:
  explicit TaskbarMirror(TaskbarSurface* surface) : surface_(surface) {}
  // Explorer made the taskbar button (at start, and again after it restarted): everything anew.
  void ButtonCreated();
  // The engine's state (EngineState codes), position and duration in ms, at every change and tick.
  void Update(int state, int positionMs, int durationMs);

 private:
  void Send(bool all);
  TaskbarSurface* surface_;
  bool created_ = false;
  bool playing_ = false;
  TaskbarProgress progress_ = TaskbarProgress::None;
  int seconds_ = 0, totalSeconds_ = 0;
  // What the surface was last told (-1: nothing yet).
  int sentPlaying_ = -1;
  int sentProgress_ = -1;
  int sentSeconds_ = -1, sentTotal_ = -1;
};

}  // namespace qv
