#include "player/loop_control.h"

#include "player/action_menu.h"
#include "player/resume.h"
#include "player/shell_win.h"

namespace qv {

namespace {
// How often the position is looked at while a loop is set: the jump back lands within this of B.
constexpr int kLoopTickMs = 20;

}  // namespace

LoopControl::LoopControl(LoopControlOptions options) : options_(std::move(options)) {}
LoopControl::~LoopControl() = default;

void LoopControl::Create() {
  repeat_ = ParseRepeat(ReadSetting("Repeat", "off"));
  shuffle_ = ReadSetting("Shuffle", "0") == "1";
  loopTimer_.onTick = [this] { LoopTick(); };
  countdownTimer_.onTick = [this] { CountdownTick(); };
}

void LoopControl::MediaOpening() {
  loop_.Clear();
  LoopChanged(AbLoop::Step::Cleared);
}

// ---- the A-B loop --------------------------------------------------------------------------------

void LoopControl::MarkLoop() {
  int state = options_.engine->GetState();
  if (state != kStatePlaying && state != kStatePaused) return;
  LoopChanged(loop_.Mark(options_.engine->GetPosition()));
}

void LoopControl::SetLoopA() {
  int state = options_.engine->GetState();
  if (state == kStatePlaying || state == kStatePaused) LoopChanged(loop_.SetA(options_.engine->GetPosition()));
}

void LoopControl::SetLoopB() {
  int state = options_.engine->GetState();
  if (state == kStatePlaying || state == kStatePaused) LoopChanged(loop_.SetB(options_.engine->GetPosition()));
}

void LoopControl::ClearLoop() {
  bool had = loop_.HasA();
  loop_.Clear();
  if (had) LoopChanged(AbLoop::Step::Cleared);
}

void LoopControl::LoopChanged(AbLoop::Step step) {
  std::vector<int> marks;
  if (loop_.HasA()) marks.push_back(loop_.A() / 1000);
  if (loop_.Active()) marks.push_back(loop_.B() / 1000);
  if (options_.progress) options_.progress->SetMarks(marks);
  if (loop_.Active())
    loopTimer_.Start(kLoopTickMs);
  else
    loopTimer_.Stop();
  if (!options_.note) return;
  switch (step) {
    case AbLoop::Step::SetA: options_.note("A-B 循环: A " + ClockText(loop_.A())); break;
    case AbLoop::Step::SetB:
      options_.note("A-B 循环: " + ClockText(loop_.A()) + " - " + ClockText(loop_.B()));
      break;
    case AbLoop::Step::Cleared: break;
    case AbLoop::Step::Refused: options_.note("A-B 循环: 太短"); break;
  }
}

void LoopControl::LoopTick() {
  if (options_.engine->GetState() != kStatePlaying) return;
  // While a seek runs the position is the target's: no second jump on top of it.
  if (options_.engine->IsSeeking()) return;
  if (std::optional<int> to = loop_.JumpAt(options_.engine->GetPosition())) options_.engine->SetPosition(*to);
}

// ---- repeat and shuffle --------------------------------------------------------------------------

void LoopControl::CycleRepeat() { SetRepeat(NextRepeat(repeat_)); }

void LoopControl::SetRepeat(RepeatMode mode) {
  repeat_ = mode;
  if (options_.saver) options_.saver->Save({{"Repeat", RepeatText(mode)}});
  if (options_.note) options_.note(RepeatNote(mode));
}

void LoopControl::ToggleShuffle() {
  shuffle_ = !shuffle_;
  orderedPaths_.clear();  // a new order from the file playing
  if (options_.saver) options_.saver->Save({{"Shuffle", shuffle_ ? "1" : "0"}});
  if (options_.note) options_.note(shuffle_ ? "随机播放 开" : "随机播放 关");
}

void LoopControl::SyncOrder(const Playlist& list) {
  if (list.Paths() == orderedPaths_ && order_.Shuffled() == shuffle_) return;
  orderedPaths_ = list.Paths();
  order_.Reset(list.Count(), list.Current(), shuffle_, static_cast<std::uint32_t>(GetTickCount()));
}

int LoopControl::NextEntry(const Playlist& list, bool byUser) {
  if (list.Count() == 0) return -1;
  if (!shuffle_) {
    if (repeat_ == RepeatMode::One && !byUser && list.Current() >= 0) return list.Current();
    int next = list.NextIndex();
    if (next < 0 && repeat_ == RepeatMode::All) next = 0;
    // Without repeat, the next file at the end only when the user wants it.
    if (!byUser && repeat_ == RepeatMode::Off && ReadSetting("AutoNext", "1") == "0") return -1;
    return next;
  }
  SyncOrder(list);
  if (!byUser && repeat_ == RepeatMode::Off && ReadSetting("AutoNext", "1") == "0") return -1;
  return order_.Next(list.Current(), repeat_, byUser);
}

int LoopControl::PreviousEntry(const Playlist& list) {
  if (!shuffle_) {
    int previous = list.PreviousIndex();
    if (previous < 0 && repeat_ == RepeatMode::All && list.Count() > 0 && list.Current() >= 0)
      previous = list.Count() - 1;
    return previous;
  }
  SyncOrder(list);
  return order_.Previous(list.Current(), repeat_);
}

// ---- after playback ------------------------------------------------------------------------------

void LoopControl::ListEnded() {
  switch (after_) {
    case AfterPlayback::Nothing: return;
    case AfterPlayback::Close:
      // After the ended media's reset has run (it waits, dispatching messages).
      skin::PostToGui([this] {
        if (options_.closePlayer) options_.closePlayer();
      });
      return;
    case AfterPlayback::Sleep:
    case AfterPlayback::Shutdown: StartCountdown(); return;
  }
}

void LoopControl::StartCountdown() {
  counting_ = after_;
  secondsLeft_ = kAfterPlaybackCountdownS;
  if (!countdown_) {
    countdown_ = std::make_unique<skin::Window>();
    skin::Window& w = *countdown_;
    w.name = "关机提示窗口";
    w.title = "QVplayer";
    w.visible = false;
    int sx = GetSystemMetrics(SM_CXSCREEN), sy = GetSystemMetrics(SM_CYSCREEN);
    w.SetBounds((sx - 360) / 2, (sy - 120) / 2, 360, 120);
    w.onClose = [this] {
      EndCountdown();  // closing the note cancels as the button does
      return false;
    };
    if (!w.Create()) {
      countdown_.reset();
      return;
    }
    countdownText_.parent = w.hwnd;
    countdownText_.name = "关机提示";
    countdownText_.align = skin::Label::Center;
    countdownText_.fontHeight = 16;
    countdownText_.SetBounds(10, 16, 340, 40);
    countdownText_.Create();
    cancel_.parent = w.hwnd;
    cancel_.name = "取消按钮";
    cancel_.text = "取消";
    cancel_.SetBounds(140, 70, 80, 30);
    cancel_.onClick = [this] { EndCountdown(); };
    cancel_.Create();
  }
  countdownText_.SetText(CountdownNote(counting_, secondsLeft_));
  countdown_->SetTopmost(true);
  countdown_->Show();
  SetForegroundWindow(countdown_->hwnd);
  countdownTimer_.Start(1000);
}

void LoopControl::CountdownTick() {
  if (--secondsLeft_ > 0) {
    countdownText_.SetText(CountdownNote(counting_, secondsLeft_));
    return;
  }
  AfterPlayback action = counting_;
  EndCountdown();
  RunPowerAction(action);
}

void LoopControl::EndCountdown() {
  countdownTimer_.Stop();
  counting_ = AfterPlayback::Nothing;
  if (countdown_) countdown_->Hide();
}

// ---- the menu ------------------------------------------------------------------------------------

void LoopControl::FillMenu(skin::PopupMenu& menu, const std::string& loopKey, const std::string& repeatKey,
                           const std::string& shuffleKey) {
  ActionMenu m(menu);
  int state = options_.engine->GetState();
  bool playable = state == kStatePlaying || state == kStatePaused;
  m.Item(loop_.HasA() ? "A 点: " + ClockText(loop_.A()) : "设置 A 点", [this] { SetLoopA(); }, loopKey, false, !playable);
  m.Item(loop_.Active() ? "B 点: " + ClockText(loop_.B()) : "设置 B 点", [this] { SetLoopB(); }, {}, false, !playable);
  m.Item("清除 A-B 循环", [this] { ClearLoop(); }, {}, false, !loop_.HasA());
  m.Separator();
  m.Item("不循环", [this] { SetRepeat(RepeatMode::Off); }, repeatKey, repeat_ == RepeatMode::Off);
  m.Item("单个循环", [this] { SetRepeat(RepeatMode::One); }, {}, repeat_ == RepeatMode::One);
  m.Item("列表循环", [this] { SetRepeat(RepeatMode::All); }, {}, repeat_ == RepeatMode::All);
  m.Item("随机播放", [this] { ToggleShuffle(); }, shuffleKey, shuffle_);
  m.Separator();
  ActionMenu after(m.Sub("播放完成后", "播放完成后菜单"));
  for (AfterPlayback a : {AfterPlayback::Nothing, AfterPlayback::Close, AfterPlayback::Sleep, AfterPlayback::Shutdown})
    after.Item(AfterPlaybackText(a), [this, a] { SetAfterPlayback(a); }, {}, after_ == a);
}

}  // namespace qv
