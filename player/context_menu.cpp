// The right-click menu of the picture, and the same entries in the main menu: tracks, delays,
// speed, picture, frame step, chapters, screenshot, media info, recent files, playlist, on top.
#include <memory>

#include "player/playlist_panel.h"
#include "player/title_text.h"
#include "player/tracks.h"
#include "player/viewer.h"

namespace qv {

namespace {
// Items with their actions: onClick finds the action by the item's index.
class MenuFill {
 public:
  // Takes the menu over: clears it and replaces its onClick. The handler holds its own share of
  // the action list, since the MenuFill is a local that is gone by the time the user clicks.
  explicit MenuFill(skin::PopupMenu& menu) : menu_(menu), actions_(std::make_shared<Actions>()) {
    menu_.Clear();
    auto actions = actions_;
    menu_.onClick = [actions](int index) {
      if (index < 1 || index > static_cast<int>(actions->size())) return;
      // Menu indexes count from 1, so row 3 runs entry 2. The copy keeps the running action alive
      // even if it refills this menu and the old handler and list are destroyed.
      std::function<void()> act = (*actions)[static_cast<std::size_t>(index - 1)];
      if (act) act();
    };
  }
  void Item(const std::string& text, std::function<void()> act, const std::string& hint = {}, bool checked = false,
            bool disabled = false) {
    menu_.AddItem(text, hint, checked, disabled);
    actions_->push_back(std::move(act));
  }
  // A separator takes up an index too, so it needs an empty action; without one, each later row
  // would run its neighbour's action.
  void Separator() {
    menu_.AddSeparator();
    actions_->push_back(nullptr);
  }
  // The parent's entry stays empty because the submenu answers its own clicks, once the caller
  // puts a MenuFill on the returned menu.
  skin::PopupMenu& Sub(const std::string& text, const std::string& name) {
    actions_->push_back(nullptr);
    return menu_.AddSubmenu(text, name);
  }

 private:
  using Actions = std::vector<std::function<void()>>;
  skin::PopupMenu& menu_;
  std::shared_ptr<Actions> actions_;
};

std::string KeyHint(const KeyMap& keys, KeyAction action) {
  std::optional<KeyChord> chord = keys.ChordOf(action);
  return chord ? KeyChordText(*chord) : std::string();
}
}  // namespace

void Viewer::FillPlayerMenu(skin::PopupMenu& menu) {
  MenuFill m(menu);
  PlayerEngine& engine = *options_.engine;
  bool playable = Playable();
  std::vector<MediaTrack> tracks = playable ? ParseTracks(engine.GetConfig(aplayer::kConfigTracks))
                                            : std::vector<MediaTrack>();

  {
    MenuFill sub(m.Sub("音轨", "音轨菜单"));
    std::vector<MediaTrack> audio = TracksOfKind(tracks, "audio");
    for (const MediaTrack& t : audio) {
      std::string id = t.id;
      sub.Item(TrackLabel(t) + (t.codec.empty() ? "" : "  (" + t.codec + ")"),
               [this, id] { ChooseTrack(aplayer::kConfigAudioTrack, "audio", id); }, {}, t.selected);
    }
    if (audio.empty()) sub.Item("无音轨", nullptr, {}, false, true);
  }
  {
    MenuFill sub(m.Sub("字幕", "字幕菜单"));
    bool anySelected = false;
    std::vector<MediaTrack> subtitles = TracksOfKind(tracks, "subtitle");
    for (const MediaTrack& t : subtitles) {
      std::string id = t.id;
      anySelected = anySelected || t.selected;
      sub.Item(TrackLabel(t), [this, id] { ChooseTrack(aplayer::kConfigSubtitleTrack, "subtitle", id); }, {},
               t.selected);
    }
    sub.Item("无", [this] { ChooseTrack(aplayer::kConfigSubtitleTrack, "subtitle", "-1"); },
             KeyHint(keys_, KeyAction::NextSubtitleTrack), playable && !anySelected, !playable);
    sub.Separator();
    sub.Item("加载字幕文件…", [this] { LoadSubtitleFile(); }, {}, false, !playable);
    sub.Item("自动同步", [this] { SyncSubtitle(); }, KeyHint(keys_, KeyAction::SubtitleSync), false,
             !playable || !anySelected);
    sub.Item("恢复原始时间", [this] { RestoreSubtitleTiming(); }, {}, false, !playable);
    {
      MenuFill second(sub.Sub("第二字幕", "第二字幕菜单"));
      std::string shown = playable ? engine.GetConfig(aplayer::kConfigSecondSubtitleTrack) : std::string();
      for (const MediaTrack& t : subtitles) {
        if (!IsTextSubtitle(t)) continue;  // pictures have no place of their own to go
        std::string id = t.id;
        second.Item(TrackLabel(t), [this, id] { ChooseSecondSubtitle(id); }, {}, shown == id);
      }
      second.Item("无", [this] { ChooseSecondSubtitle("-1"); }, {}, playable && (shown.empty() || shown == "-1"),
                  !playable);
      second.Separator();
      bool top = engine.GetConfig(aplayer::kConfigSecondSubtitlePosition) != "bottom";
      second.Item("放在上方", [this] { PlaceSecondSubtitle("top"); }, {}, top);
      second.Item("放在下方", [this] { PlaceSecondSubtitle("bottom"); }, {}, !top);
      second.Item("推后 100 ms", [this] { StepSecondSubtitleDelay(kDelayStepMs); }, {}, false, !playable);
      second.Item("提前 100 ms", [this] { StepSecondSubtitleDelay(-kDelayStepMs); }, {}, false, !playable);
    }
  }
  {
    MenuFill sub(m.Sub("字幕延迟", "字幕延迟菜单"));
    sub.Item("推后 100 ms", [this] { SetSubtitleDelay(SubtitleDelayNow() + kDelayStepMs); },
             KeyHint(keys_, KeyAction::SubtitleDelayLater));
    sub.Item("提前 100 ms", [this] { SetSubtitleDelay(SubtitleDelayNow() - kDelayStepMs); },
             KeyHint(keys_, KeyAction::SubtitleDelayEarlier));
    sub.Item("复位 (" + DelayNote("当前", SubtitleDelayNow()) + ")", [this] { SetSubtitleDelay(0); });
  }
  {
    MenuFill sub(m.Sub("音频延迟", "音频延迟菜单"));
    sub.Item("推后 100 ms", [this] { SetAudioDelay(audioDelay_ + kDelayStepMs); },
             KeyHint(keys_, KeyAction::AudioDelayLater));
    sub.Item("提前 100 ms", [this] { SetAudioDelay(audioDelay_ - kDelayStepMs); },
             KeyHint(keys_, KeyAction::AudioDelayEarlier));
    sub.Item("复位 (" + DelayNote("当前", audioDelay_) + ")", [this] { SetAudioDelay(0); });
  }
  {
    MenuFill sub(m.Sub("速度", "速度菜单"));
    sub.Item("加快 0.1×", [this] { SetSpeed(SteppedSpeed(speed_, 1)); }, KeyHint(keys_, KeyAction::SpeedUp));
    sub.Item("减慢 0.1×", [this] { SetSpeed(SteppedSpeed(speed_, -1)); }, KeyHint(keys_, KeyAction::SpeedDown));
    sub.Separator();
    for (double s : {0.5, 0.75, 1.0, 1.25, 1.5, 2.0})
      sub.Item(SpeedValue(s) + "×", [this, s] { SetSpeed(s); }, s == 1.0 ? KeyHint(keys_, KeyAction::SpeedReset) : "",
               SpeedValue(s) == SpeedValue(speed_));
  }
  {
    MenuFill sub(m.Sub("画面", "画面菜单"));
    for (const char* a : {"auto", "4:3", "16:9", "1.85", "2.35"}) {
      std::string value = a;
      sub.Item(value == "auto" ? "自动比例" : "比例 " + value, [this, value] { SetAspect(value); }, {}, aspect_ == value);
    }
    sub.Separator();
    sub.Item("适应窗口", [this] { SetZoom(false); }, {}, !zoom_);
    sub.Item("裁剪填满", [this] { SetZoom(true); }, {}, zoom_);
    sub.Separator();
    for (int degrees : {0, 90, 180, 270})
      sub.Item(degrees ? "旋转 " + std::to_string(degrees) + "°" : "不旋转", [this, degrees] { SetRotation(degrees); },
               {}, rotation_ == degrees);
    sub.Separator();
    for (const char* mode : {"auto", "on", "off"}) {
      std::string value = mode;
      sub.Item(DeinterlaceNote(value), [this, value] { SetDeinterlace(value); },
               value == "auto" ? KeyHint(keys_, KeyAction::Deinterlace) : "", deinterlace_ == value);
    }
    sub.Separator();
    MenuFill adjust(sub.Sub("画面调节", "画面调节菜单"));
    struct Row { Adjustment a; KeyAction down, up; };
    for (Row r : {Row{Adjustment::Contrast, KeyAction::ContrastDown, KeyAction::ContrastUp},
                  Row{Adjustment::Brightness, KeyAction::BrightnessDown, KeyAction::BrightnessUp},
                  Row{Adjustment::Gamma, KeyAction::GammaDown, KeyAction::GammaUp},
                  Row{Adjustment::Saturation, KeyAction::SaturationDown, KeyAction::SaturationUp}}) {
      std::string now = AdjustmentNote(r.a, picture_.Get(r.a));
      adjust.Item(now + "  增加", [this, r] { Adjust(r.a, 1); }, KeyHint(keys_, r.up));
      adjust.Item(now + "  减少", [this, r] { Adjust(r.a, -1); }, KeyHint(keys_, r.down));
    }
    adjust.Separator();
    adjust.Item("全部复位", [this] { ResetAdjustments(); }, {}, false, picture_.Untouched());
  }
  {
    MenuFill sub(m.Sub("逐帧", "逐帧菜单"));
    sub.Item("下一帧", [this] { FrameStep(1); }, KeyHint(keys_, KeyAction::FrameForward));
    sub.Item("上一帧", [this] { FrameStep(-1); }, KeyHint(keys_, KeyAction::FrameBack));
  }
  {
    MenuFill sub(m.Sub("章节", "章节菜单"));
    std::vector<Chapter> chapters = playable ? ParseChapters(engine.GetConfig(aplayer::kConfigChapters))
                                             : std::vector<Chapter>();
    for (std::size_t i = 0; i < chapters.size(); ++i) {
      Chapter c = chapters[i];
      std::string title = c.title.empty() ? "章节 " + std::to_string(i + 1) : c.title;
      sub.Item(ClockText(c.startMs) + "  " + title, [this, c, title] {
        if (!Playable()) return;
        options_.engine->SetPosition(c.startMs);
        Note(title);
      });
    }
    if (chapters.empty()) sub.Item("无章节", nullptr, {}, false, true);
  }
  if (options_.moreMenus)
    options_.moreMenus([&m](const std::string& text, const std::string& name) -> skin::PopupMenu& { return m.Sub(text, name); },
                       [this](KeyAction a) { return KeyHint(keys_, a); });
  m.Separator();
  m.Item("截图", [this] { Screenshot(); }, KeyHint(keys_, KeyAction::Screenshot), false, !playable);
  m.Item("媒体信息", [this] { ShowMediaInfo(); }, KeyHint(keys_, KeyAction::MediaInfo), false, !playable);
  m.Separator();
  FillRecent(m.Sub("最近播放", "最近播放菜单"));
  m.Item("播放列表", [this] { TogglePlaylist(); }, KeyHint(keys_, KeyAction::Playlist),
         playlistPanel_ && playlistPanel_->window.IsVisible());
  m.Item("播放完自动播放下一个", [this] {
    // A setting of its own, read when a file ends.
    if (options_.saver) options_.saver->Save({{"AutoNext", ReadSetting("AutoNext", "1") == "0" ? "1" : "0"}});
  }, {}, ReadSetting("AutoNext", "1") != "0");
  m.Item("总在最前", [this] {
    if (options_.toggleTopmost) options_.toggleTopmost();
  }, {}, options_.topmost && options_.topmost());
}

void Viewer::PopContextMenu(int x, int y) {
  context_.name = "右键菜单";
  FillPlayerMenu(context_);
  // The owner is the top-level window that holds the video now: the player window, or in full
  // screen the video window itself.
  context_.Popup(GetAncestor(options_.video, GA_ROOT), x, y);
}

void Viewer::AppendToMainMenu(skin::PopupMenu& menu, int ownItems) {
  menu.Close();
  // Cuts off what an earlier call appended, so repeated calls do not pile up rows.
  menu.items_.resize(static_cast<std::size_t>(std::min(ownItems, menu.Count())));
  menu.AddSeparator();
  menu.AddItem("播放列表", KeyHint(keys_, KeyAction::Playlist), playlistPanel_ && playlistPanel_->window.IsVisible());
  FillRecent(menu.AddSubmenu("最近播放", "主菜单最近播放"));
  FillPlayerMenu(menu.AddSubmenu("播放控制", "播放菜单"));
  // The menu's own items keep their handler; the playlist item is the viewer's.
  if (!mainMenuHandler_) mainMenuHandler_ = menu.onClick;
  // With 5 own rows, the separator is 6, the playlist 7 and the two submenus 8 and 9. Clicks up to
  // 5 go to the saved handler. That one is stored once: saving onClick again on a later call would
  // store this lambda and make it call itself without end.
  menu.onClick = [this, ownItems](int index) {
    if (index <= ownItems && mainMenuHandler_) mainMenuHandler_(index);
    if (index == ownItems + 2) TogglePlaylist();
  };
}

void Viewer::FillRecent(skin::PopupMenu& menu) {
  MenuFill m(menu);
  for (const std::string& path : recent_.Paths()) {
    std::wstring wide = skin::Wide(path);
    m.Item(TitleOfPath(path), [this, wide] {
      FileChosen(wide);
      options_.openEntry(wide, std::string());
    });
  }
  if (recent_.Paths().empty()) m.Item("无", nullptr, {}, false, true);
}

}  // namespace qv
