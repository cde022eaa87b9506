/*
 * Turns media-key codes into player commands and keeps the taskbar button in step with the engine.
 * Update works out the wanted picture from the engine's state and times, and Send compares it with
 * what the surface was last told and passes on the differences. Until ButtonCreated has run,
 * Update only stores that picture; ButtonCreated then sends it whole.
 */
#include "player/shell_controls.h"

namespace qv {

namespace {
// WM_APPCOMMAND codes (winuser.h), kept here so the rules build without <windows.h>.
enum : int {
  kVolumeMute = 8, kVolumeDown = 9, kVolumeUp = 10, kNextTrack = 11, kPreviousTrack = 12, kMediaStop = 13,
  kPlayPause = 14, kMediaPlay = 46, kMediaPause = 47, kFastForward = 49, kRewind = 50,
};
// Engine states (aplayer/engine_ids.h).
constexpr int kPaused = 3, kPlaying = 5;
}  // namespace

MediaCommand MediaCommandOf(int appCommand) {
  switch (appCommand) {
    case kPlayPause: return MediaCommand::PlayPause;
    case kMediaPlay: return MediaCommand::Play;
    case kMediaPause: return MediaCommand::Pause;
    case kMediaStop: return MediaCommand::Stop;
    case kNextTrack: return MediaCommand::Next;
    case kPreviousTrack: return MediaCommand::Previous;
    case kFastForward: return MediaCommand::Forward;
    case kRewind: return MediaCommand::Back;
    case kVolumeUp: return MediaCommand::VolumeUp;
    case kVolumeDown: return MediaCommand::VolumeDown;
    case kVolumeMute: return MediaCommand::Mute;
    default: return MediaCommand::None;
  }
}

bool IsVolumeCommand(MediaCommand c) {
  return c == MediaCommand::VolumeUp || c == MediaCommand::VolumeDown || c == MediaCommand::Mute;
}

void TaskbarMirror::ButtonCreated() {
  created_ = true;
  Send(true);
}

// An engine state other than playing or paused clears the progress. With 61500 ms of 60000 ms, the
// seconds come to 61 and are held at the total of 60.
void TaskbarMirror::Update(int state, int positionMs, int durationMs) {
  playing_ = state == kPlaying;
  if (state == kPlaying)
    progress_ = durationMs > 0 ? TaskbarProgress::Normal : TaskbarProgress::Indeterminate;  // a live stream: no end
  else if (state == kPaused)
    progress_ = durationMs > 0 ? TaskbarProgress::Paused : TaskbarProgress::Indeterminate;
  else
    progress_ = TaskbarProgress::None;
  // Whole seconds, so ticks within the same second leave Send nothing new to pass on.
  seconds_ = positionMs > 0 ? positionMs / 1000 : 0;
  totalSeconds_ = durationMs > 0 ? durationMs / 1000 : 0;
  if (seconds_ > totalSeconds_) seconds_ = totalSeconds_;
  Send(false);
}

void TaskbarMirror::Send(bool all) {
  // Before Explorer has made the button, the taskbar takes nothing.
  if (!created_ || !surface_) return;
  if (all) {
    surface_->AddButtons(playing_);
    sentPlaying_ = playing_;
    // No state or second count equals -1, so the checks below send both again to the new button,
    // which knows nothing of the old one.
    sentProgress_ = sentSeconds_ = sentTotal_ = -1;
  } else if (sentPlaying_ != static_cast<int>(playing_)) {
    surface_->UpdatePlayButton(playing_);
    sentPlaying_ = playing_;
  }
  if (sentProgress_ != static_cast<int>(progress_)) {
    surface_->SetProgressState(progress_);
    sentProgress_ = static_cast<int>(progress_);
    // A changed state forgets the last value, so a pause at second 12 sends 12 again although the
    // second is the same.
    sentSeconds_ = sentTotal_ = -1;
  }
  // A value would turn "none" or "indeterminate" back into a bar.
  bool bar = progress_ == TaskbarProgress::Normal || progress_ == TaskbarProgress::Paused;
  if (bar && (sentSeconds_ != seconds_ || sentTotal_ != totalSeconds_)) {
    surface_->SetProgressValue(static_cast<std::uint64_t>(seconds_), static_cast<std::uint64_t>(totalSeconds_));
    sentSeconds_ = seconds_;
    sentTotal_ = totalSeconds_;
  }
}

}  // namespace qv
