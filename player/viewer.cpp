#include "player/viewer.h"

#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "player/info_panel.h"
#include "player/playlist_file.h"
#include "player/playlist_panel.h"
#include "player/title_text.h"
#include "player/tracks.h"

namespace qv {

namespace {
constexpr int kNoteMs = 2000;
constexpr int kSampleMs = 250;
// The last position sample this close to the end counts as played to the end.
constexpr int kEndSlackMs = 1500;

std::string FolderOf(const std::wstring& path) {
  std::size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::string() : skin::Gbk(path.substr(0, slash));
}

// A name made safe for a file name: no folder separators or other characters Windows refuses.
std::wstring FileNamePart(std::wstring name) {
  // For example "a?b. " becomes "a_b": the question mark is replaced, and trailing dots and spaces
  // go because Windows does not keep them at the end of a name.
  for (wchar_t& c : name)
    if (c < 32 || wcschr(L"\\/:*?\"<>|", c)) c = L'_';
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
  return name.empty() ? L"QVplayer" : name;
}

std::wstring PicturesFolder() {
  wchar_t path[MAX_PATH] = {};
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_MYPICTURES | CSIDL_FLAG_CREATE, nullptr, 0, path))) return path;
  return std::wstring();
}
}  // namespace

Viewer::Viewer(ViewerOptions options) : options_(std::move(options)) {}
Viewer::~Viewer() = default;

void Viewer::Create() {
  SettingValues keys = ReadSettingSection("Keys");
  keysInFile_ = !keys.empty();
  keys_.Apply(keys);
  deinterlace_ = DeinterlaceSetting(ReadSetting("Deinterlace", "auto"));
  resume_.Load(ReadSettingSection("Resume"));
  recent_.Load(ReadSettingSection("Recent"));

  note_.parent = options_.video;
  note_.name = "屏幕提示";
  note_.fontHeight = 18;
  note_.visible = false;
  note_.SetBounds(16, 12, 460, 30);
  note_.Create();
  noteTimer_.onTick = [this] {
    noteTimer_.Stop();
    note_.Hide();
    note_.SetText(std::string());
  };
  sampleTimer_.onTick = [this] { SampleTick(); };
  nextTimer_.onTick = [this] {
    // The ended media's last state report (idle) resets the window and closes the engine: the
    // next file must come after it. A report that never comes holds it up 3 s at most.
    bool settled = idleSeen_ && !(options_.settling && options_.settling());
    if (!settled && ++nextWaits_ < 30) return;
    nextTimer_.Stop();
    // Something else opened meanwhile wins.
    if (!Playable() && options_.engine->GetState() != kStateOpening) PlayIndex(nextIndex_, 1);
  };
}

// ---- the file playing ------------------------------------------------------------------------

bool Viewer::Playable() const {
  int state = options_.engine->GetState();
  return state == kStatePlaying || state == kStatePaused;
}

// The engine is asked only while playing or paused. A duration of 0 or less, or a negative
// position, leaves the last good value standing, because closing has to work from these samples.
void Viewer::SampleTick() {
  if (!Playable()) return;
  int position = options_.engine->GetPosition();
  int duration = options_.engine->GetDuration();
  if (duration > 0) durationMs_ = duration;
  if (position >= 0) lastPositionMs_ = position;
}

// Records the file once: the key is emptied here, so a second call, such as MediaClosed after
// BeforeOpen, finds nothing to do.
void Viewer::LeaveCurrent(bool ended) {
  if (currentKey_.empty()) return;
  if (durationMs_ <= 0) {
    currentKey_.clear();  // it never played (the open failed): what was kept of it stays
    return;
  }
  // A finished file is forgotten so that it starts from the beginning next time; one left midway
  // hands over its last sampled position.
  if (ended)
    resume_.Forget(currentKey_);
  else
    resume_.Leave(currentKey_, lastPositionMs_, durationMs_);
  currentKey_.clear();
  SaveLists();
}

void Viewer::BeforeOpen() {
  // Order matters: stopping nextTimer_ first drops a pending move to the next file, the sample
  // needs the old file still in the engine, and LeaveCurrent stores what the sample read.
  nextTimer_.Stop();
  SampleTick();
  LeaveCurrent(false);
  currentPath_.clear();
  sampleTimer_.Stop();
}

void Viewer::FileChosen(const std::wstring& path) {
  std::size_t slash = path.find_last_of(L'\\');
  std::vector<std::wstring> files;
  if (slash != std::wstring::npos) files = MediaFilesOf(path.substr(0, slash));
  playlist_.SetSorted(std::move(files), path, &ExplorerLess);
  RefreshPlaylistPanel();
}

void Viewer::OpenList(const std::vector<std::wstring>& paths, const std::vector<std::wstring>& titles,
                      const std::string& note) {
  if (paths.empty()) {
    Note(note.empty() ? "列表中没有可播放的文件" : note);
    return;
  }
  playlist_.Set(paths, 0);
  playlist_.SetTitles(titles);
  RefreshPlaylistPanel();
  if (!note.empty()) Note(note);
  PlayIndex(0, 1);
}

void Viewer::FileOpening(const std::wstring& path) {
  currentPath_ = path;
  // The key is the text form the engine can open; a path that has none is keyed by its plain GBK
  // text.
  currentKey_ = EnginePathText(path);
  if (currentKey_.empty()) currentKey_ = skin::Gbk(path);
  justOpened_ = true;
  userStopped_ = false;
  // A duration of 0 marks the file as not yet played; LeaveCurrent then records no position for
  // it.
  lastPositionMs_ = durationMs_ = 0;
  recent_.Add(currentKey_);
  SaveLists();
}

void Viewer::Playing() {
  sampleTimer_.Start(kSampleMs);
  if (!justOpened_) return;
  justOpened_ = false;
  // Each media starts at the engine's defaults: normal speed, no delays, its own aspect.
  speed_ = 1.0;
  subtitleDelay_ = audioDelay_ = 0;
  aspect_ = "auto";
  zoom_ = false;
  Text tagged = TagTitle(options_.engine->GetConfig(aplayer::kConfigTags));
  if (!tagged.empty() && !currentPath_.empty()) {
    tagTitles_[currentPath_] = tagged;
    RefreshPlaylistPanel();
  }
  if (currentKey_.empty()) return;
  if (std::optional<int> at = resume_.Find(currentKey_)) {
    options_.engine->SetPosition(*at);
    lastPositionMs_ = *at;
    Note(ResumeNote(*at));
  }
}

// Must come before MediaClosed, which may otherwise take a stop near the end for the natural end.
// FileOpening clears the mark.
void Viewer::UserStopped() { userStopped_ = true; }

void Viewer::MediaClosed(int newState) {
  if (newState == kStateIdle) idleSeen_ = true;
  sampleTimer_.Stop();
  if (currentKey_.empty()) return;
  bool ended = !userStopped_ && durationMs_ > 0 && lastPositionMs_ + kEndSlackMs >= durationMs_;
  LeaveCurrent(ended);
  if (!ended) return;
  int next = NextEntry(false);
  if (next < 0) {
    if (options_.listEnded) options_.listEnded();
    return;
  }
  // After the reset of the ended media has run its course (it waits, dispatching messages).
  nextIndex_ = next;
  idleSeen_ = newState == kStateIdle;
  nextWaits_ = 0;
  nextTimer_.Start(100);
}

int Viewer::NextEntry(bool byUser) const {
  if (options_.nextEntry) return options_.nextEntry(playlist_, byUser);
  return byUser || ReadSetting("AutoNext", "1") != "0" ? playlist_.NextIndex() : -1;
}

int Viewer::PreviousEntry() const {
  return options_.previousEntry ? options_.previousEntry(playlist_) : playlist_.PreviousIndex();
}

// Call it while the engine still holds the file, as the sample comes from there. The lists are
// only handed to the saver here; SettingsSaver::Flush is what waits for the disk.
void Viewer::Shutdown() {
  SampleTick();
  LeaveCurrent(false);
}

void Viewer::SaveLists() {
  if (!options_.saver) return;
  options_.saver->SaveSection("Recent", recent_.Entries());
  options_.saver->SaveSection("Resume", resume_.Entries());
  // The defaults are written once, so users find the section to change.
  if (!keysInFile_) {
    options_.saver->SaveSection("Keys", keys_.Entries());
    keysInFile_ = true;
  }
}

// ---- the list --------------------------------------------------------------------------------

void Viewer::PlayIndex(int index, int step) {
  if (index < 0 || index >= playlist_.Count()) return;
  // Addresses are the engine's to try; a local file must be there.
  auto present = [](const std::wstring& entry) {
    if (entry.find(L"://") != std::wstring::npos) return true;
    DWORD a = GetFileAttributesW(entry.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
  };
  int skipped = 0;
  int found = playlist_.FirstPresent(index, step, present, &skipped);
  if (skipped == 1)
    Note("找不到文件，已跳过：" + TitleOfPath(skin::Gbk(playlist_.At(index))));
  else if (skipped > 1)
    Note("找不到 " + std::to_string(skipped) + " 个文件，已跳过");
  if (found < 0) return;
  std::wstring path = playlist_.Select(found);
  RefreshPlaylistPanel();
  options_.openEntry(path, skin::Gbk(playlist_.Title(found)));
}

void Viewer::SavePlaylist() {
  if (playlist_.Count() == 0) {
    Note("播放列表是空的");
    return;
  }
  std::wstring folder;
  for (const std::wstring& p : playlist_.Paths())
    if (p.find(L"://") == std::wstring::npos && folder.empty()) folder = skin::Wide(FolderOf(p));
  std::wstring path = ChoosePlaylistToSave(options_.owner, folder);
  if (path.empty()) return;
  std::vector<ListEntry> entries;
  for (int i = 0; i < playlist_.Count(); ++i) entries.push_back({playlist_.At(i), playlist_.Title(i)});
  std::string bytes = WritePlaylistM3u8(entries, path);
  Note(WriteWholeFile(path, bytes) ? "播放列表已保存：" + TitleOfPath(skin::Gbk(path)) : std::string("无法保存播放列表"));
}

void Viewer::RemoveFromList(int index) {
  playlist_.Remove(index);
  RefreshPlaylistPanel();
}

void Viewer::RefreshPlaylistPanel() {
  if (playlistPanel_ && playlistPanel_->window.IsVisible()) playlistPanel_->Fill(playlist_, tagTitles_);
}

void Viewer::TogglePlaylist() {
  if (!playlistPanel_) {
    PlaylistPanelOptions o;
    o.video = options_.video;
    o.play = [this](int i) { PlayIndex(i); };
    o.remove = [this](int i) { RemoveFromList(i); };
    o.save = [this] { SavePlaylist(); };
    o.close = [this] { playlistPanel_->window.Hide(); };
    playlistPanel_ = std::make_unique<PlaylistPanel>(std::move(o));
    if (!playlistPanel_->Create()) {
      playlistPanel_.reset();
      return;
    }
  }
  PlaylistPanel& panel = *playlistPanel_;
  if (panel.window.IsVisible()) {
    panel.window.Hide();
    return;
  }
  panel.Place();
  panel.window.Show();
  panel.Fill(playlist_, tagTitles_);
}

void Viewer::Layout() {
  if (playlistPanel_) playlistPanel_->Place();
  if (infoPanel_ && infoPanel_->window.IsVisible()) infoPanel_->Place();
}

// ---- keys ------------------------------------------------------------------------------------

bool Viewer::TranslateKey(const MSG& msg) {
  if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) return false;
  HWND root = GetAncestor(msg.hwnd, GA_ROOT);
  if (root != options_.owner && root != GetAncestor(options_.video, GA_ROOT)) return false;
  if (playlistPanel_ && msg.wParam == VK_DELETE && IsChild(playlistPanel_->window.hwnd, msg.hwnd)) {
    playlistPanel_->RemoveSelected();
    return true;
  }
  wchar_t cls[16] = {};
  GetClassNameW(msg.hwnd, cls, 16);
  if (lstrcmpiW(cls, L"Edit") == 0) return false;
  KeyChord chord;
  chord.key = static_cast<int>(msg.wParam);
  chord.ctrl = GetKeyState(VK_CONTROL) < 0;
  chord.shift = GetKeyState(VK_SHIFT) < 0;
  chord.alt = (msg.lParam & (1 << 29)) != 0;
  KeyAction action = keys_.Find(chord);
  if (action == KeyAction::None) return false;
  bool repeat = (msg.lParam & (1 << 30)) != 0;
  // Held down, only the steps repeat; panels, tracks and pictures go once per press.
  bool steps = action == KeyAction::SpeedUp || action == KeyAction::SpeedDown ||
               action == KeyAction::FrameForward || action == KeyAction::FrameBack ||
               action == KeyAction::SubtitleDelayLater || action == KeyAction::SubtitleDelayEarlier ||
               action == KeyAction::AudioDelayLater || action == KeyAction::AudioDelayEarlier ||
               (action >= KeyAction::ContrastDown && action <= KeyAction::SaturationUp);
  if (!repeat || steps) Act(action);
  return true;
}

void Viewer::Act(KeyAction action) {
  switch (action) {
    case KeyAction::Next: PlayIndex(NextEntry(true), 1); break;
    case KeyAction::Previous: PlayIndex(PreviousEntry(), -1); break;
    case KeyAction::Restart:
      if (Playable()) {
        options_.engine->SetPosition(0);
        Note("从头播放");
      }
      break;
    case KeyAction::SpeedUp: SetSpeed(SteppedSpeed(speed_, 1)); break;
    case KeyAction::SpeedDown: SetSpeed(SteppedSpeed(speed_, -1)); break;
    case KeyAction::SpeedReset: SetSpeed(1.0); break;
    case KeyAction::FrameForward: FrameStep(1); break;
    case KeyAction::FrameBack: FrameStep(-1); break;
    case KeyAction::SubtitleDelayLater: SetSubtitleDelay(SubtitleDelayNow() + kDelayStepMs); break;
    case KeyAction::SubtitleDelayEarlier: SetSubtitleDelay(SubtitleDelayNow() - kDelayStepMs); break;
    case KeyAction::AudioDelayLater: SetAudioDelay(audioDelay_ + kDelayStepMs); break;
    case KeyAction::AudioDelayEarlier: SetAudioDelay(audioDelay_ - kDelayStepMs); break;
    case KeyAction::NextAudioTrack: CycleTrack("audio"); break;
    case KeyAction::NextSubtitleTrack: CycleTrack("subtitle"); break;
    case KeyAction::Screenshot: Screenshot(); break;
    case KeyAction::MediaInfo: ShowMediaInfo(); break;
    case KeyAction::Playlist: TogglePlaylist(); break;
    case KeyAction::SubtitleSync: SyncSubtitle(); break;
    case KeyAction::AbLoop:
    case KeyAction::Repeat:
    case KeyAction::Shuffle:
    case KeyAction::Normalize:
      if (options_.act) options_.act(action);
      break;
    case KeyAction::ContrastDown: Adjust(Adjustment::Contrast, -1); break;
    case KeyAction::ContrastUp: Adjust(Adjustment::Contrast, 1); break;
    case KeyAction::BrightnessDown: Adjust(Adjustment::Brightness, -1); break;
    case KeyAction::BrightnessUp: Adjust(Adjustment::Brightness, 1); break;
    case KeyAction::GammaDown: Adjust(Adjustment::Gamma, -1); break;
    case KeyAction::GammaUp: Adjust(Adjustment::Gamma, 1); break;
    case KeyAction::SaturationDown: Adjust(Adjustment::Saturation, -1); break;
    case KeyAction::SaturationUp: Adjust(Adjustment::Saturation, 1); break;
    case KeyAction::Deinterlace: SetDeinterlace(ToggledDeinterlace(deinterlace_)); break;
    case KeyAction::None: break;
  }
}

// ---- the engine's abilities ----------------------------------------------------------------

void Viewer::Note(const std::string& text) {
  note_.SetText(text);
  // The engine draws it into the picture when it can; else this label shows it.
  if (options_.engine->SetConfig(aplayer::kConfigOsd, text) == 1) {
    note_.Hide();
  } else {
    note_.Show();
    SetWindowPos(note_.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  noteTimer_.Start(kNoteMs);
}

void Viewer::SetSpeed(double speed) {
  if (!Playable()) return;
  // speed_ changes only after the engine answers 1. A refused step thus leaves the next press
  // counting from the last accepted speed; the delay, aspect and zoom setters follow the same
  // rule.
  if (options_.engine->SetConfig(aplayer::kConfigSpeed, SpeedValue(speed)) != 1) {
    Note("无法调整速度");
    return;
  }
  speed_ = speed;
  Note(SpeedNote(speed));
}

void Viewer::SetSubtitleDelay(int ms) {
  if (!Playable()) return;
  if (options_.engine->SetConfig(aplayer::kConfigSubtitleDelay, std::to_string(ms)) != 1) {
    Note("无法调整字幕延迟");
    return;
  }
  subtitleDelay_ = ms;
  Note(DelayNote("字幕延迟", ms));
}

int Viewer::SubtitleDelayNow() {
  // An automatic sync sets the delay inside the engine: the keys step on from there.
  std::string text = Playable() ? options_.engine->GetConfig(aplayer::kConfigSubtitleDelay) : std::string();
  if (text.empty() || text.size() > 11 || text.find_first_not_of("-0123456789") != std::string::npos)
    return subtitleDelay_;
  return std::atoi(text.c_str());
}

void Viewer::SetAudioDelay(int ms) {
  if (!Playable()) return;
  if (options_.engine->SetConfig(aplayer::kConfigAudioDelay, std::to_string(ms)) != 1) {
    Note("无法调整音频延迟");
    return;
  }
  audioDelay_ = ms;
  Note(DelayNote("音频延迟", ms));
}

void Viewer::ChooseTrack(int id, const std::string& kind, const std::string& trackId) {
  if (!Playable()) return;
  const char* what = kind == "audio" ? "音轨 " : "字幕 ";
  if (options_.engine->SetConfig(id, trackId) != 1) {
    Note(std::string(what) + "无法切换");
    return;
  }
  if (trackId == "-1") {
    Note(std::string(what) + "关闭");
    return;
  }
  for (const MediaTrack& t : TracksOfKind(ParseTracks(options_.engine->GetConfig(aplayer::kConfigTracks)), kind))
    if (t.id == trackId) Note(what + TrackLabel(t));
}

void Viewer::CycleTrack(const std::string& kind) {
  if (!Playable()) return;
  std::vector<MediaTrack> tracks = TracksOfKind(ParseTracks(options_.engine->GetConfig(aplayer::kConfigTracks)), kind);
  bool audio = kind == "audio";
  // Subtitles pass through "none" after the last track, audio does not: with audio ids 1 and 2,
  // the one after 2 is 1, while for subtitles it is "-1".
  std::string next = NextTrackId(tracks, !audio);
  if (next.empty()) {
    Note(audio ? "没有音轨" : "没有字幕");
    return;
  }
  ChooseTrack(audio ? aplayer::kConfigAudioTrack : aplayer::kConfigSubtitleTrack, kind, next);
}

void Viewer::LoadSubtitleFile() {
  if (!Playable()) return;
  std::wstring folder = currentPath_.empty() ? std::wstring() : skin::Wide(FolderOf(currentPath_));
  std::wstring path =
      skin::ChooseFileToOpen(options_.owner, "字幕文件|*.srt;*.ass;*.ssa;*.vtt;*.sup;*.idx|所有文件|*.*", folder);
  if (!path.empty()) LoadSubtitlePath(path);
}

void Viewer::SyncSubtitle() {
  if (!Playable()) return;
  // The engine says how it goes over the picture (progress, the result); here only a refusal.
  if (options_.engine->SetConfig(aplayer::kConfigSubtitleSync, "1") != 1) Note("没有可自动同步的文字字幕");
}

void Viewer::RestoreSubtitleTiming() {
  if (!Playable()) return;
  if (options_.engine->SetConfig(aplayer::kConfigSubtitleSync, "restore") != 1) {
    Note("无法恢复字幕时间");
    return;
  }
  subtitleDelay_ = 0;
  Note("字幕已恢复原始时间");
}

void Viewer::ChooseSecondSubtitle(const std::string& trackId) {
  if (!Playable()) return;
  if (options_.engine->SetConfig(aplayer::kConfigSecondSubtitleTrack, trackId) != 1) {
    Note("第二字幕 无法切换");
    return;
  }
  if (trackId == "-1") {
    Note("第二字幕 关闭");
    return;
  }
  for (const MediaTrack& t : TracksOfKind(ParseTracks(options_.engine->GetConfig(aplayer::kConfigTracks)), "subtitle"))
    if (t.id == trackId) Note("第二字幕 " + TrackLabel(t));
}

void Viewer::PlaceSecondSubtitle(const std::string& where) {
  if (options_.engine->SetConfig(aplayer::kConfigSecondSubtitlePosition, where) != 1) return;
  if (options_.saver) options_.saver->Save({{"SecondSubtitlePosition", where}});
  Note(where == "top" ? "第二字幕 放在上方" : "第二字幕 放在下方");
}

void Viewer::StepSecondSubtitleDelay(int ms) {
  if (!Playable()) return;
  std::string now = options_.engine->GetConfig(aplayer::kConfigSecondSubtitleDelay);
  int delay = now.size() <= 11 && now.find_first_not_of("-0123456789") == std::string::npos ? std::atoi(now.c_str()) : 0;
  if (options_.engine->SetConfig(aplayer::kConfigSecondSubtitleDelay, std::to_string(delay + ms)) != 1) {
    Note("无法调整第二字幕延迟");
    return;
  }
  Note(DelayNote("第二字幕延迟", delay + ms));
}

void Viewer::LoadSubtitlePath(const std::wstring& path) {
  // Empty when the path has neither a GBK nor a short form; the engine is then not asked at all.
  std::string text = EnginePathText(path);
  // Refused (bytes of no known encoding, not a subtitle, an index without its .sub, unreadable):
  // said, never silent.
  bool loaded = !text.empty() && options_.engine->SetConfig(kConfigSubtitle, text) == 1;
  Note((loaded ? "字幕 " : "无法加载字幕文件：") + TitleOfPath(skin::Gbk(path)));
}

void Viewer::SetAspect(const std::string& value) {
  if (!Playable()) return;
  if (options_.engine->SetConfig(aplayer::kConfigAspect, value) != 1) {
    Note("无法调整画面比例");
    return;
  }
  aspect_ = value;
  Note("画面比例 " + std::string(value == "auto" ? "自动" : value));
}

void Viewer::SetZoom(bool crop) {
  if (!Playable()) return;
  if (options_.engine->SetConfig(aplayer::kConfigZoom, crop ? "1" : "0") != 1) {
    Note("无法调整画面");
    return;
  }
  zoom_ = crop;
  Note(crop ? "画面 裁剪填满" : "画面 适应窗口");
}

void Viewer::FrameStep(int direction) {
  if (!Playable()) return;
  if (options_.engine->SetConfig(aplayer::kConfigFrameStep, direction > 0 ? "1" : "-1") != 1) {
    Note("无法逐帧");
    return;
  }
  if (options_.paused) options_.paused();
  Note(direction > 0 ? "下一帧" : "上一帧");
}

void Viewer::Screenshot() {
  if (!Playable()) return;
  std::wstring folder = PicturesFolder();
  if (folder.empty()) {
    Note("截图失败: 找不到图片文件夹");
    return;
  }
  // The media's name without its extension, then the position of the frame on screen.
  std::wstring name = currentPath_.empty() ? skin::Wide(options_.title ? options_.title() : std::string())
                                           : currentPath_.substr(currentPath_.find_last_of(L'\\') + 1);
  std::size_t dot = name.find_last_of(L'.');
  // Only a dot after the first character starts an extension: "film.mkv" becomes "film", while
  // ".mkv" stays whole.
  if (dot != std::wstring::npos && dot > 0) name.resize(dot);
  std::string frameTime = options_.engine->GetConfig(aplayer::kConfigFrameTime);
  // The engine's frame time counts only if it is all digits; an empty or other answer falls back
  // to the playing position.
  int ms = !frameTime.empty() && frameTime.find_first_not_of("0123456789") == std::string::npos
               ? std::atoi(frameTime.c_str())
               : options_.engine->GetPosition();
  ms = std::max(0, ms);
  char stamp[40];
  // 3723045 ms gives "_01-02-03.045.png". Dashes stand in for colons, which Windows file names
  // cannot hold; FileNamePart sees only the name, not this stamp.
  std::snprintf(stamp, sizeof stamp, "_%02d-%02d-%02d.%03d.png", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                ms % 1000);
  std::wstring file = FileNamePart(name) + skin::Wide(stamp);
  std::wstring path = folder + L"\\" + file;
  // Unlike the subtitle path, this one goes over as UTF-8, so names outside GBK survive.
  if (options_.engine->SetConfig(aplayer::kConfigScreenshot, skin::Utf8(path)) != 1) {
    Note("截图失败");
    return;
  }
  Note("截图已保存: " + skin::Gbk(file));
}

void Viewer::ShowMediaInfo() {
  if (infoPanel_ && infoPanel_->window.IsVisible()) {
    infoPanel_->window.Hide();
    return;
  }
  std::string text = Playable() ? options_.engine->GetConfig(aplayer::kConfigMediaInfo) : std::string();
  if (text.empty()) {
    Note("没有媒体信息");
    return;
  }
  // A failed Create drops the panel, so the next call tries again.
  if (!infoPanel_) {
    infoPanel_ = std::make_unique<InfoPanel>(options_.video);
    if (!infoPanel_->Create()) {
      infoPanel_.reset();
      return;
    }
  }
  infoPanel_->Show(text);
}

}  // namespace qv
