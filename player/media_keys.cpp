// The player in Windows beyond its window: the keyboard's media keys (WM_APPCOMMAND while the
// player is in front, the shell hook's copy while another window is), the taskbar button's
// progress and thumbnail buttons, and the loop and sound controls behind their keys and menus.
#include <windowsx.h>

#include "player/main_window.h"
#include "player/shell_win.h"

namespace qv {

namespace {
constexpr int kVolumeKeyStep = 5;
}  // namespace

void MainWindow::CreateShellControls() {
  LoopControlOptions l;
  l.engine = engine_.get();
  l.saver = &saver_;
  l.progress = &transport->progress;
  l.note = [this](const std::string& text) { viewer->Note(text); };
  l.closePlayer = [this] { window.Close(); };
  loops = std::make_unique<LoopControl>(std::move(l));
  loops->Create();

  SoundControlOptions s;
  s.engine = engine_.get();
  s.saver = &saver_;
  s.note = [this](const std::string& text) { viewer->Note(text); };
  sound = std::make_unique<SoundControl>(std::move(s));
  sound->Create();

  taskbar_ = std::make_unique<TaskbarMirror>(nullptr);
  // Commands from other windows that nobody took (another window in front): the media keys.
  if (RegisterShellHookWindow(window.hwnd)) shellHookMessage_ = RegisterWindowMessageW(L"SHELLHOOK");
}

bool MainWindow::ShellMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg == TaskbarButtonCreatedMessage()) {
    // The first time, or Explorer restarted: the button (and its buttons) are new.
    if (!taskbarSurface_) {
      taskbarSurface_ = MakeTaskbarSurface(window.hwnd);
      taskbar_ = std::make_unique<TaskbarMirror>(taskbarSurface_.get());
    }
    UpdateTaskbar();  // the state first: the new button starts from it
    taskbar_->ButtonCreated();
    result = 0;
    return true;
  }
  if (msg == WM_COMMAND && taskbarSurface_) {
    switch (ThumbButtonClicked(wp)) {
      case static_cast<int>(ThumbButton::Previous): MediaKey(MediaCommand::Previous); break;
      case static_cast<int>(ThumbButton::PlayPause): MediaKey(MediaCommand::PlayPause); break;
      case static_cast<int>(ThumbButton::Next): MediaKey(MediaCommand::Next); break;
      default: return false;
    }
    result = 0;
    return true;
  }
  if (msg == WM_APPCOMMAND) {
    MediaCommand c = MediaCommandOf(GET_APPCOMMAND_LPARAM(lp));
    if (c == MediaCommand::None) return false;  // the system's (browser keys and such)
    MediaKey(c);
    result = TRUE;
    return true;
  }
  if (shellHookMessage_ && msg == shellHookMessage_ && wp == HSHELL_APPCOMMAND) {
    MediaCommand c = MediaCommandOf(GET_APPCOMMAND_LPARAM(lp));
    // The volume keys stay the system's while another window is in front.
    if (c == MediaCommand::None || IsVolumeCommand(c)) return false;
    MediaKey(c);
    result = TRUE;
    return true;
  }
  return false;
}

void MainWindow::MediaKey(MediaCommand c) {
  if (shuttingDown_) return;
  int state = engine_->GetState();
  switch (c) {
    case MediaCommand::PlayPause: TogglePlayPause(); break;
    case MediaCommand::Play:
      if (state == kStatePaused && pausedByUser_) TogglePlayPause();
      break;
    case MediaCommand::Pause:
      if (state == kStatePlaying && !pausedByUser_) TogglePlayPause();
      break;
    case MediaCommand::Stop:
      if (viewer) viewer->UserStopped();
      ApplyPlayerState(kStatePlaying, kStateIdle);
      break;
    case MediaCommand::Next: viewer->Act(KeyAction::Next); break;
    case MediaCommand::Previous: viewer->Act(KeyAction::Previous); break;
    case MediaCommand::Forward: transport->Step(1); break;
    case MediaCommand::Back: transport->Step(-1); break;
    case MediaCommand::VolumeUp: transport->SetVolume(transport->Volume() + kVolumeKeyStep); break;
    case MediaCommand::VolumeDown: transport->SetVolume(transport->Volume() - kVolumeKeyStep); break;
    case MediaCommand::Mute: transport->ToggleMute(); break;
    case MediaCommand::None: break;
  }
}

void MainWindow::UpdateTaskbar() {
  if (!taskbar_) return;
  // From what the bar shows (the progress worker keeps it): no engine call on this thread.
  const skin::Slider& p = transport->progress;
  int state = engineState_;
  if (state == kStatePlaying && pausedByUser_) state = kStatePaused;
  taskbar_->Update(state, p.Pos() * 1000, p.Max() * 1000);
}

}  // namespace qv
